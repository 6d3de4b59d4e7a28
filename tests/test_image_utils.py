import mmap
import sys
from array import array

import pygame
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import plain_image_utils as plain
from velk_engine import image_utils as iu


def colour_at(index):
    return [index >> 16, (index >> 8) & 0xFF, index & 0xFF]


def index_of(colour):
    return colour[0] << 16 | colour[1] << 8 | colour[2]


def palette_surface(size, palette, key=None):
    surf = pygame.Surface(size, 0, 8)
    surf.set_palette(palette + [(255, 255, 255)] * (256 - len(palette)))
    if key is not None:
        surf.set_colorkey(key)
    return surf


def keyed(depth, key, flags=0):
    def make(size):
        surf = pygame.Surface(size, 0, depth)
        surf.set_colorkey(key, flags)
        return surf

    return make


def encoded(depth, key):
    """Keyed and run-length encoded: a blit to a picture of its depth encodes it, and it stays so."""

    def make(size):
        surf = keyed(depth, key, pygame.RLEACCEL)(size)
        pygame.Surface((1, 1), 0, depth).blit(surf, (0, 0))
        return surf

    return make


# Every kind of surface pygame hands out: palettes, 12/15/16-bit and 3-3-2 (lossy channels,
# which from_threshold never matches), 24/32-bit with and without per-pixel alpha, other channel
# orders, colour keys (also run-length encoded), subsurfaces and 10-bit channels.
KINDS = {
    "8-bit default palette": lambda size: pygame.Surface(size, 0, 8),
    "8-bit palette, threshold entry above black": lambda size: palette_surface(size, [(1, 1, 2), (0, 0, 0), (0, 0, 3)]),
    "8-bit palette with colour key": lambda size: palette_surface(size, [(1, 1, 2), (0, 0, 0), (0, 0, 3)], key=1),
    "8-bit palette without black": lambda size: palette_surface(size, [(9, 9, 9), (0, 0, 200)]),
    "8-bit colour key, RLE": encoded(8, (0, 0, 85)),
    "8-bit 3-3-2": lambda size: pygame.Surface(size, 0, 8, (0xE0, 0x1C, 0x03, 0)),
    "12-bit": lambda size: pygame.Surface(size, 0, 12),
    "15-bit": lambda size: pygame.Surface(size, 0, 15),
    "16-bit": lambda size: pygame.Surface(size, 0, 16),
    "16-bit alpha": lambda size: pygame.Surface(size, pygame.SRCALPHA, 16),
    "16-bit colour key, RLE": encoded(16, (0, 0, 8)),
    "24-bit": lambda size: pygame.Surface(size, 0, 24),
    "24-bit BGR": lambda size: pygame.Surface(size, 0, 24, (0xFF, 0xFF00, 0xFF0000, 0)),
    "24-bit colour key": keyed(24, (0, 0, 1)),
    "32-bit": lambda size: pygame.Surface(size, 0, 32),
    "32-bit alpha": lambda size: pygame.Surface(size, pygame.SRCALPHA, 32),
    "32-bit RGBA order": lambda size: pygame.Surface(size, pygame.SRCALPHA, 32, (0xFF000000, 0xFF0000, 0xFF00, 0xFF)),
    "32-bit colour key": keyed(32, (0, 0, 0)),
    "32-bit colour key, RLE": encoded(32, (0, 0, 2)),
    "32-bit subsurface": lambda size: pygame.Surface((size[0] + 3, size[1] + 2), 0, 32).subsurface((2, 1, *size)),
    "10-bit channels": lambda size: pygame.Surface(size, 0, 32, (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)),
}
LIMIT = 1 << 12  # the Python form probes no further: on a palette the first free colour may lie far on


@settings(max_examples=25, deadline=None)
@given(data=st.data())
@pytest.mark.parametrize("kind", KINDS)
def test_search_and_probe_give_what_the_python_form_gives(kind, data):
    w, h = data.draw(st.tuples(st.integers(0, 5), st.integers(0, 4)))
    surf = KINDS[kind]((w, h))
    low = st.integers(0, 12).map(colour_at)  # the start of the search order, so answers vary
    pixel = st.one_of(low, low, st.lists(st.integers(0, 255), min_size=3, max_size=3))
    alpha = st.sampled_from([255, 0, 128])
    for y in range(h):
        for x in range(w):
            surf.set_at((x, y), data.draw(pixel) + [data.draw(alpha)])
    found = iu.get_not_used_color(surf)
    expected = plain.get_not_used_color(surf, LIMIT)
    if expected is False:  # none among the first LIMIT colours: the engine's lies further on
        assert found is False or (index_of(found) >= LIMIT and not plain.surface_has_color(surf, found))
    else:
        assert found == expected
    for colour in data.draw(st.lists(pixel, max_size=3)) + [data.draw(pixel) + [data.draw(alpha)]]:
        assert iu.surface_has_color(surf, colour) is plain.surface_has_color(surf, colour)
    assert not surf.get_locked()  # a run-length encoded one is decoded for the reading only


@pytest.mark.parametrize(
    "fill,extra,expected",
    [
        ((7, 7, 7), [], [0, 0, 0]),  # no pure black
        ((0, 0, 0), [], [0, 0, 1]),
        ((0, 0, 0), [(0, 0, b) for b in range(256)], [0, 1, 0]),
        ((0, 0, 0), [(0, 0, 1), (0, 0, 3)], [0, 0, 2]),
        ((0, 0, 1), [(0, 0, 0, 0)], [0, 0, 2]),  # a transparent pixel still holds its colour
    ],
)
def test_first_free_colour(fill, extra, expected):
    for flags in (0, pygame.SRCALPHA):
        surf = pygame.Surface((16, 17), flags, 32)
        surf.fill(fill)
        for i, colour in enumerate(extra):
            surf.set_at((i % 16, i // 16), colour)
        result = iu.get_not_used_color(surf)
        assert type(result) is list and result == expected
        assert iu.get_not_used_color(surf) is not result


def test_every_colour_present_gives_false_and_a_gap_is_found():
    pixels = array("I", range(1 << 24))
    surf = pygame.image.frombuffer(pixels.tobytes(), (4096, 4096), "BGRA")
    assert iu.get_not_used_color(surf) is False
    gap = (200 << 16) | (3 << 8) | 77
    pixels[gap] = 0
    surf = pygame.image.frombuffer(pixels.tobytes(), (4096, 4096), "BGRA")
    assert iu.get_not_used_color(surf) == [200, 3, 77]


@pytest.mark.parametrize(
    "colour,expected",
    [([10, 20, 30], True), ([11, 20, 30], False), ([10, 19, 30], False), ([10, 20, 31], False), ((10, 20, 30, 0), True)],
)
def test_surface_has_color_on_one_pixel(colour, expected):
    surf = pygame.Surface((1, 1), 0, 32)
    surf.fill((10, 20, 30))
    assert iu.surface_has_color(surf, colour) is expected
    assert iu.surface_has_color(surf, pygame.Color(*colour)) is expected


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_surface_has_color_asks_a_replaced_threshold_mask_on_every_depth(monkeypatch, depth):
    calls = []
    monkeypatch.setattr(pygame.mask, "from_threshold", lambda *a: calls.append(a[1:]) or pygame.mask.Mask((2, 2)))
    assert iu.surface_has_color(pygame.Surface((2, 2), 0, depth), [0, 0, 0]) is False  # black, says the mask
    assert calls == [([0, 0, 0], [1, 1, 1])]


def test_the_search_probes_through_a_replaced_threshold_mask(monkeypatch):
    calls = []
    real = pygame.mask.from_threshold
    monkeypatch.setattr(pygame.mask, "from_threshold", lambda *a: calls.append(a[1]) or real(*a))
    surf = pygame.Surface((2, 1), 0, 32)
    surf.fill((0, 0, 1))
    surf.set_at((0, 0), (0, 0, 0))
    assert iu.get_not_used_color(surf) == [0, 0, 2]
    assert calls == [[0, 0, 0], [0, 0, 1], [0, 0, 2]]


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_colours_are_read_as_the_threshold_mask_reads_them(depth):
    surf = pygame.Surface((1, 1), 0, depth)
    surf.fill((255, 0, 0))
    value = surf.get_at_mapped((0, 0))
    assert iu.surface_has_color(surf, value) is True  # an int is a pixel value
    assert iu.surface_has_color(surf, value ^ 1) is False
    with pytest.raises(TypeError, match="invalid color argument"):
        iu.surface_has_color(surf, "red")


# A palette maps a colour to its nearest entry, the first of equal ones: an entry equal to an
# earlier one is never mapped to, and one far from the start of the search order is reached late.
BLACK_WHITE = [(0, 0, 0), (255, 255, 255)] + [(0, 0, 0)] * 254


@pytest.mark.parametrize(
    "held,expected",
    [
        ([(0, 0, 0), (255, 255, 255)], False),  # every other entry repeats black
        ([(0, 0, 0)], [0, 128, 255]),  # the first colour nearer white than black: r + g + b > 382.5
    ],
)
def test_palette_search_finds_the_first_colour_mapped_to_a_free_entry(held, expected):
    surf = pygame.Surface((4, 1), 0, 8)
    surf.set_palette(BLACK_WHITE)
    for x, colour in enumerate(held):
        surf.set_at((x, 0), colour)
    assert iu.get_not_used_color(surf) == expected
    if expected:
        assert surf.map_rgb(expected) == 1 and surf.map_rgb([0, 128, 254]) == 0


# ---- pictures too large for pygame's masks

BIG = (23171, 23171)  # at 32 bits its pixel data reaches 2 GiB, where pygame's masks crash


def untouched(size, fmt, bytes_per_pixel):
    """A picture over anonymous memory that costs nothing while no pixel is read; its memory
    goes with the picture."""
    return pygame.image.frombuffer(mmap.mmap(-1, size[0] * size[1] * bytes_per_pixel), size, fmt)


@pytest.mark.parametrize("search", [lambda s: iu.surface_has_color(s, [0, 0, 0]), iu.get_not_used_color],
                         ids=["surface_has_color", "get_not_used_color"])
def test_a_picture_too_large_for_a_mask_is_refused(search):
    with pytest.raises(pygame.error, match="^picture of 23171 x 23171 pixels is too large for a mask$"):
        search(untouched(BIG, "RGBX", 4))


def test_a_palette_picture_of_that_size_is_searched():
    surf = untouched(BIG, "P", 1)  # its pixel data, a quarter of the bound, is within a mask's reach
    assert iu.surface_has_color(surf, surf.get_palette_at(0)) is True  # its first pixel says so


def test_a_replaced_threshold_mask_is_handed_the_large_picture(monkeypatch):
    seen = []
    monkeypatch.setattr(pygame.mask, "from_threshold", lambda surf, *rest: seen.append(surf.get_size()) or pygame.mask.Mask((1, 1)))
    surf = untouched(BIG, "RGBX", 4)
    assert iu.surface_has_color(surf, [0, 0, 0]) is False
    assert iu.get_not_used_color(surf) == [0, 0, 0]
    assert seen == [BIG, BIG]


@pytest.mark.parametrize("bad", [None, 3, "surface", [[0, 0]]])
def test_not_a_surface_gets_pygames_type_error(bad):
    with pytest.raises(TypeError):
        iu.get_not_used_color(bad)
    with pytest.raises(TypeError):
        iu.surface_has_color(bad, [0, 0, 0])


def test_a_subclass_cannot_misreport_its_layout():
    class Lying(pygame.Surface):
        def get_pitch(self):
            return 10**9

        def get_size(self):
            return (10**6, 10**6)

    surf = Lying((3, 3), 0, 32)
    surf.fill((0, 0, 0))
    assert iu.get_not_used_color(surf) == [0, 0, 1]


# A collection during the search (the first tracked allocation comes after the check that
# chooses to read the pixels) replaces the probe function: the probes from there on are the
# replacement's, as in the probing method, whose first call here answers "absent". Each round
# starts the call at another count of the collector, so that the collections fall elsewhere.
REPLACED_DURING_SEARCH = """
import gc
import pygame
from velk_engine import image_utils as iu
surf = {make}
surf.fill({fill})
own = iu.surface_has_color
expected = iu.get_not_used_color(surf)
calls, armed, fired, KEEP, rounds = [], [], [], [], []
def replacement(surf, colour):
    calls.append(colour)
    return False
def replace():
    if armed:
        iu.surface_has_color = replacement
        fired.append(1)
gc.callbacks.append(lambda phase, info: phase == "start" and replace())
gc.set_threshold(1)
# The free lists of lists and small tuples are empty: each of them made is a tracked allocation.
KEEP.append([[] for _ in range(200)] + [(i,) * n for n in range(1, 5) for i in range(2500)])
for i in range(6):
    KEEP.append([])  # varies the collector's count before the call, freeing nothing
    armed.append(1)
    found = iu.get_not_used_color(surf)
    armed.clear()
    iu.surface_has_color = own
    if not fired:
        rounds.append(found == expected and "quiet")
    else:
        rounds.append(found == calls[0] if calls else "ignored")
    calls.clear()
    fired.clear()
gc.set_threshold(700)
print(rounds)
"""


# From 3.12 on, an allocation only asks for a collection, which runs where Python code runs
# next: after the search, never inside it.
@pytest.mark.skipif(sys.version_info >= (3, 12), reason="the host collects only where Python code runs")
@pytest.mark.parametrize("make,fill", [
    ("pygame.Surface((8, 8), 0, 32)", "(0, 0, 0)"),
    ("pygame.Surface((8, 8), 0, 8)", "(0, 0, 0)"),
], ids=["exact", "palette"])
def test_a_probe_replaced_during_the_search_is_called(python_run, monkeypatch, make, fill):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    done = python_run(REPLACED_DURING_SEARCH.format(make=make, fill=fill))
    rounds = eval(done.stdout.strip().splitlines()[-1]) if done.returncode == 0 else done.stderr[-2000:]
    assert True in rounds and set(rounds) <= {True, "quiet"}, rounds


# A wrapper of pygame.mask.from_threshold installed before the engine's import sees the probes
# that the same wrapper installed after it sees.
WRAPPED_THRESHOLD = """
import pygame
real = pygame.mask.from_threshold
calls = []

def install():
    pygame.mask.from_threshold = lambda surf, colour, *rest: calls.append(colour) or real(surf, colour, *rest)

if WHEN == "before":
    install()
from velk_engine import image_utils
if WHEN == "after":
    install()
surf = pygame.Surface((4, 4), 0, 32)
surf.set_at((0, 0), (0, 0, 1))
print(image_utils.get_not_used_color(surf), calls)
"""


def test_a_threshold_wrapper_installed_before_the_import_sees_every_probe(python_run):
    seen = []
    for when in ("before", "after"):
        done = python_run(f"WHEN = {when!r}\n" + WRAPPED_THRESHOLD)
        assert done.returncode == 0, done.stderr[-2000:]
        seen.append(done.stdout.strip().splitlines()[-1])
    assert seen == ["[0, 0, 2] [[0, 0, 0], [0, 0, 1], [0, 0, 2]]"] * 2, seen
