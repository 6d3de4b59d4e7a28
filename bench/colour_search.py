"""The colour search of image_utils: the engine's get_not_used_color against the
probe-per-colour method in plain Python (one threshold mask of the whole picture per colour
tried), on a 256 x 256 picture holding the first 65,536 colours of the search order, and on a
256 x 256 palette picture, whose colours the engine maps through pygame probe by probe."""
import os
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")

import pygame  # noqa: E402

from velk_engine import image_utils  # noqa: E402

PLAIN_PROBES = 2000  # the plain method is timed on this many probes, then extrapolated


def probe_search(surf, limit=1 << 24):
    for index in range(limit):
        colour = [index >> 16, (index >> 8) & 0xFF, index & 0xFF]
        if pygame.mask.from_threshold(surf, colour, [1, 1, 1]).count() == 0:
            return colour
    return False


def picture():
    pixels = b"".join(bytes((0, i >> 8, i & 0xFF, 255)) for i in range(1 << 16))
    return pygame.image.frombuffer(pixels, (256, 256), "RGBX").copy()


def palette_picture():
    surf = pygame.Surface((256, 256), 0, 8)
    surf.set_palette([(0, 0, 0), (1, 1, 1)] + [(255, 255, 255)] * 254)
    return surf  # black: the colours nearest black are found, the third colour is not


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    surf = picture()
    engine_time, found = best_of(lambda: image_utils.get_not_used_color(surf), 20)
    assert found == [1, 0, 0], found
    probes_needed = (1 << 16) + 1  # every colour present, then the free one
    sample_time, partial = best_of(lambda: probe_search(surf, PLAIN_PROBES), 3)
    assert partial is False  # the first colours are all present, as in the full run
    plain_time = sample_time / PLAIN_PROBES * probes_needed
    print(f"picture 256x256, first free colour {found}, {probes_needed:,} probes for the plain method")
    print(f"engine get_not_used_color:      {engine_time * 1e3:10.3f} ms")
    print(f"plain probe per colour:         {plain_time * 1e3:10.1f} ms "
          f"(timed on {PLAIN_PROBES:,} probes: {sample_time * 1e3:.1f} ms, extrapolated linearly)")
    print(f"ratio:                          {plain_time / engine_time:10.0f}x")
    surf = palette_picture()
    engine_time, found = best_of(lambda: image_utils.get_not_used_color(surf), 200)
    plain_time, plain_found = best_of(lambda: probe_search(surf), 200)
    assert found == plain_found == [0, 0, 2], (found, plain_found)
    print(f"palette picture 256x256, first free colour {found}")
    print(f"engine get_not_used_color:      {engine_time * 1e3:10.3f} ms")
    print(f"plain probe per colour:         {plain_time * 1e3:10.3f} ms")
    print(f"ratio:                          {plain_time / engine_time:10.1f}x")


if __name__ == "__main__":
    main()
