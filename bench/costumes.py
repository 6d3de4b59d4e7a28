"""Cost of a costume switch on a sprite of a type whose pictures are loaded, against the same
switch written in plain Python on pygame and against the bare pygame calls it cannot avoid."""
import math
import os
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")

import pygame  # noqa: E402

from velk_engine.sprite_of_type import Sprite_of_type  # noqa: E402
from velk_engine.sprite_type import Sprite_type  # noqa: E402
from velk_engine.sprite_type_costume import Sprite_type_costume_image  # noqa: E402

SIZE = 64
ANGLES = {"a": 0, "b": 90}
SWITCHES = 2000


def picture():
    surf = pygame.Surface((SIZE, SIZE), pygame.SRCALPHA)
    surf.fill((200, 40, 40, 255), (8, 8, SIZE - 16, SIZE - 16))
    return surf


class PlainSprite(pygame.sprite.DirtySprite):
    """The same sprite of a type in plain Python: costumes handed out as copies, the picture
    turned by base angle plus extra rotation, the anchor kept on the position, a new mask."""

    def __init__(self, costumes, x, y, name):
        super().__init__()
        self.costumes = costumes
        self.pos = [x, y]
        self.modification = 0
        self.set_costume(name, False)

    def set_costume(self, name, keep_direction):
        if name not in self.costumes:
            raise KeyError(name)
        image, anchor, angle = self.costumes[name]
        image, anchor = image.copy(), list(anchor)
        if keep_direction:
            self.modification += self.base - angle
        self.original, self.anchor, self.base = image.copy(), anchor, angle
        self.rebuild()

    def rebuild(self):
        turn = -(self.base + self.modification)
        image = pygame.transform.rotate(self.original, turn)
        w, h = self.original.get_size()
        dx, dy = self.anchor[0] - w / 2, self.anchor[1] - h / 2
        rad = math.radians(turn)
        ax = image.get_width() / 2 + dx * math.cos(rad) + dy * math.sin(rad)
        ay = image.get_height() / 2 - dx * math.sin(rad) + dy * math.cos(rad)
        self.image = image
        self.rect = image.get_rect(topleft=(self.pos[0] - ax, self.pos[1] - ay))
        self.mask = pygame.mask.from_surface(image, 0)
        self.dirty = 1


def per_switch(switch):
    names = list(ANGLES) * (SWITCHES // 2)

    def run():
        for name in names:
            switch(name)

    return min(timeit.repeat(run, number=1, repeat=5)) / len(names)


def main():
    pygame.init()
    engine_type = Sprite_type()
    plain_costumes = {}
    for name, angle in ANGLES.items():
        engine_type.add_costume(name, Sprite_type_costume_image(picture(), [SIZE / 2, SIZE / 4], angle))
        plain_costumes[name] = (picture(), [SIZE / 2, SIZE / 4], angle)
    engine = Sprite_of_type(engine_type, 100, 100)
    engine.set_angle_modification(30)
    plain = PlainSprite(plain_costumes, 100, 100, "a")
    plain.modification = 30
    original = picture()

    def bare(name):
        image = pygame.transform.rotate(original.copy().copy(), ANGLES[name] + 30)
        pygame.mask.from_surface(image, 0)

    engine_t = per_switch(lambda name: engine.set_costume(name, True))
    plain_t = per_switch(lambda name: plain.set_costume(name, True))
    bare_t = per_switch(bare)
    print(f"costume switch, {SIZE}x{SIZE} picture, keeping direction")
    print(f"  engine set_costume      {engine_t * 1e6:8.2f} us")
    print(f"  plain Python on pygame  {plain_t * 1e6:8.2f} us")
    print(f"  bare pygame calls       {bare_t * 1e6:8.2f} us")
    print(f"  ratio engine / plain Python: {engine_t / plain_t:.2f}")
    print(f"  ratio engine / bare pygame:  {engine_t / bare_t:.2f}")


if __name__ == "__main__":
    main()
