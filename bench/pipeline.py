"""A 64 x 64 picture through a sprite's four stages (source, resizer, flipper, rotator):
one rotator change and one source change, against the bare pygame calls such a run
cannot avoid, made directly from Python."""
import os
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
import velk_engine as ve  # noqa: E402

import pygame  # noqa: E402


NUMBER, ROUNDS = 500, 41
ANGLES = (30, 31)


def best_per_call_us(engine, bare):
    """Engine and bare calls timed in alternating rounds (the heap drifts); best round of each."""
    e = b = float("inf")
    for _ in range(ROUNDS):
        e = min(e, timeit.timeit(engine, number=NUMBER))
        b = min(b, timeit.timeit(bare, number=NUMBER))
    return e / NUMBER * 1e6, b / NUMBER * 1e6


def picture():
    s = pygame.Surface((64, 64), pygame.SRCALPHA)
    s.fill((200, 40, 40, 255))
    pygame.draw.circle(s, (20, 200, 20, 128), (20, 40), 15)
    return s


def main():
    im = ve.image_modifier
    pic = picture()
    src = im.ImageSource(pic, [32, 32], 0)
    resizer = im.ImageResizer(src, None, None, None)
    flipper = im.ImageFlipper(resizer, None, True, False, True)
    rotator = im.ImageRotator(flipper, None)
    flipped = flipper.get_modified_image()
    turn = iter(ANGLES * (NUMBER * ROUNDS * 2))

    def engine_rotate():
        rotator.change_angle(next(turn))

    def bare_rotate():
        pygame.transform.rotate(flipped, next(turn))

    def engine_source():
        src.change_image(pic)

    def bare_source():
        stored = pic.copy()
        handed_on = stored.copy()
        scaled = pygame.transform.scale(handed_on, [64, 64])
        mirrored = pygame.transform.flip(scaled, True, False)
        pygame.transform.rotate(mirrored, 30)

    for label, engine, bare in [("rotator change", engine_rotate, bare_rotate),
                                ("source change", engine_source, bare_source)]:
        rotator.change_angle(30)
        e, b = best_per_call_us(engine, bare)
        print(f"{label:15s} engine {e:8.2f} us   bare pygame {b:8.2f} us   overhead {e / b:5.3f}x")


if __name__ == "__main__":
    main()
