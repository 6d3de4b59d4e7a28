"""Cost of a costume switch on a sprite of a type whose pictures are loaded, against the same
switch written in plain Python on pygame.

The switch keeps the sprite's direction, so it sets the extra rotation (one rebuild of the
turned picture) and then replaces the base picture (a rebuild of every image stage). The plain
sprite does the same pygame work per rebuild as the engine's stages. A second pair of timings
replaces both rebuilds with the same no-op in both sprites, to show the switch's own cost."""
import math
import os
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine.sprite_of_type import Sprite_of_type  # noqa: E402
from velk_engine.sprite_type import Sprite_type  # noqa: E402
from velk_engine.sprite_type_costume import Sprite_type_costume_image  # noqa: E402

import pygame  # noqa: E402
import shared  # noqa: E402


SIZE = 64
ANCHOR = [SIZE / 2, SIZE / 4]
ANGLES = {"a": 0, "b": 90}
SWITCHES = 2000


def picture():
    surf = pygame.Surface((SIZE, SIZE), pygame.SRCALPHA)
    surf.fill((200, 40, 40, 255), (8, 8, SIZE - 16, SIZE - 16))
    return surf


class PlainCostume:
    def __init__(self, image, pos, angle):
        self._image, self._pos, self._angle = image.copy(), list(pos), angle

    def get_image(self):
        return self._image.copy()

    def get_pos(self):
        return list(self._pos)

    def get_angle(self):
        return self._angle


class PlainType:
    def __init__(self, costumes):
        self._costumes = dict(costumes)

    def get_costume_names(self):
        return list(self._costumes)

    def has_costume_name(self, name):
        return name in self._costumes

    def get_costume_by_name(self, name):
        return self._costumes[name] if name in self._costumes else None


def normalize(angle):
    angle = angle % 360 if angle > 360 else angle % -360 if angle < -360 else angle
    return angle - 360 if angle > 180 else angle + 360 if angle <= -180 else angle


class PlainSprite(pygame.sprite.DirtySprite):
    """A sprite of a type in plain Python, step for step as the engine's: costume copies, a
    source copy, then scale, flip and turn, a new rectangle and mask."""

    def __init__(self, sprite_type, x, y):
        super().__init__()
        self.sprite_type, self.pos, self.modification, self.flips = sprite_type, [x, y], 0, (False, False)
        self._active_costume_name = name = sprite_type.get_costume_names()[0]
        costume = sprite_type.get_costume_by_name(name)
        self.base = costume.get_angle()
        self.change_base_image(costume.get_image(), costume.get_pos(), self.base)

    def get_start_angle(self):
        return normalize(self.base)

    def get_flipx_reverse(self):
        return self.flips[0]

    def get_flipy_reverse(self):
        return self.flips[1]

    def get_angle_modification(self):
        return normalize(self.modification)

    def set_costume(self, costume_name, save_moving_angle, apply_proc_size=True):
        self._set_costume_by_name(costume_name, save_moving_angle, apply_proc_size)

    def _set_costume_by_name(self, name, save_moving_angle, apply_proc_size):
        if not self.sprite_type.has_costume_name(name):
            raise KeyError(name)
        costume = self.sprite_type.get_costume_by_name(name)
        self._active_costume_name = name
        image, pos, angle = costume.get_image(), costume.get_pos(), costume.get_angle()
        self._change_costume(image, pos, angle, save_moving_angle, apply_proc_size)

    def _change_costume(self, image, pos_offset, orig_angle, save_moving_angle, apply_proc_size):
        if save_moving_angle:
            angle_diff = self.get_start_angle() - orig_angle
            if self.get_flipx_reverse():
                angle_diff = -angle_diff
            if self.get_flipy_reverse():
                angle_diff = -angle_diff
            self.set_angle_modification(self.get_angle_modification() + angle_diff)
        self.change_base_image(image, pos_offset, orig_angle, apply_proc_size)

    def set_angle_modification(self, angle):
        self.modification = angle
        self.turn()

    def change_base_image(self, image, pos, angle, apply_proc_size=True):
        self.original, self.anchor, self.base = image.convert_alpha().copy(), list(pos), angle
        image = self.original.copy()
        size = image.get_size()
        self.flipped = pygame.transform.flip(pygame.transform.scale(image, size), *self.flips)
        self.turn()

    def turn(self):
        w, h = self.flipped.get_size()
        turned = pygame.transform.rotate(self.flipped, -self.modification)
        rad = math.radians(-self.modification)
        dx, dy = self.anchor[0] - w / 2, self.anchor[1] - h / 2
        ax = turned.get_width() / 2 + dx * math.cos(rad) + dy * math.sin(rad)
        ay = turned.get_height() / 2 - dx * math.sin(rad) + dy * math.cos(rad)
        self.image = turned
        self.rect = turned.get_rect(topleft=(int(self.pos[0] - ax), int(self.pos[1] - ay)))
        self.mask = pygame.mask.from_surface(turned, 0)
        self.dirty = 1


class NoRebuild:
    """Mixed in first: both rebuilds become the same no-op."""

    def set_angle_modification(self, angle):
        pass

    def change_base_image(self, image=None, pos=None, angle=None, apply_proc_size=True):
        pass


class EngineNoRebuild(NoRebuild, Sprite_of_type):
    pass


class PlainNoRebuild(NoRebuild, PlainSprite):
    pass


def per_switch(sprite):
    names = list(ANGLES) * (SWITCHES // 2)

    def run():
        for name in names:
            sprite.set_costume(name, True)

    return min(timeit.repeat(run, number=1, repeat=5)) / len(names)


def report(title, engine_t, plain_t):
    print(title)
    print(f"  engine set_costume      {engine_t * 1e6:8.2f} us")
    print(f"  plain Python on pygame  {plain_t * 1e6:8.2f} us")
    print(f"  {shared.versus(engine_t, plain_t)}")


def main():
    pygame.init()
    pygame.display.set_mode((320, 240))
    engine_type = Sprite_type()
    for name, angle in ANGLES.items():
        engine_type.add_costume(name, Sprite_type_costume_image(picture(), ANCHOR, angle))
    plain_type = PlainType({name: PlainCostume(picture(), ANCHOR, angle) for name, angle in ANGLES.items()})
    engine, plain = Sprite_of_type(engine_type, 100, 100), PlainSprite(plain_type, 100, 100)
    engine.set_angle_modification(30)
    plain.set_angle_modification(30)
    report(f"costume switch keeping direction, {SIZE}x{SIZE} picture", per_switch(engine), per_switch(plain))
    report(
        "the switch alone (both rebuilds replaced by the same no-op)",
        per_switch(EngineNoRebuild(engine_type, 100, 100)),
        per_switch(PlainNoRebuild(plain_type, 100, 100)),
    )


if __name__ == "__main__":
    main()
