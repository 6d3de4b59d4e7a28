"""Collision queries of the sprite manager: the engine against the same three operations
written in plain Python on pygame, and against the bare Mask.overlap calls they cannot avoid.
Both sides query the very same sprites."""
import os
import random

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import sprite  # noqa: E402

import pygame  # noqa: E402

import shared  # noqa: E402

QUERIES, LIST_LENGTH, PAIRS = 200, 16, 1000
FRAMES, ROUNDS = 10, 9


class PlainManager:
    """The manager's collision queries as plain Python on pygame."""

    def sprites_collide(self, sprite1, sprite2):
        if not sprite1.rect.colliderect(sprite2.rect):
            return False
        point = pygame.sprite.collide_mask(sprite1, sprite2)
        if not point:
            return False
        x, y = point
        return [x + sprite1.rect.left, y + sprite1.rect.top]

    def sprite_collide_any(self, sprite, sprite_list):
        group = pygame.sprite.Group(sprite_list)
        try:
            return pygame.sprite.spritecollideany(sprite, group, pygame.sprite.collide_mask)
        finally:
            group.empty()

    def sprite_collide_all(self, sprite, sprite_list):
        group = pygame.sprite.Group(sprite_list)
        try:
            return pygame.sprite.spritecollide(sprite, group, False, pygame.sprite.collide_mask)
        finally:
            group.empty()


def per_frame(*works):
    return shared.per_frame([lambda frame, work=work: work() for work in works], FRAMES, ROUNDS)


def report(name, engine, plain, bare):
    engine, plain, bare = per_frame(engine, plain, bare)
    print(f"{name:<40} engine {engine:8.1f} us/frame | plain Python {plain:8.1f} us: {shared.versus(engine, plain)}"
          f" | bare Mask.overlap {bare:8.1f} us: engine takes {engine / bare:.2f}x their time")


def overlap_calls(pairs):
    """The bare work: one Mask.overlap per pair at the offset that collide_mask uses."""
    calls = [(a.mask.overlap, b.mask, (b.rect.x - a.rect.x, b.rect.y - a.rect.y)) for a, b in pairs]

    def work():
        for overlap, mask, offset in calls:
            overlap(mask, offset)

    return work


def examined(others, stop_at):
    """The listed sprites a query tests: all of them, or those up to the one it stops at."""
    return others[:others.index(stop_at) + 1] if stop_at is not None else others


def bench_list_queries(rng, engine, plain):
    """A sprite against a list of sprites scattered around it: a few overlap it, a few only touch."""
    picture = shared.ball(32)
    queries = []
    for _ in range(QUERIES):
        x, y = rng.uniform(100, 300), rng.uniform(100, 200)
        others = [sprite.Sprite_image(picture, x + rng.uniform(-80, 80), y + rng.uniform(-80, 80)) for _ in range(LIST_LENGTH)]
        queries.append((sprite.Sprite_image(picture, x, y), others))
    for name in ("sprite_collide_any", "sprite_collide_all"):
        ours, theirs = getattr(engine, name), getattr(plain, name)
        assert [ours(s, others) for s, others in queries] == [theirs(s, others) for s, others in queries]
    hits = sum(len(engine.sprite_collide_all(s, others)) for s, others in queries)
    for name in ("sprite_collide_any", "sprite_collide_all"):
        ours, theirs = getattr(engine, name), getattr(plain, name)
        # A query that stops at its first hit calls overlap only up to there.
        stops = [ours(s, others) if name == "sprite_collide_any" else None for s, others in queries]
        pairs = [(s, o) for (s, others), stop in zip(queries, stops) for o in examined(others, stop)]
        report(f"{name} {QUERIES} x {LIST_LENGTH} ({hits} hit)", lambda: [ours(s, others) for s, others in queries],
               lambda: [theirs(s, others) for s, others in queries], overlap_calls(pairs))


def bench_pairs(rng, engine, plain):
    """Pairs at random offsets: some apart, some with touching rectangles, some overlapping."""
    picture = shared.ball(32)
    pairs = []
    for _ in range(PAIRS):
        x, y = rng.uniform(0, 300), rng.uniform(0, 200)
        pairs.append((sprite.Sprite_image(picture, x, y), sprite.Sprite_image(picture, x + rng.uniform(-48, 48), y + rng.uniform(-48, 48))))
    ours, theirs = engine.sprites_collide, plain.sprites_collide
    assert [ours(a, b) for a, b in pairs] == [theirs(a, b) for a, b in pairs]
    touching = [(a, b) for a, b in pairs if a.rect.colliderect(b.rect)]
    hits = sum(ours(a, b) is not False for a, b in pairs)
    report(f"sprites_collide {PAIRS} ({hits} hit)", lambda: [ours(a, b) for a, b in pairs],
           lambda: [theirs(a, b) for a, b in pairs], overlap_calls(touching))


def main():
    rng = random.Random(11)
    window = pygame.Surface((400, 300))
    engine = sprite.Sprite_manager(window, window.copy())
    bench_list_queries(rng, engine, PlainManager())
    bench_pairs(rng, engine, PlainManager())


if __name__ == "__main__":
    main()
