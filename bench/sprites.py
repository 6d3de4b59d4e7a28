"""Per-frame cost of the sprite's hot operations: the engine against the same work written
in plain Python on pygame, and turning/resizing against the bare pygame calls they need.
Turns and resizes also show a hand-made sprite that keeps no line of stages: a lower bound,
not the same API (bench/sizes.py times that for sizes and turns)."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import sprite  # noqa: E402

import pygame  # noqa: E402
from plain_sprite import PlainMover  # noqa: E402
import shared  # noqa: E402


MOVERS, TURNERS, RESIZERS, QUERIES = 1000, 200, 200, 1000
FRAMES, ROUNDS = 20, 9


class PlainSprite(pygame.sprite.DirtySprite):
    """The plain-Python way: position, anchor and angle kept by hand, pygame's transforms."""

    def __init__(self, image, x, y, posx=0, posy=0):
        super().__init__()
        self.orig = image
        self.pos = [x, y]
        self.offset = (posx - image.get_width() // 2, posy - image.get_height() // 2)  # anchor from the centre
        self.angle = 0
        self.sized = image.copy()
        self.turn(0)

    def place(self):
        self.rect.topleft = (int(self.pos[0] - self.anchor[0]), int(self.pos[1] - self.anchor[1]))
        self.dirty = 1

    def move_by(self, dx, dy):
        self.pos[0] += dx
        self.pos[1] += dy
        self.place()

    def turn(self, angle):
        self.angle = angle
        image = pygame.transform.rotate(self.sized, -angle)
        rad = math.radians(angle)
        ox, oy = self.offset
        w, h = image.get_size()
        self.anchor = [w // 2 + ox * math.cos(rad) - oy * math.sin(rad), h // 2 + ox * math.sin(rad) + oy * math.cos(rad)]
        self.image = image
        self.rect = image.get_rect()
        self.mask = pygame.mask.from_surface(image, 0)
        self.place()

    def resize(self, w, h):
        ow, oh = self.orig.get_size()
        self.offset = (self.offset[0] * w / ow, self.offset[1] * h / oh)
        self.sized = pygame.transform.scale(self.orig, (w, h))
        self.turn(self.angle)


def plain_collide(s1, s2):
    if not s1.rect.colliderect(s2.rect):
        return False
    hit = pygame.sprite.collide_mask(s1, s2)
    if not hit:
        return False
    return [hit[0] + s1.rect.left, hit[1] + s1.rect.top]


def per_frame_each(*works):
    return shared.per_frame(works, FRAMES, ROUNDS)


def per_frame(work):
    return per_frame_each(work)[0]


def report(name, engine, plain, bare=None, plain_kind="plain Python"):
    line = f"{name:<32} engine {engine:8.1f} us/frame | {plain_kind} {plain:8.1f} us: {shared.versus(engine, plain, plain_kind)}"
    if bare is not None:
        line += f" | bare pygame calls {bare:8.1f} us: engine takes {engine / bare:.2f}x their time"
    print(line)


def bench_moves(rng, image):
    spots = [(rng.uniform(0, 600), rng.uniform(0, 400)) for _ in range(MOVERS)]
    engine = [sprite.Sprite_image(image, x, y, True, 16, 16) for x, y in spots]
    plain = [PlainSprite(image, x, y, 16, 16) for x, y in spots]

    def engine_moves(frame):
        for s in engine:
            s.move_sprite_by(0.5, -0.25)

    def plain_moves(frame):
        for s in plain:
            s.move_by(0.5, -0.25)

    report(f"move {MOVERS}", per_frame(engine_moves), per_frame(plain_moves))


def bench_movement(rng, image):
    """The position and movement operations, the engine against the same API in plain Python."""
    spots = [(rng.randint(0, 600), rng.randint(0, 400), rng.uniform(-180, 180)) for _ in range(MOVERS)]
    engine = []
    for x, y, angle in spots:
        s = sprite.Sprite_image(image, x, y, True, 16, 16)
        s.set_angle_modification(angle)
        engine.append(s)
    plain = [PlainMover(image, x, y, 16, 16, angle) for x, y, angle in spots]
    targets = [(rng.uniform(0, 600), rng.uniform(0, 400)) for _ in range(FRAMES)]
    assert [s.get_final_angle() for s in engine] == [s.get_final_angle() for s in plain]
    # One loop per operation, with no wrapper call around it: the calls themselves are timed.
    def by(sprites, frame):
        for s in sprites:
            s.move_sprite_by(0.5, -0.25)

    def to(sprites, frame):
        for s in sprites:
            s.move_sprite_to(frame, 2 * frame)

    def at_angle(sprites, frame):
        for s in sprites:
            s.move_sprite_at_angle(37, 3)

    def to_angle(sprites, frame):
        for s in sprites:
            s.move_sprite_to_angle(2.5)

    def to_point(sprites, frame):
        target = targets[frame]
        for s in sprites:
            s.move_sprite_to_point(target, 4)

    def angle_by_point(sprites, frame):
        target = targets[frame]
        for s in sprites:
            s.calc_angle_by_point(target)

    for name, work in [("move_sprite_by", by), ("move_sprite_to", to), ("move_sprite_at_angle", at_angle),
                       ("move_sprite_to_angle", to_angle), ("move_sprite_to_point", to_point),
                       ("calc_angle_by_point", angle_by_point)]:
        report(f"{name} {MOVERS}", *per_frame_each(*(lambda frame, g=group: work(g, frame) for group in (engine, plain))))
    assert [s._pos for s in engine] == [s._pos for s in plain]


def bench_turns(rng, image):
    c = image.get_width() // 2
    engine = [sprite.Sprite_image(image, 100, 100, True, c, c) for _ in range(TURNERS)]
    plain = [PlainSprite(image, 100, 100, c, c) for _ in range(TURNERS)]
    angles = [rng.uniform(-180, 180) for _ in range(FRAMES)]
    rotate, from_surface = pygame.transform.rotate, pygame.mask.from_surface

    def engine_turns(frame):
        for s in engine:
            s.set_angle_modification(angles[frame])

    def plain_turns(frame):
        for s in plain:
            s.turn(angles[frame])

    # Every sprite turns a picture of its own and keeps the result and its mask until the next turn.
    pictures = [image.copy() for _ in range(TURNERS)]
    kept = [None] * TURNERS

    def bare_turns(frame):
        for i, picture in enumerate(pictures):
            turned = rotate(picture, -angles[frame])
            kept[i] = turned, from_surface(turned, 0)

    report(f"turn {TURNERS}, {image.get_width()} px", per_frame(engine_turns), per_frame(plain_turns), per_frame(bare_turns),
           "hand-made sprite")


def bench_resizes(image):
    c = image.get_width() // 2
    engine = [sprite.Sprite_image(image, 100, 100, True, c, c) for _ in range(RESIZERS)]
    plain = [PlainSprite(image, 100, 100, c, c) for _ in range(RESIZERS)]
    side = image.get_width()
    sizes = [(side - 8 + frame % 16, side + 8 - frame % 16) for frame in range(FRAMES)]
    scale, from_surface = pygame.transform.scale, pygame.mask.from_surface

    def engine_resizes(frame):
        for s in engine:
            s.change_size_pix(*sizes[frame])

    def plain_resizes(frame):
        for s in plain:
            s.resize(*sizes[frame])

    pictures = [image.copy() for _ in range(RESIZERS)]
    kept = [None] * RESIZERS

    def bare_resizes(frame):
        for i, picture in enumerate(pictures):
            scaled = scale(picture, sizes[frame])
            kept[i] = scaled, from_surface(scaled, 0)

    report(f"resize {RESIZERS}, {image.get_width()} px", per_frame(engine_resizes), per_frame(plain_resizes), per_frame(bare_resizes),
           "hand-made sprite")


def bench_collisions(rng, image):
    """Pairs at random offsets: some apart, some with touching rectangles, some overlapping."""
    offsets = [(rng.uniform(0, 300), rng.uniform(0, 200), rng.uniform(-48, 48), rng.uniform(-48, 48))
               for _ in range(QUERIES)]
    engine = [(sprite.Sprite_image(image, x, y), sprite.Sprite_image(image, x + dx, y + dy)) for x, y, dx, dy in offsets]
    plain = [(PlainSprite(image, x, y), PlainSprite(image, x + dx, y + dy)) for x, y, dx, dy in offsets]
    manager = sprite.Sprite_manager(pygame.Surface((400, 300)), pygame.Surface((400, 300)))
    collide = manager.sprites_collide
    hits = sum(collide(a, b) is not False for a, b in engine)
    assert hits == sum(plain_collide(a, b) is not False for a, b in plain)

    def engine_queries(frame):
        for a, b in engine:
            collide(a, b)

    def plain_queries(frame):
        for a, b in plain:
            plain_collide(a, b)

    report(f"sprites_collide {QUERIES} ({hits} hit)", per_frame(engine_queries), per_frame(plain_queries))


def main():
    rng = random.Random(7)
    image = shared.ball()
    bench_moves(rng, image)
    bench_movement(rng, image)
    for picture in (image, shared.ball(64)):  # the engine's own cost per call weighs less on larger pictures
        bench_turns(rng, picture)
        bench_resizes(picture)
    bench_collisions(rng, image)


if __name__ == "__main__":
    main()
