"""Image stage chains: linking, running, caching and the five stage classes."""
import pygame
import pytest

import first_run_probe
import velk_engine as ve
from plain_image_utils import colour_bits

im = ve.image_modifier
to_bytes = getattr(pygame.image, "tobytes", None) or pygame.image.tostring


def picture(w, h, flags=0):
    """A picture whose four quarters differ, so that any mirroring or turning shows."""
    s = pygame.Surface((w, h), flags)
    s.fill((200, 10, 10))
    s.fill((10, 200, 10), (w // 2, 0, w - w // 2, h // 2))
    s.fill((10, 10, 200), (0, h // 2, w // 2, h - h // 2))
    return s


def same_pixels(a, b):
    # Without per-pixel alpha the fourth byte of a pixel is padding, not alpha.
    mode = "RGBA" if a.get_flags() & b.get_flags() & pygame.SRCALPHA else "RGB"
    return a.get_size() == b.get_size() and to_bytes(a, mode) == to_bytes(b, mode)


class Counter:
    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1


def logged(cls, log):
    """A subclass whose _modify records its class before doing the parent's work."""

    class Logged(cls):
        @staticmethod
        def _modify(orig_image, orig_pos, orig_angle, modification_data):
            log.append(cls.__name__)
            return cls._modify(orig_image, orig_pos, orig_angle, modification_data)

    return Logged


# ---- the chain protocol


def test_source_caches_a_copy_at_once():
    image = picture(6, 4)
    src = im.ImageSource(image, (1, 2), 7)
    got = src.get_modified_image()
    assert got is not image and same_pixels(got, image)
    assert src.get_modified_pos() == [1, 2] and type(src.get_modified_pos()) is list
    assert src.get_modified_angle() == 7
    assert src._orig_image_modifier is None and src._callback is None


def test_source_keeps_its_own_copies():
    image, pos = picture(6, 4), [1, 2]
    src = im.ImageSource(image, pos, 0)
    src.change_pos(pos)
    src.change_image(image)
    kept = to_bytes(src.get_modified_image(), "RGB")
    image.fill((1, 2, 3))
    pos.append(9)
    pos[0] = 5
    src.change_angle(3)  # a fresh run from the stored settings
    assert to_bytes(src.get_modified_image(), "RGB") == kept
    assert src.get_modified_pos() == [1, 2] and src.get_pos() == [1, 2]


def test_getters_hand_out_the_cached_objects():
    src = im.ImageSource(picture(4, 4), [1, 1], 0)
    first = src.get_modified_image()
    assert src.get_modified_image() is first and src.get_modified_pos() is src.get_modified_pos()
    src.change_angle(0)
    assert src.get_modified_image() is not first and src.get_modified_pos() is not src.get_pos()
    # A caller who changes the handed-out anchor changes what the follower reads next.
    follower = im.ImageFlipper(src, None)
    src.get_modified_pos()[0] = 3
    follower.update()
    assert follower.get_modified_pos() == [3, 1]
    assert src.get_pos() is src._modification_data[1]


def test_linking_installs_the_followers_update_without_running():
    log = []
    first_cb = Counter()
    src = logged(im.ImageSource, log)(picture(4, 4), [0, 0], 0)
    src.change_callback(first_cb)
    follower = im.ImageFlipper(src, None)
    assert log == ["ImageSource"] and first_cb.calls == 0
    assert src._callback == follower.update and src._callback.__self__ is follower
    src.change_angle(5)
    assert first_cb.calls == 0 and follower.get_modified_angle() == 5


def test_a_second_follower_cuts_the_first_off():
    src = im.ImageSource(picture(4, 4), [0, 0], 0)
    first = im.ImageFlipper(src, None)
    second = im.ImageFlipper(src, None)
    src.change_angle(9)
    assert first.get_modified_angle() == 0 and second.get_modified_angle() == 9


def test_callback_runs_once_per_run_and_stops_when_followed():
    src = im.ImageSource(picture(4, 4), [0, 0], 0)
    cb = Counter()
    flipper = im.ImageFlipper(src, cb)
    assert cb.calls == 1
    flipper.set_flips()
    src.change_angle(1)
    assert cb.calls == 3
    im.ImageFlipper(flipper, None)
    flipper.set_flips()
    assert cb.calls == 3


@pytest.mark.parametrize("callback", [None, 5, "text"])
def test_a_callback_that_is_not_callable_is_skipped(callback):
    src = im.ImageSource(picture(4, 4), [0, 0], 0)
    flipper = im.ImageFlipper(src, callback)
    flipper.set_flipx(True)
    assert flipper._callback is callback and flipper.get_flipx() is True


def test_change_callback_runs_nothing():
    src = im.ImageSource(picture(4, 4), [0, 0], 0)
    image = src.get_modified_image()
    cb = Counter()
    assert src.change_callback(cb) is None
    assert cb.calls == 0 and src.get_modified_image() is image and src._callback is cb


@pytest.fixture
def sprite_chain():
    """The four stages a sprite owns, each logging its runs, and the owner's callback."""
    log, owner = [], Counter()
    src = logged(im.ImageSource, log)(picture(8, 6), [1, 1], 0)
    resizer = logged(im.ImageResizer, log)(src, None, None, None)
    flipper = logged(im.ImageFlipper, log)(resizer, None)
    rotator = logged(im.ImageRotator, log)(flipper, None)
    rotator.change_callback(owner)
    del log[:]
    return log, owner, (src, resizer, flipper, rotator)


def test_a_change_runs_its_stage_and_those_after_it(sprite_chain):
    log, owner, (src, resizer, flipper, rotator) = sprite_chain
    rotator.change_angle(90)
    assert log == ["ImageRotator"] and owner.calls == 1
    flipper.set_flipx(True)
    assert log[1:] == ["ImageFlipper", "ImageRotator"] and owner.calls == 2
    del log[:]
    src.change_image(picture(10, 4))
    assert log == ["ImageSource", "ImageResizer", "ImageFlipper", "ImageRotator"] and owner.calls == 3
    assert rotator.get_modified_image().get_size() == (4, 10)


def test_change_all_converts_and_runs_once(sprite_chain, display):
    log, owner, (src, *_rest, rotator) = sprite_chain
    src.change_all()
    assert log == ["ImageSource", "ImageResizer", "ImageFlipper", "ImageRotator"] and owner.calls == 1
    image = picture(5, 3)
    src.change_all(image, (2, 2), 0)
    assert owner.calls == 2 and src.get_angle() == 0 and src.get_pos() == [2, 2]
    stored = src._modification_data[0]
    assert stored is not image and stored.get_flags() & pygame.SRCALPHA
    assert same_pixels(stored, image) and src.get_modified_image() is not stored


def test_change_all_without_a_window_stores_nothing():
    pygame.display.quit()
    src = im.ImageSource(picture(4, 4), [0, 0], 1)
    cb = Counter()
    src.change_callback(cb)
    with pytest.raises(pygame.error):
        src.change_all(picture(2, 2), [5, 5], 3)
    assert src.get_pos() == [0, 0] and src.get_angle() == 1 and cb.calls == 0


def test_a_failing_run_keeps_the_earlier_cache():
    src = im.ImageSource(picture(4, 4), [1, 1], 0)
    resizer = im.ImageResizer(src, None, 2, 2)
    owner = Counter()
    resizer.change_callback(owner)
    kept = resizer.get_modified_image()
    with pytest.raises(ZeroDivisionError):
        src.change_image(pygame.Surface((0, 3)))
    assert src.get_modified_image().get_size() == (0, 3)  # stored before its callback ran
    assert resizer.get_modified_image() is kept and owner.calls == 0


def test_an_error_in_the_callback_propagates_after_the_cache_is_stored():
    src = im.ImageSource(picture(4, 4), [1, 1], 0)

    def boom():
        raise KeyError("cb")

    src.change_callback(boom)
    with pytest.raises(KeyError):
        src.change_angle(12)
    assert src.get_modified_angle() == 12


def test_a_python_subclass_modify_is_honoured():
    class Halver(im.ImageModifier):
        def __init__(self, inp):
            im.ImageModifier.__init__(self, inp, None)
            self._modification_data = 2
            self.update()

        @staticmethod
        def _modify(orig_image, orig_pos, orig_angle, modification_data):
            return [orig_image, [p / modification_data for p in orig_pos], orig_angle]

    src = im.ImageSource(picture(4, 4), [4, 6], 0)
    assert Halver(src).get_modified_pos() == [2.0, 3.0]


def test_base_stage_passes_copies_through():
    base = im.ImageModifier(None, None)
    assert [base._modification_data, base.get_modified_image(), base.get_modified_pos()] == [None] * 3
    image, pos = picture(3, 3), (1, 2)
    out = im.ImageModifier._modify(image, pos, 4, None)
    assert out[0] is not image and same_pixels(out[0], image) and out[1] == [1, 2] and out[2] == 4


@pytest.mark.parametrize("result,error", [([1, 2], IndexError), (None, TypeError), (5, TypeError)])
def test_a_malformed_result_keeps_the_cache(result, error):
    class Bad(im.ImageModifier):
        _modify = staticmethod(lambda *args: result)

    stage = Bad(im.ImageSource(picture(2, 2), [0, 0], 0), None)
    with pytest.raises(error):
        stage.update()
    assert stage.get_modified_image() is None


class Unbooled:
    """A value whose truth cannot be told: any truth test of it raises ZeroDivisionError."""

    def __bool__(self):
        raise ZeroDivisionError("truth asked")


PIX_ONLY = {"size_pix": [None, None], "size_proc": [1, 1], "priority_pix": True}


# Each malformed input fails at the first operation the stage performs on it, with that
# operation's own error: lists are worked out first to last and points are indexed.
@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: im.ImageModifier._modify(5, 7, 0, None), AttributeError),  # 5.copy() before list(7)
        (lambda: im.ImageSource._modify(None, None, None, [255, 0, 0]), AttributeError),
        (lambda: im.ImageSource._modify(None, None, None, {0: picture(2, 2), 1: 5}), TypeError),  # list(5)
        (lambda: im.ImageSource._modify(None, None, None, [picture(2, 2), [1, 1]]), IndexError),
        (lambda: im.ImageSource(5, 7, 0), AttributeError),
        (lambda: im.ImageSource(picture(2, 2), [0, 0], 0).change_pos(5), TypeError),
        (lambda: im.ImageResizer._modify(picture(4, 4), {0: 3}, 0, PIX_ONLY), KeyError),  # pos[1]
        (lambda: im.ImageResizer._modify(picture(4, 4), [float("nan"), "x"], 0, PIX_ONLY), ValueError),
        (lambda: im.ImageResizer._modify(picture(4, 4), 7, 0, dict(PIX_ONLY, size_pix=[float("nan"), 1])), ValueError),
        (lambda: im.ImageResizer._get_final_size({"priority_pix": False, "size_proc": ["x", None]}, []), TypeError),
        (lambda: im.ImageResizer._get_final_size({"priority_pix": False, "size_proc": [None, "x"]}, []), IndexError),
        (lambda: im.ImageFlipper._modify(picture(4, 4), [0, 0], 0, {"flipx": True}), KeyError),
        (lambda: im.ImageFlipper._modify(picture(4, 4), {0: 1}, 0, dict.fromkeys(FLIP_KEYS, True)), KeyError),
        (lambda: im.ImageRotator._modify(picture(4, 4), {0: 1}, 0, 30), KeyError),
        (lambda: im.ImageRotator._modify(picture(4, 4), [1, 2], "a", 30), TypeError),
    ],
)
def test_malformed_input_fails_where_it_is_first_used(call, error):
    with pytest.raises(error):
        call()


def test_points_and_records_are_read_by_indexing():
    out = im.ImageSource._modify(None, None, None, {0: picture(3, 2), 1: (1, 2), 2: 5})
    assert out[0].get_size() == (3, 2) and out[1] == [1, 2] and out[2] == 5
    assert im.ImageResizer._modify(picture(4, 4), {0: 1, 1: 3}, 0, PIX_ONLY)[1] == [1, 3]
    assert im.ImageRotator._modify(picture(4, 4), {0: 2, 1: 2}, 0, 0)[1] == [2, 2]

    class Mapped(im.ImageModifier):
        _modify = staticmethod(lambda image, pos, angle, data: {0: "image", 1: "pos", 2: "angle"})

    stage = Mapped(None, None)
    stage.update()
    cached = [stage.get_modified_image(), stage.get_modified_pos(), stage.get_modified_angle()]
    assert cached == ["image", "pos", "angle"]


def test_constructors_link_before_their_settings_are_made():
    src = im.ImageSource(picture(4, 4), [0, 0], 0)
    with pytest.raises(ZeroDivisionError):
        im.ImageResizer(src, None, 1, 1, Unbooled())
    assert type(src._callback.__self__) is im.ImageResizer
    stage = im.ImageSource.__new__(im.ImageSource)
    with pytest.raises(AttributeError):
        stage.__init__(5, [0, 0], 0)
    assert stage._orig_image_modifier is None and stage._modification_data is None


def test_an_angle_flag_is_not_tested_without_its_mirror():
    data = {"flipx": False, "flipy": 0, "reverse_angle_x": Unbooled(), "reverse_angle_y": Unbooled()}
    assert im.ImageFlipper._modify(picture(4, 4), [1, 1], 30, data)[2] == 30
    with pytest.raises(ZeroDivisionError):
        im.ImageFlipper._modify(picture(4, 4), [1, 1], 30, dict(data, flipx=True))


# ---- resizer


def resized(size, pos, to_w, to_h, in_proc, cb=None):
    return im.ImageResizer(im.ImageSource(picture(*size), pos, 3), cb, to_w, to_h, in_proc)


@pytest.mark.parametrize(
    "size,pos,to_w,to_h,in_proc,out_size,out_pos",
    [
        ((20, 10), [10.7, -0.5], None, None, False, (20, 10), [10, 0]),
        ((20, 10), [4, 4], 64, 32, False, (64, 32), [12, 12]),
        ((20, 10), [4, 4], 50, 200, True, (10, 20), [2, 8]),
        ((100, 50), [50, 25], 29, None, True, (28, 50), [14, 25]),
        ((101, 10), [37, 5], 50, 100, True, (50, 10), [18, 5]),
        ((100, 50), [-7, 3], 200, None, False, (200, 50), [-14, 3]),
        ((100, 50), [-7, 3], 50, None, False, (50, 50), [-3, 3]),
        ((100, 100), [10, 10], 57, 58, True, (56, 57), [5, 5]),
    ],
)
def test_resizer_worked_cases(size, pos, to_w, to_h, in_proc, out_size, out_pos):
    r = resized(size, pos, to_w, to_h, in_proc)
    assert r.get_modified_image().get_size() == out_size
    assert r.get_modified_pos() == out_pos and all(type(v) is int for v in r.get_modified_pos())
    assert r.get_modified_angle() == 3
    assert r.is_size_priority_pix() is (not in_proc)
    unset, target = [None, None], [to_w, to_h]
    assert (r.get_size_pix(), r.get_size_proc()) == ((unset, target) if in_proc else (target, unset))


def test_resizer_scales_with_pygame_at_call_time(monkeypatch):
    seen = []
    real = pygame.transform.scale
    monkeypatch.setattr(pygame.transform, "scale", lambda s, size: seen.append(size) or real(s, size))
    r = resized((100, 50), [0, 0], 29, None, True)
    assert seen == [[28, 50]] and all(type(v) is int for v in seen[0])
    assert same_pixels(r.get_modified_image(), real(picture(100, 50), (28, 50)))


@pytest.mark.parametrize(
    "data,size,expected",
    [
        ({"size_pix": [None, 0], "size_proc": [1, 1], "priority_pix": True}, [7, 9], [7, 0]),
        ({"size_pix": [2.5, None], "size_proc": [1, 1], "priority_pix": 1}, [7, 9], [2.5, 9]),
        ({"size_pix": [1, 1], "size_proc": [29, None], "priority_pix": False}, [100, 9], [28.999999999999996, 9.0]),
    ],
)
def test_final_size(data, size, expected):
    got = im.ImageResizer._get_final_size(data, size)
    assert got == expected and [type(v) for v in got] == [type(v) for v in expected]


def test_resizer_pixel_setters_clamp_and_store_new_pairs():
    r = resized((20, 10), [0, 0], None, None, False)
    before = r.get_size_pix()
    r.change_size_pix(0, -5)
    assert r.get_size_pix() == [1, 1] and before == [None, None]
    r.change_size_pix(0.5, 1.5)
    assert r.get_size_pix() == [1, 1.5]
    r.change_size_pix(None, 20)
    assert r.get_modified_image().get_size() == (20, 20)
    r.change_size_pix()
    assert r.get_modified_image().get_size() == (20, 10) and r.get_size_pix() == [None, None]


def test_resizer_percent_setter_clamps():
    r = resized((20, 10), [0, 0], None, None, True)
    r.change_size_proc(None, -10)
    assert r.get_size_proc() == [100, 0]
    assert r.get_modified_image().get_size() == (20, 0)
    r.change_size_proc()
    assert r.get_size_proc() == [100, 100]


def test_only_the_applied_target_runs_the_stage():
    cb = Counter()
    r = resized((20, 10), [0, 0], 50, 50, True, cb)
    image = r.get_modified_image()
    r.change_size_pix(64, 64)
    assert cb.calls == 1 and r.get_modified_image() is image
    r.change_size_priority(True)
    assert cb.calls == 2 and r.get_modified_image().get_size() == (64, 64)
    r.change_size_proc(10, 10)
    assert cb.calls == 2
    r.change_size_priority(1)
    assert cb.calls == 3 and r.is_size_priority_pix() is True
    r.change_size_priority(0)
    assert cb.calls == 4 and r.get_modified_image().get_size() == (2, 1)


def test_one_shot_resize():
    image, pos = picture(100, 20), [10, 10]
    out = im.ImageResizer.modify(image, pos, 30, None, 40)
    assert out[0].get_size() == (100, 40) and out[1] == [10, 20] and out[2] == 30
    assert pos == [10, 10] and image.get_size() == (100, 20) and out[1] is not pos


@pytest.mark.parametrize(
    "size,to,error", [((0, 4), (3, 3), ZeroDivisionError), ((4, 4), (-3, 2), ValueError), ((4, 4), ("a", 2), TypeError)]
)
def test_one_shot_resize_errors_pass_through(size, to, error):
    with pytest.raises(error):
        im.ImageResizer.modify(pygame.Surface(size), [0, 0], 0, *to)


# ---- flipper

FLIP_KEYS = ("flipx", "flipy", "reverse_angle_x", "reverse_angle_y")


@pytest.mark.parametrize(
    "size,pos,flags,out_pos",
    [
        ((100, 50), [30, 10], (True, False), [70, 10]),
        ((101, 50), [30, 10], (True, False), [70, 10]),
        ((100, 50), [0, 10], (True, False), [100, 10]),
        ((101, 50), [0, 10], (True, False), [100, 10]),
        ((100, 50), [-10, 10], (True, False), [110, 10]),
        ((100, 50), [30, 10], (False, True), [30, 40]),
        ((100, 51), [30, 10], (False, True), [30, 40]),
        ((100, 50), [30.5, 10], (True, True), [69.5, 40]),
        ((100, 50), [30, 10], (False, False), [30, 10]),
    ],
)
def test_flipper_mirrors_the_anchor(size, pos, flags, out_pos):
    image = picture(*size)
    f = im.ImageFlipper(im.ImageSource(image, pos, 0), None, *flags)
    assert f.get_modified_pos() == out_pos
    assert same_pixels(f.get_modified_image(), pygame.transform.flip(image, *flags))


@pytest.mark.parametrize(
    "flags,angle",
    [
        ((True, False, True, False), -30),
        ((False, True, False, True), 150),
        ((True, True, True, True), 210),
        ((True, False, False, False), 30),
        ((False, False, True, True), 30),
    ],
)
def test_flipper_mirrors_the_angle(flags, angle):
    f = im.ImageFlipper(im.ImageSource(picture(4, 4), [0, 0], 30), None, *flags)
    assert f.get_modified_angle() == angle


def test_flipper_flags_are_taken_by_truth_value():
    image = picture(6, 4)
    f = im.ImageFlipper(im.ImageSource(image, [0, 0], 0), None, "yes", None)
    assert f.get_flipx() == "yes" and f.get_flipy() is None
    assert same_pixels(f.get_modified_image(), pygame.transform.flip(image, True, False))


def test_flipper_setters():
    cb = Counter()
    f = im.ImageFlipper(im.ImageSource(picture(4, 4), [0, 0], 0), cb, True, True, True, True)
    f.set_flipx(True)
    assert (f.get_flipx(), f.get_flipx_reverse(), f.get_flipy(), f.get_flipy_reverse()) == (True, False, True, True)
    f.set_flipy(False, True)
    assert (f.get_flipy(), f.get_flipy_reverse()) == (False, True)
    record = f._modification_data
    f.set_flips()
    assert f._modification_data is not record
    assert f._modification_data == dict(flipx=False, flipy=False, reverse_angle_x=False, reverse_angle_y=False)
    assert cb.calls == 4


# ---- rotator


def test_rotator_adds_its_angle():
    r = im.ImageRotator(im.ImageSource(picture(4, 4), [2, 2], 10), None)
    assert r.get_angle() == 0 and r.get_modified_angle() == 10
    r.change_angle(30)
    assert r.get_modified_angle() == 40
    r.change_angle(400)
    assert r.get_modified_angle() == 410 and r.get_angle() == 400


@pytest.mark.parametrize("flips,angle", [((True, False), -30), ((False, True), -30), ((1, 1), 30), ((0, None), 30)])
def test_rotator_reflect_flip_once(flips, angle):
    cb = Counter()
    r = im.ImageRotator(im.ImageSource(picture(4, 4), [2, 2], 0), None)
    r.change_angle(30)
    r.change_callback(cb)
    r.reflect_flip_once(*flips)
    assert r.get_angle() == angle and cb.calls == 1 and r.get_modified_angle() == angle


@pytest.mark.parametrize(
    "size,pos,angle,out_size,out_pos",
    [
        ((100, 50), [100, 25], 90, (50, 100), [25, 0]),
        ((100, 50), [100, 25], -90, (50, 100), [25, 100]),
        ((100, 50), [30, 10], 0, (100, 50), [30, 10]),
        ((100, 50), [30, 10], 180, (100, 50), [70, 40]),
        ((101, 51), [50, 25], 45, None, None),  # the centre stays the centre
    ],
)
def test_rotator_keeps_the_anchor_on_the_content(size, pos, angle, out_size, out_pos):
    image = picture(*size)
    r = im.ImageRotator(im.ImageSource(image, pos, 0), None)
    r.change_angle(angle)
    got = r.get_modified_image()
    assert same_pixels(got, pygame.transform.rotate(image, angle))
    if out_size is None:
        out_size, out_pos = got.get_size(), [got.get_width() // 2, got.get_height() // 2]
    assert got.get_size() == out_size
    assert r.get_modified_pos() == pytest.approx(out_pos, abs=1e-9)


def test_rotator_takes_the_displacement_from_math_utils(monkeypatch):
    calls = []

    def spy(center, start_point, angle_degrees):
        calls.append((center, start_point, angle_degrees))
        return (0.25, -0.5)

    monkeypatch.setattr(ve.math_utils, "get_point_on_circle", spy, raising=False)
    image, pos = picture(100, 50), [100, 25]
    r = im.ImageRotator(im.ImageSource(image, pos, 0), None)
    r.change_angle(90)
    center, start, angle = calls[-1]
    assert center == [50, 25] and start == [100, 25] and angle == 90
    assert start is not r._orig_image_modifier.get_modified_pos()
    # The new centre (25, 50) plus the offset (50, 0) plus the displacement.
    assert r.get_modified_pos() == [75.25, 49.5]
    assert same_pixels(r.get_modified_image(), pygame.transform.rotate(image, 90))


@pytest.mark.parametrize("angle", ["x", None, [1]])
def test_rotator_bad_angle_keeps_the_cache(angle):
    r = im.ImageRotator(im.ImageSource(picture(4, 4), [2, 2], 0), None)
    kept = r.get_modified_image()
    with pytest.raises(TypeError):
        r.change_angle(angle)
    assert r.get_modified_image() is kept


# ---- colour remover


def dotted(flags):
    """A 4 x 3 picture of one colour with three pixels near and at (10, 10, 10)."""
    s = pygame.Surface((4, 3), flags)
    s.fill((200, 100, 50))
    s.set_at((0, 0), (10, 10, 10))
    s.set_at((1, 0), (11, 10, 10))
    s.set_at((2, 0), (10, 10, 10))
    return s


def pixels(s):
    return [tuple(s.get_at((x, y))) for y in range(s.get_height()) for x in range(s.get_width())]


def test_remover_clears_pixels_with_per_pixel_alpha():
    image, pos, angle = dotted(pygame.SRCALPHA), [1, 2], 7.5
    before = pixels(image)
    out = im.ImageColorRemover.modify(image, pos, angle, (10, 10, 10), 1)
    assert out[1] is pos and out[2] is angle and out[0] is not image
    expected = [(0, 0, 0, 0) if p == (10, 10, 10, 255) else p for p in before]
    assert pixels(out[0]) == expected and out[0].get_colorkey() is None
    assert pixels(image) == before
    assert out[0].get_size() == image.get_size() and out[0].get_bitsize() == image.get_bitsize()


def test_remover_threshold_widens_the_match():
    out = im.ImageColorRemover.modify(dotted(pygame.SRCALPHA), [0, 0], 0, (10, 10, 10), 2)
    assert pixels(out[0])[:3] == [(0, 0, 0, 0)] * 3


def test_remover_keys_with_a_colour_the_picture_lacks():
    image = dotted(0)
    out = im.ImageColorRemover.modify(image, [0, 0], 0, (10, 10, 10), 1)
    assert out[0].get_colorkey() == (0, 0, 0, 255)
    assert pixels(out[0])[:4] == [(0, 0, 0, 255), (11, 10, 10, 255), (0, 0, 0, 255), (200, 100, 50, 255)]
    image.set_at((3, 2), (0, 0, 0))
    out = im.ImageColorRemover.modify(image, [0, 0], 0, (10, 10, 10), 1)
    assert out[0].get_colorkey() == (0, 0, 1, 255) and pixels(out[0])[0] == (0, 0, 1, 255)
    assert pixels(out[0])[-1] == (0, 0, 0, 255)


def test_remover_without_a_match_keeps_every_pixel():
    image = dotted(0)
    out = im.ImageColorRemover.modify(image, [0, 0], 0, (90, 90, 90), 5)
    assert pixels(out[0]) == pixels(image) and out[0].get_colorkey()[:3] not in {p[:3] for p in pixels(image)}


def test_remover_asks_image_utils_for_the_key_without_alpha(monkeypatch):
    asked = []
    monkeypatch.setattr(
        ve.image_utils, "get_not_used_color", lambda image: asked.append(image) or [1, 2, 3], raising=False
    )
    image = dotted(0)
    out = im.ImageColorRemover.modify(image, [0, 0], 0, (10, 10, 10), 1)
    assert asked == [image]
    assert out[0].get_colorkey() == (1, 2, 3, 255)
    assert pixels(out[0])[:4] == [(1, 2, 3, 255), (11, 10, 10, 255), (1, 2, 3, 255), (200, 100, 50, 255)]


def test_remover_one_shot_makes_new_surfaces():
    image = dotted(pygame.SRCALPHA)
    first = im.ImageColorRemover.modify(image, [0, 0], 0, (10, 10, 10), 1)
    second = im.ImageColorRemover.modify(image, [0, 0], 0, (10, 10, 10), 1)
    assert first[0] is not second[0] and pixels(first[0]) == pixels(second[0])


def test_remover_one_shot_uses_its_own_modify():
    class Other(im.ImageColorRemover):
        _modify = staticmethod(lambda *args: pytest.fail("a derived _modify ran"))

    assert len(Other.modify(dotted(pygame.SRCALPHA), [0, 0], 0, (10, 10, 10), 1)) == 3


def test_remover_stage():
    cb = Counter()
    src = im.ImageSource(dotted(pygame.SRCALPHA), [1, 1], 5)
    stage = im.ImageColorRemover(src, cb, (10, 10, 10), 1)
    assert cb.calls == 1 and stage._modification_data == {"color": (10, 10, 10), "threshold": 1}
    assert pixels(stage.get_modified_image())[0] == (0, 0, 0, 0)
    assert stage.get_modified_pos() is src.get_modified_pos() and stage.get_modified_angle() == 5


@pytest.mark.parametrize("data,error", [({"color": (1, 1, 1)}, KeyError), ({"color": "no", "threshold": 1}, TypeError)])
def test_remover_errors_pass_through(data, error):
    with pytest.raises(error):
        im.ImageColorRemover._modify(dotted(pygame.SRCALPHA), [0, 0], 0, data)


def test_remover_passes_the_picture_through_before_pygame_2(monkeypatch):
    monkeypatch.setattr(pygame.version, "vernum", pygame.version.PygameVersion(1, 9, 6))
    image, pos = dotted(0), [1, 1]
    out = im.ImageColorRemover.modify(image, pos, 3, (10, 10, 10), 1)
    assert out[0] is image and out[1] is pos and out[2] == 3


# One picture on every depth: black, red, colours near red (one within the threshold on every
# depth, one within it only where red reads back as a colour further off), dark red, dark blue.
ROW = [(0, 0, 0), (0, 0, 0), (255, 0, 0), (250, 3, 0), (244, 0, 0), (200, 0, 0), (0, 0, 90)]
RED, THRESHOLD = (255, 0, 0), 10
OWN_PALETTE = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 0, 0), (0, 0, 90)] + [(255, 255, 255)] * 250
DEPTHS = {
    "8-bit": lambda: pygame.Surface((len(ROW), 2), 0, 8),
    "8-bit own palette": lambda: with_palette(pygame.Surface((len(ROW), 2), 0, 8), OWN_PALETTE),
    "15-bit": lambda: pygame.Surface((len(ROW), 2), 0, 15),
    "16-bit": lambda: pygame.Surface((len(ROW), 2), 0, 16),
    "16-bit alpha": lambda: pygame.Surface((len(ROW), 2), pygame.SRCALPHA, 16),
    "24-bit": lambda: pygame.Surface((len(ROW), 2), 0, 24),
    "32-bit": lambda: pygame.Surface((len(ROW), 2), 0, 32),
}


def with_palette(surf, palette):
    surf.set_palette(palette)
    return surf


KEYS = {"keyed": 0, "keyed, RLE": pygame.RLEACCEL}  # the flags of the key


@pytest.mark.parametrize("kind,key", [(kind, None) for kind in DEPTHS] +
                         [(kind, key) for kind in DEPTHS if kind != "16-bit alpha" for key in KEYS])
def test_colour_search_and_remover_on_every_depth(kind, key):
    pic = DEPTHS[kind]()
    for x, colour in enumerate(ROW):
        pic.fill(colour, (x, 0, 1, 2))
    if key:
        pic.set_colorkey((0, 0, 0), KEYS[key])  # hides the black pixels; they still hold black
        pic.copy().blit(pic, (0, 0))  # encodes an RLE one (to its own palette), which stays so
        assert pic.get_flags() & pygame.RLEACCEL == KEYS[key]
    bits = colour_bits(pic)
    stored = [pic.get_at_mapped((x, 0)) for x in range(len(ROW))]
    held = {v & bits for v in stored}

    assert [ve.image_utils.surface_has_color(pic, c) for c in ((0, 0, 0), RED, (0, 255, 0))] == [True, True, False]
    free = ve.image_utils.get_not_used_color(pic)
    assert pic.map_rgb(free) & bits not in held  # so a key of it hides no pixel that stays
    first = free[0] << 16 | free[1] << 8 | free[2]
    assert all(pic.map_rgb([i >> 16, i >> 8 & 0xFF, i & 0xFF]) & bits in held for i in range(first))
    if pic.get_bitsize() >= 24:
        assert free == [0, 0, 1]

    result = im.ImageColorRemover.modify(pic, [0, 0], 0, RED, THRESHOLD)[0]
    assert not pic.get_locked()  # an RLE one is decoded for the reading only
    # A pixel goes when its colour as the picture gives it back lies within the threshold of red.
    gone = [all(abs(a - b) < THRESHOLD for a, b in zip(pic.unmap_rgb(v), RED)) for v in stored]
    assert gone[:4] == [False, False, True, True] and gone[5:] == [False, False]
    visible = pygame.mask.from_surface(result)
    assert [[visible.get_at((x, y)) == 1 for x in range(len(ROW))] for y in (0, 1)] == [[not g for g in gone]] * 2
    assert [result.get_at_mapped((x, 0)) for x in range(len(ROW)) if not gone[x]] == [
        v for v, g in zip(stored, gone) if not g]


def test_remover_hands_a_replaced_threshold_mask_the_picture_itself(monkeypatch):
    calls = []
    monkeypatch.setattr(pygame.mask, "from_threshold", lambda *a: calls.append(a) or pygame.mask.Mask(a[0].get_size()))
    image = pygame.Surface((3, 2), 0, 16)
    im.ImageColorRemover.modify(image, [0, 0], 0, RED, 1)
    assert calls == [(image, RED, [1, 1, 1]), (image, [0, 0, 0], [1, 1, 1])]  # the removal, then the search's probe


# A collection while the remover reads a low-depth picture's colours back initialises the
# picture again as a small one, whose old pixels (over what the C allocator keeps of freed
# memory) are unmapped then. Each round starts the call at another count of the collector, so
# that the first collection, the one that acts, falls at another allocation of the call.
REINIT_DURING_REMOVAL = """
import gc
import pygame
from velk_engine import image_modifier as im
# The free lists of lists and small tuples are empty: each of them made is a tracked allocation.
KEEP = [[[] for _ in range(200)] + [(i,) * n for n in range(1, 5) for i in range(2500)]]
armed = []
def hook(phase, info):
    if phase == "start" and armed:
        armed.clear()
        pygame.Surface.__init__(pic, (3, 2), 0, 32)
gc.callbacks.append(hook)
rounds = []
for shift in range(6):
    pic = pygame.Surface((6000, 6000), 0, DEPTH)
    pic.fill((255, 0, 0), (0, 0, 3000, 6000))
    gc.collect()
    gc.set_threshold(6)
    KEEP.extend([] for _ in range(shift))
    armed.append(1)
    try:
        outcome = im.ImageColorRemover.modify(pic, [0, 0], 0, (255, 0, 0), 10)[0].get_size()
    except Exception as e:
        outcome = type(e).__name__
    gc.set_threshold(700)
    rounds.append((not armed, outcome))
    armed.clear()
print(rounds)
"""


@pytest.mark.parametrize("depth", [8, 16])
def test_remover_survives_the_picture_initialised_again_while_read(python_run, monkeypatch, depth):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    done = python_run(f"DEPTH = {depth}\n" + REINIT_DURING_REMOVAL)
    assert done.returncode == 0, done.stderr[-2000:]
    rounds = eval(done.stdout.strip().splitlines()[-1])
    assert sum(fired for fired, _ in rounds) >= 3, rounds


def test_remover_refuses_a_picture_too_large_for_a_mask():
    from test_image_utils import BIG, untouched

    for fmt, size in (("RGBX", 4), ("P", 1)):  # an 8-bit one is read as a 32-bit picture of its size
        with pytest.raises(pygame.error, match="^picture of 23171 x 23171 pixels is too large for a mask$"):
            im.ImageColorRemover.modify(untouched(BIG, fmt, size), [0, 0], 0, RED, 1)


# ---- a module run again


RERUN = """
import gc, importlib, sys, weakref
import pygame
import velk_engine as ve

def run_again(name):
    for key in ("velk_engine." + name, "velk_engine_" + name):
        del sys.modules[key]
    module = importlib.import_module("velk_engine_" + name)
    setattr(ve, name, module)
    return module

class Shadowed(ve.sprite.Sprite_image):
    mask = None  # a class attribute the picture update could meet: the first run is made

def sprite(cls=ve.sprite.Sprite_image):
    return cls(pygame.Surface((20, 10)), 50, 40)

kept = weakref.ref(run_again("image_modifier").ImageResizer)  # held by nothing but the package
ve.sprite.image_modifier = run_again("image_modifier")
gc.collect()
print(kept() is None, first_run_made(sprite()), first_run_made(sprite(Shadowed)))
"""


def test_a_module_run_again_replaces_what_it_kept_and_keeps_its_fast_path(python_run):
    done = python_run(first_run_probe.CODE + RERUN)
    assert done.stdout.split() == ["True", "False", "True"], done.stderr[-2000:]


# ---- pygame's own, whatever stood there at the engine's import

# Wrappers of pygame.transform's functions installed before the engine's import see the calls
# that the same wrappers installed after it see: the size setters' first run, which nobody can
# see while the functions are pygame's own, is made.
WRAPPED_TRANSFORMS = """
import json
import pygame
calls = []

def install():
    for name in ("scale", "flip", "rotate"):
        def wrapper(*args, real=getattr(pygame.transform, name), name=name):
            calls.append(name)
            return real(*args)
        setattr(pygame.transform, name, wrapper)

if WHEN == "before":
    install()
from velk_engine import sprite
if WHEN == "after":
    install()
pygame.init()
s = sprite.Sprite_image(pygame.Surface((40, 30)), 100, 100)
s.change_size_proc(50, 50)  # the stored priority is now "proc": change_size_pix runs twice
calls.clear()
s.change_size_pix(30, 20)
print(json.dumps(calls))
"""


def test_transform_wrappers_installed_before_the_import_see_every_call(python_run):
    seen = {}
    for when in ("before", "after"):
        done = python_run(f"WHEN = {when!r}\n" + WRAPPED_TRANSFORMS)
        assert done.returncode == 0, done.stderr[-2000:]
        seen[when] = done.stdout.strip().splitlines()[-1]
    assert seen["before"] == seen["after"] and seen["after"].count("scale") == 2, seen


# pygame.Surface bound to another class at the engine's import: nothing is read as a surface
# but a surface, and a stage's picture that is not one meets the Python form's error.
SURFACE_REBOUND = """
import pygame
real = pygame.Surface
pygame.Surface = int
from velk_engine import sprite
pygame.Surface = real
pygame.init()
s = sprite.Sprite_image(pygame.Surface((40, 30)), 100, 100)
s._orig_modifier._changed_image = 12345678
try:
    s.change_size_pix(30, 20)
except AttributeError as e:
    print(e)
"""


def test_a_rebound_surface_class_at_import_is_not_taken_for_pygames(python_run):
    done = python_run(SURFACE_REBOUND)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip().splitlines()[-1] == "'int' object has no attribute 'get_size'"
