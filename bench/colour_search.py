"""The colour search of image_utils: the engine's get_not_used_color against the
probe-per-colour method in plain Python (one full pass over the picture per colour tried), on
256 x 256 pictures: a 32-bit one holding the first 65,536 colours of the search order (one
threshold mask per probe), a palette one and a 16-bit one holding every pixel value but one (a
pixel has a colour there when it holds the picture's mapping of it)."""
import os
import time
from array import array

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import image_utils  # noqa: E402

import pygame  # noqa: E402

import shared  # noqa: E402

PLAIN_PROBES = 2000  # the plain method is timed on at most this many probes, then extrapolated


def threshold_probe(surf, colour):
    return pygame.mask.from_threshold(surf, colour, [1, 1, 1]).count() > 0


def mapped_probe(surf, colour):
    """For a picture of at most 16 bits a pixel without padding or alpha bits."""
    values = array("B" if surf.get_bytesize() == 1 else "H", surf.get_buffer().raw)
    return surf.map_rgb(colour) in values


def probe_search(surf, has, limit=1 << 24):
    for index in range(limit):
        colour = [index >> 16, (index >> 8) & 0xFF, index & 0xFF]
        if not has(surf, colour):
            return colour
    return False


def full_picture():
    pixels = b"".join(bytes((0, i >> 8, i & 0xFF, 255)) for i in range(1 << 16))
    return pygame.image.frombuffer(pixels, (256, 256), "RGBX").copy()


def palette_picture():
    surf = pygame.Surface((256, 256), 0, 8)
    surf.set_palette([(0, 0, 0), (1, 1, 1)] + [(255, 255, 255)] * 254)
    return surf  # black: the colours nearest black are found, the third colour is not


def picture_16():
    values = array("H", range(1 << 16))
    values[1 << 11] = 0  # red's lowest bit alone: no pixel holds the mapping of [8, 0, 0]
    surf = pygame.Surface((256, 256), 0, 16)
    surf.get_buffer().write(values.tobytes())
    return surf


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def compare(title, surf, has, expected, probes_needed, repeat):
    engine_time, found = best_of(lambda: image_utils.get_not_used_color(surf), repeat)
    assert found == expected, found
    sample = min(PLAIN_PROBES, probes_needed)
    sample_time, partial = best_of(lambda: probe_search(surf, has, sample), 3)
    assert partial == (expected if sample == probes_needed else False), partial
    plain_time = sample_time / sample * probes_needed
    how = "" if sample == probes_needed else f" (timed on {sample:,} probes, extrapolated linearly)"
    print(f"{title}: first free colour {found}, {probes_needed:,} probes for the plain method")
    print(f"engine get_not_used_color:      {engine_time * 1e3:10.3f} ms")
    print(f"plain probe per colour:         {plain_time * 1e3:10.3f} ms{how}")
    print(f"                                {shared.versus(engine_time, plain_time, 'the plain method')}")


def main():
    compare("32-bit picture 256x256", full_picture(), threshold_probe, [1, 0, 0], (1 << 16) + 1, 20)
    compare("palette picture 256x256", palette_picture(), mapped_probe, [0, 0, 2], 3, 200)
    compare("16-bit picture 256x256", picture_16(), mapped_probe, [8, 0, 0], (8 << 16) + 1, 20)


if __name__ == "__main__":
    main()
