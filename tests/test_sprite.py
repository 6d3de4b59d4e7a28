"""Sprite_image: construction, placement, angles, sizes, flips and movement."""
import math
import sys
import types
from fractions import Fraction

import pygame
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from plain_sprite import PlainMover

from velk_engine import image_modifier as im, math_utils, sprite as sprite_module

Sprite_image = sprite_module.Sprite_image
to_bytes = getattr(pygame.image, "tobytes", None) or pygame.image.tostring


def picture(w, h, color=(200, 30, 30, 255)):
    surface = pygame.Surface((w, h), pygame.SRCALPHA)
    surface.fill(color)
    return surface


def make(w=20, h=10, x=100, y=100, **kw):
    return Sprite_image(picture(w, h), x, y, **kw)


def anchor_on_position(s):
    ax, ay = s._final_modifier.get_modified_pos()
    return (int(s._pos[0] - ax), int(s._pos[1] - ay)) == s.rect.topleft


# ---- folding angles ----------------------------------------------------------------

FOLDS = [(0, 0), (180, 180), (-180, 180), (181, -179), (-181, 179), (359, -1), (360, 0), (361, 1), (-360, 0),
         (-361, -1), (540, 180), (-540, 180), (725, 5), (-725, -5), (720, 0), (190.5, -169.5), (360.5, 0.5),
         (-360.5, -0.5), (180.0, 180.0)]


@pytest.mark.parametrize("angle,folded", FOLDS)
def test_normalize_angle_folds_and_keeps_number_kind(angle, folded):
    for result in (Sprite_image.normalize_angle(angle), make().normalize_angle(angle=angle)):
        assert result == folded and type(result) is type(folded)


# ---- construction and placement ----------------------------------------------------


def test_construction_builds_the_line_and_takes_up_the_picture():
    s = Sprite_image(picture(20, 10), 100, 100, visible=0, posx=10, posy=5)
    assert isinstance(s, pygame.sprite.DirtySprite)
    assert s.rect == pygame.Rect(90, 95, 20, 10)
    assert s.dirty == 1 and s.visible == 0 and type(s.visible) is int
    assert s._final_modifier is s._rotator
    assert s._rotator._orig_image_modifier is s._flipper_angle
    assert s._flipper_angle._orig_image_modifier is s._size_modifier
    assert s._size_modifier._orig_image_modifier is s._orig_modifier
    assert s._orig_modifier._orig_image_modifier is None
    assert s.image is s._final_modifier.get_modified_image()
    assert s._rotator._callback == s._update_sprite_data
    assert s.groups() == []


def test_construction_runs_every_stage_once_and_the_last_twice(monkeypatch):
    from velk_engine import image_modifier as im

    runs = []
    for cls in (im.ImageSource, im.ImageResizer, im.ImageFlipper, im.ImageRotator):
        original = cls._modify
        monkeypatch.setattr(cls, "_modify",
                            staticmethod(lambda *a, _o=original, _n=cls.__name__: runs.append(_n) or _o(*a)))
    make()
    assert runs == ["ImageSource", "ImageResizer", "ImageFlipper", "ImageRotator", "ImageRotator"]


def test_construction_copies_the_callers_picture_and_anchor():
    image = picture(4, 4)
    s = Sprite_image(image, 0, 0)
    image.fill((0, 0, 0, 0))
    assert s.image.get_at((1, 1)) == (200, 30, 30, 255)
    assert s.image is not image


@pytest.mark.parametrize("x,y,topleft", [(100, 100, (90, 95)), (100.7, 50.2, (90, 45)), (4.5, 2.5, (-5, -2))])
def test_rect_is_cut_toward_zero(x, y, topleft):
    s = Sprite_image(picture(20, 10), x, y, True, 10, 5)
    assert s.rect.topleft == topleft and s._pos == [x, y]


def test_default_anchor_puts_top_left_on_the_position():
    assert make(x=7, y=9).rect.topleft == (7, 9)


def test_mask_follows_the_picture_with_alpha_threshold_zero():
    image = picture(4, 2, (0, 0, 0, 0))
    image.set_at((0, 0), (10, 10, 10, 1))  # faint but solid
    s = Sprite_image(image, 0, 0)
    assert s.mask.count() == 1 and s.mask.get_at((0, 0)) == 1


def test_mask_is_rebuilt_at_picture_changes_never_at_moves():
    s = make()
    mask = s.mask
    s.move_sprite_by(3, 4)
    s.set_left_to(0)
    assert s.mask is mask
    s.set_angle_modification(30)
    assert s.mask is not mask and s.mask.get_size() == s.image.get_size()


def test_change_pos_offset_moves_the_picture_not_the_position():
    s = make(x=50, y=60)
    s.change_pos_offset(10, 5)
    assert s.rect.center == (50, 60) and s.get_sprite_pos() == [50, 60]


def test_change_base_angle_is_stored_negated_without_turning():
    s = make()
    image_size, rect = s.image.get_size(), s.rect.copy()
    s.dirty = 0
    s.change_base_angle(90)
    assert s._orig_modifier.get_angle() == -90 and s.get_start_angle() == 90
    assert s.image.get_size() == image_size and s.rect == rect and s.dirty == 1


def test_base_angle_of_the_constructor_is_stored_negated():
    assert make(base_angle=270)._orig_modifier.get_angle() == -270
    assert make(base_angle=270).get_start_angle() == -90
    assert make(base_angle=-180).get_start_angle() == 180


@pytest.mark.parametrize("apply_proc_size,size,priority_pix,inactive",
                         [(True, (40, 30), False, [40, 30]), (False, (20, 15), True, [25.0, 25.0]),
                          (None, (20, 15), True, [25.0, 25.0]), (1, (40, 30), False, [40, 30])])
def test_change_image_chooses_the_size_target(apply_proc_size, size, priority_pix, inactive):
    s = make(40, 30)
    s.change_size_pix(20, 15)
    s.change_image(picture(80, 60), apply_proc_size)
    assert s.get_size_pix() == size
    assert s._size_modifier.is_size_priority_pix() is priority_pix
    assert (s.get_size_proc() if priority_pix else s.get_applied_size_pix()) == inactive


def test_change_image_keeps_anchor_and_base_angle():
    s = Sprite_image(picture(20, 10), 100, 100, True, 4, 2, 30)
    s.change_image(picture(40, 40))
    assert s.rect.topleft == (96, 98) and s.get_start_angle() == 30


def test_change_base_image_replaces_the_given_parts_together(display):
    s = make(base_angle=10)
    s.change_base_image(picture(30, 30), [15, 15], 45)
    assert s.get_original_size() == (30, 30) and s.get_start_angle() == 45
    assert s.rect.center == (100, 100) and anchor_on_position(s)
    s.change_base_image(pos=(0, 0))
    assert s.rect.topleft == (100, 100) and s.get_start_angle() == 45


def test_change_base_image_with_nothing_runs_the_line_once(display, monkeypatch):
    s = make()
    s.change_size_pix(10, 5)
    rect = s.rect.copy()
    runs = []
    monkeypatch.setattr(s._orig_modifier, "_callback", lambda: runs.append(1))
    s.dirty = 0
    s.change_base_image(apply_proc_size=None)
    assert runs == [1] and s._size_modifier.is_size_priority_pix() is True
    monkeypatch.undo()
    s.change_base_image(apply_proc_size=None)
    assert s.rect == rect and s.dirty == 1
    s.change_base_image()  # the default switches to the percent target
    assert s._size_modifier.is_size_priority_pix() is False and s.get_size_pix() == (10, 5)


def test_change_base_image_needs_a_window_and_keeps_the_old_picture():
    pygame.display.quit()
    s = make(40, 30)
    s.change_size_pix(20, 15)
    with pytest.raises(pygame.error):
        s.change_base_image(picture(80, 60), [1, 1], 90)
    assert s._size_modifier.is_size_priority_pix() is True  # the switch made on the way is taken back
    assert s.get_original_size() == (40, 30) and s.get_start_angle() == 0


# ---- position and visibility -------------------------------------------------------


@pytest.fixture
def odd():
    """A 21 x 10 picture anchored at (10, 5), standing at (100, 50)."""
    return Sprite_image(picture(21, 10), 100, 50, True, 10, 5)


def test_moves_change_the_position_list_in_place(odd):
    pos = odd._pos
    odd.move_sprite_to(100, 50)
    assert odd.rect == pygame.Rect(90, 45, 21, 10)
    odd.move_sprite_by(0.9, 0)
    assert odd._pos == [100.9, 50] and odd.rect.x == 90
    for _ in range(3):
        odd.move_sprite_by(0.25, 0)
    assert odd.rect.x == 91
    odd.move_sprite_to(4.5, 2.5)
    assert odd.rect.topleft == (-5, -2) and odd._pos == [4.5, 2.5]
    odd.set_left_to(3)
    assert odd._pos is pos


def test_small_moves_add_up_in_the_position(odd):
    for _ in range(4):
        odd.move_sprite_by(0.25, 0)
    assert odd._pos[0] == 101.0 and odd.rect.x == 91


@pytest.mark.parametrize("setter,value,rect_xy,pos", [
    ("set_left_to", 0, (0, 45), [10, 50]),
    ("set_right_to", 121, (100, 45), [110, 50]),
    ("set_centerx_to", 100, (90, 45), [100, 50]),
    ("set_top_to", 7, (90, 7), [100, 12]),
    ("set_bottom_to", 60, (90, 50), [100, 55]),
    ("set_centery_to", 100, (90, 95), [100, 100]),
    ("set_left_to", 10.9, (10, 45), [20, 50]),
    ("set_top_to", -5.5, (90, -5), [100, 0]),
])
def test_edge_setters_derive_the_position(odd, setter, value, rect_xy, pos):
    odd.dirty = 0
    getattr(odd, setter)(value)
    assert odd.rect.topleft == rect_xy and odd.rect.size == (21, 10)
    assert odd._pos == pos and odd.dirty == 1


def test_edge_setter_drops_the_other_axis_fraction():
    s = Sprite_image(picture(20, 10), 100.7, 50.2, True, 10, 5)
    s.set_left_to(0)
    assert s.rect.topleft == (0, 45) and s._pos == [10, 50]


def test_moves_mark_changed_and_keep_the_picture(odd):
    image, mask = odd.image, odd.mask
    for move in (lambda: odd.move_sprite_to(1, 2), lambda: odd.move_sprite_by(1, 1)):
        odd.dirty = 0
        move()
        assert odd.dirty == 1
    assert odd.image is image and odd.mask is mask


def test_returned_position_and_rect_are_copies(odd):
    odd.get_sprite_pos().append(5)
    odd.get_sprite_pos()[0] = 0
    rect = odd.get_sprite_rect()
    rect.x = 0
    assert odd._pos == [100, 50] and odd.rect.x == 90 and rect is not odd.rect


@pytest.mark.parametrize("value", [False, 0, 1, True, "yes"])
def test_visibility_is_stored_as_given_and_marks_changed(value):
    s = make()
    s.dirty = 0
    s.set_visible(value)
    assert s.get_visible() is value and s.dirty == 1
    assert make().get_visible() is True


def test_a_failed_move_keeps_the_first_item(odd):
    with pytest.raises(TypeError):
        odd.move_sprite_by(1, "x")
    assert odd._pos == [101, 50]


# ---- sizes -------------------------------------------------------------------------

# (steps on a 40 x 30 picture, resized size, size_pix, size_proc, pixel priority)
SIZES = [
    ([], (40, 30), [None, None], [None, None], True),
    ([("set_original_size",)], (40, 30), [None, None], [100.0, 100.0], True),
    ([("change_width_pix", 80)], (80, 30), [80, None], [200.0, 100.0], True),
    ([("change_size_proc", 50, 50)], (20, 15), [20, 15], [50, 50], False),
    ([("change_size_proc", 50, 50), ("change_height_pix", 60)], (20, 60), [20, 60], [50.0, 200.0], True),
    ([("change_size_by_proc", 200)], (80, 60), [80, 60], [200.0, 200.0], False),
    ([("change_size_by_proc", 50), ("change_size_by_proc", 50)], (10, 7), [10, 7], [25.0, 25.0], False),
    ([("change_width_pix_proportionally", 20)], (20, 15), [20, 15.0], [50.0, 50.0], True),
    ([("change_width_pix_proportionally", 40)], (40, 30), [40, 30], [100.0, 100.0], True),
    ([("change_size_pix", 40, 60), ("change_width_pix_proportionally", 50)], (50, 37), [50, 37.5], [125.0, 123.33333333333333], True),
    ([("change_size_pix", 40, 60), ("change_width_pix_proportionally", 50, True)], (50, 75), [50, 75.0], [125.0, 250.0], True),
    ([("change_height_pix_proportionally", 60)], (80, 60), [80.0, 60], [200.0, 200.0], True),
    ([("change_size_pix", 0, -5)], (1, 1), [1, 1], [2.5, 100 / 30], True),
    ([("change_width_proc", 50)], (20, 30), [20, 30], [50, 100], False),
    ([("change_size_pix", 20, 10), ("change_height_proc", 200)], (20, 60), [20, 60], [50.0, 200], False),
]


@pytest.mark.parametrize("steps,resized,size_pix,size_proc,priority_pix", SIZES)
def test_size_setters_keep_the_inactive_target_in_line(steps, resized, size_pix, size_proc, priority_pix):
    s = make(40, 30)
    for name, *args in steps:
        getattr(s, name)(*args)
    assert s.get_size_pix() == resized and (s.get_width_pix(), s.get_height_pix()) == resized
    assert s.get_applied_size_pix() == size_pix and s.get_size_proc() == size_proc
    assert [s.get_applied_width_pix(), s.get_applied_height_pix()] == size_pix
    assert [s.get_width_proc(), s.get_height_proc()] == size_proc
    assert s._size_modifier.is_size_priority_pix() is priority_pix
    assert s.get_original_size() == (40, 30) and s.image.get_size() == resized


def test_new_sprite_size_targets_are_unset():
    s = make(40, 30)
    assert s.get_width_proc() is None and s.get_applied_width_pix() is None
    assert (s.get_original_width(), s.get_original_height()) == (40, 30)
    assert (s.get_real_width(), s.get_real_height(), s.get_real_size()) == (40, 30, (40, 30))


def test_percent_of_an_odd_picture_truncates():
    s = make(75, 75)
    s.change_size_proc(50, 50)
    assert s.get_size_pix() == (37, 37) and s.get_applied_size_pix() == [37, 37]


@pytest.mark.parametrize("steps,proc_width,resized_width", [
    ([("change_width_pix", 1)], 33.333333333333336, 1),
    ([("change_width_pix", 31), ("change_size_by_proc", 100)], 1033.3333333333333, 30),
])
def test_size_arithmetic_order(steps, proc_width, resized_width):
    s = make(3, 3)
    for name, *args in steps:
        getattr(s, name)(*args)
    assert s.get_width_proc() == proc_width and s.get_width_pix() == resized_width


def test_size_by_proc_multiplies_first():
    s = make(40, 30)
    s.change_size_proc(35, 35)
    s.change_size_by_proc(1)
    assert s.get_size_proc() == [0.35, 0.35]


def test_turning_changes_only_the_real_size():
    s = make(40, 30)
    s.change_size_proc(50, 50)
    s.set_angle_modification(45)
    assert s.get_real_size() != (20, 15) and s.get_size_pix() == (20, 15)
    assert s.get_size_proc() == [50, 50] and s.get_applied_size_pix() == [20, 15]


def test_proportional_setters_check_before_changing():
    s = make(40, 30)
    with pytest.raises(AssertionError, match="At least one of sizes must be defined"):
        s.change_width_pix_proportionally(None)
    assert s.get_size_pix() == (40, 30) and s.get_size_proc() == [None, None]


def test_target_pairs_are_the_stored_objects():
    s = make(40, 30)
    s.change_size_pix(20, 10)
    assert s.get_applied_size_pix() is s._size_modifier.get_size_pix()


class Unbooled:
    def __bool__(self):
        raise ZeroDivisionError("truth asked")


def proc_pair(s, pair):
    s.change_size_proc(50, 50)
    s.get_size_proc()[:] = pair


# Each malformed argument fails at the first operation the setter performs on it.
@pytest.mark.parametrize(
    "prepare,call,error",
    [
        (None, lambda s: s.change_image(picture(4, 4), apply_proc_size=Unbooled()), ZeroDivisionError),
        (None, lambda s: s.change_width_pix_proportionally(10, from_modified=Unbooled()), ZeroDivisionError),
        (None, lambda s: s.change_base_angle("x"), TypeError),
        (lambda s: proc_pair(s, [10**400, "x"]), lambda s: s.change_size_by_proc(2), OverflowError),  # width first
        (lambda s: proc_pair(s, [50, 50]), lambda s: s.change_size_by_proc("x"), TypeError),
    ],
)
def test_malformed_size_arguments_fail_where_first_used(prepare, call, error):
    s = make(40, 30)
    if prepare:
        prepare(s)
    priority = s._size_modifier.is_size_priority_pix()
    with pytest.raises(error):
        call(s)
    assert s._size_modifier.is_size_priority_pix() is priority


def test_the_stored_target_is_read_by_indexing():
    s = make(40, 30)
    s._size_modifier._modification_data["size_pix"] = {0: None, 1: 12}
    s.change_width_pix(8)
    assert s.get_size_pix() == (8, 12)


def sprite_state(s):
    """Everything a size setter leaves behind, comparable between two sprites."""
    stages = [s._orig_modifier, s._size_modifier, s._flipper_angle, s._rotator]
    cached = [(to_bytes(st.get_modified_image(), "RGBA"), st.get_modified_image().get_size(), st.get_modified_pos(),
               st.get_modified_angle()) for st in stages]
    settings = repr([st._modification_data for st in stages[1:]])
    mask = to_bytes(s.mask.to_surface(), "RGB")
    return cached, settings, s.image is s._rotator.get_modified_image(), s.rect, s.dirty, s._pos, mask


def ordinary(s):
    """A harmless override: the same placement, called the ordinary way."""
    s._update_rect_from_pos = s._update_rect_from_pos
    return s


SIZE_STEPS = [
    ("change_size_pix", 30, 20), ("change_width_pix", 41.5), ("change_size_proc", 50, 75),
    ("change_height_proc", 120), ("change_size_by_proc", 150), ("change_width_pix_proportionally", 17),
    ("change_height_pix_proportionally", 9, True), ("set_original_size",), ("change_size_pix", 0, -3),
    ("change_size_proc", 0, 10), ("change_size_pix", float("nan"), 5), ("change_size_proc", 10**6, 5),
    ("change_size_pix", 2**60, 5), ("change_size_pix", Fraction(7, 2), 5), ("change_size_proc", 60, 60),
    ("change_size_pix", None, 12),
]


@pytest.mark.parametrize("turn,flip", [(0, False), (33, True)])
def test_size_setters_leave_the_state_of_two_full_runs(turn, flip):
    sprites = [Sprite_image(picture(40, 30), 100.5, 80, True, 3, 25) for _ in range(2)]
    ordinary(sprites[1])
    results = []
    for s in sprites:
        s.set_angle_modification(turn)
        s.set_flipx_reverse(flip)
        states = []
        for name, *args in SIZE_STEPS:
            s.dirty = 0
            try:
                getattr(s, name)(*args)
                outcome = None
            except Exception as e:  # the same failure, at the same point, on both sprites
                outcome = type(e)
            states.append((name, outcome, sprite_state(s)))
        results.append(states)
    assert results[0] == results[1]
    assert [outcome for _, outcome, _ in results[0]].count(None) < len(SIZE_STEPS)  # failing runs were compared too


def test_a_target_that_cannot_run_fails_as_the_first_run_would():
    s = make(40, 30)
    s.change_size_proc(50, 50)
    s.get_applied_size_pix()[0] = "x"  # the pixel target in store cannot run
    with pytest.raises(TypeError):
        s.change_size_pix(10, 10)
    assert s._size_modifier.is_size_priority_pix() is False and s.get_applied_size_pix() == ["x", 15]
    assert s.get_size_pix() == (20, 15)


@pytest.mark.parametrize("setter,args,inner", [
    ("change_size_pix", (5, 6), "_set_size_pix"), ("set_original_size", (), "_set_size_pix"),
    ("change_width_proc", (50,), "_set_size_proc"), ("change_size_by_proc", (50,), "_set_size_proc"),
])
def test_setters_call_the_inner_setter_found_on_the_sprite(setter, args, inner):
    calls = []

    class Own(Sprite_image):
        pass

    setattr(Own, inner, lambda self, w, h: calls.append(("class", w, h)))
    getattr(Own(picture(40, 30), 0, 0), setter)(*args)
    s = make(40, 30)
    setattr(s, inner, lambda w, h: calls.append(("instance", w, h)))
    getattr(s, setter)(*args)
    assert [c[0] for c in calls] == ["class", "instance"] and calls[0][1:] == calls[1][1:]
    assert s.get_size_pix() == (40, 30)


def counting(calls, real):
    def counted(*args, **kwargs):
        calls.append(real)
        return real(*args, **kwargs)

    return counted


def sized_sprite():
    return Sprite_image(picture(40, 30), 100, 80, True, 3, 25)


def replaced_in(owner, name):
    def replace(monkeypatch, calls):
        real = getattr(owner, name)
        wrapped = counting(calls, real)
        monkeypatch.setattr(owner, name, staticmethod(wrapped) if isinstance(owner, type) else wrapped)
        return sized_sprite()

    return replace


def replaced_on_instance(stage, name):
    def replace(monkeypatch, calls):
        s = sized_sprite()
        owner = getattr(s, stage) if stage else s
        setattr(owner, name, counting(calls, getattr(owner, name)))
        return s

    return replace


def stage_subclass(monkeypatch, calls):
    class Rotator(im.ImageRotator):
        _modify = staticmethod(counting(calls, im.ImageRotator._modify))

    monkeypatch.setattr(im, "ImageRotator", Rotator)
    return sized_sprite()


def sprite_subclass(monkeypatch, calls):
    class Placing(Sprite_image):
        def _update_rect_from_pos(self):
            calls.append(self)
            super()._update_rect_from_pos()

    return Placing(picture(40, 30), 100, 80, True, 3, 25)


def math_module_rebound(monkeypatch, calls):
    fake = types.SimpleNamespace(**{n: getattr(math, n) for n in ("atan", "sin", "cos", "degrees", "radians")})
    fake.hypot = counting(calls, math.hypot)
    monkeypatch.setattr(math_utils, "math", fake)
    return sized_sprite()


def other_callback(monkeypatch, calls):
    s = sized_sprite()
    s._rotator.change_callback(counting(calls, s._update_sprite_data))
    return s


def stage_property(monkeypatch, calls):
    # each run of the flipper stores its picture once
    def store(stage, value):
        calls.append(value)
        stage.__dict__["_changed_image"] = value

    watched = property(lambda stage: stage.__dict__["_changed_image"], store)
    monkeypatch.setattr(im.ImageFlipper, "_changed_image", watched, raising=False)
    return sized_sprite()


def sprite_setattr(monkeypatch, calls):
    class Watching(Sprite_image):
        def __setattr__(self, name, value):
            if name == "image":
                calls.append(value)
            super().__setattr__(name, value)

    return Watching(picture(40, 30), 100, 80, True, 3, 25)


def sprite_property(monkeypatch, calls):
    class Watching(Sprite_image):
        @property
        def mask(self):
            return self.__dict__["mask"]

        @mask.setter
        def mask(self, value):
            calls.append(value)
            self.__dict__["mask"] = value

    return Watching(picture(40, 30), 100, 80, True, 3, 25)


def sprite_property_added_later(monkeypatch, calls):
    class Later(Sprite_image):
        pass

    s = Later(picture(40, 30), 100, 80, True, 3, 25)
    s.change_size_pix(35, 25)  # the class as it was is seen once

    def store(sprite, value):
        calls.append(value)
        sprite.__dict__["image"] = value

    Later.image = property(lambda sprite: sprite.__dict__["image"], store)
    return s


def property_after_cleared_type_cache(monkeypatch, calls):
    sized_sprite().change_size_pix(35, 25)  # the classes as they were are seen once
    sys._clear_type_cache()  # some hosts then hand out old version tags again
    return stage_property(monkeypatch, calls)


REPLACEMENTS = {
    "transform.scale": replaced_in(pygame.transform, "scale"),
    "transform.flip": replaced_in(pygame.transform, "flip"),
    "transform.rotate": replaced_in(pygame.transform, "rotate"),
    "mask.from_surface": replaced_in(pygame.mask, "from_surface"),
    "math_utils.get_point_on_circle": replaced_in(math_utils, "get_point_on_circle"),
    "math.hypot": replaced_in(math, "hypot"),
    "math_utils.math": math_module_rebound,
    "ImageResizer._get_final_size": replaced_in(im.ImageResizer, "_get_final_size"),
    "ImageFlipper._modify": replaced_in(im.ImageFlipper, "_modify"),
    "stage subclass": stage_subclass,
    "source getter on the instance": replaced_on_instance("_orig_modifier", "get_modified_pos"),
    "flipper getter on the instance": replaced_on_instance("_flipper_angle", "get_modified_image"),
    "rotator getter on the instance": replaced_on_instance("_rotator", "get_modified_image"),
    "resizer update on the instance": replaced_on_instance("_size_modifier", "update"),
    "placement on the instance": replaced_on_instance(None, "_update_rect_from_pos"),
    "sprite subclass": sprite_subclass,
    "another callback": other_callback,
    "property on a stage class": stage_property,
    "own __setattr__ on a sprite subclass": sprite_setattr,
    "property on a sprite subclass": sprite_property,
    "property after a cleared type cache": property_after_cleared_type_cache,
    "property added to a sprite subclass later": sprite_property_added_later,
}


# Each replacement is met once by a run of the line, and a size setter runs the line twice.
@pytest.mark.parametrize("replace", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
def test_replacements_see_both_runs_of_a_size_setter(monkeypatch, replace):
    calls = []
    s = replace(monkeypatch, calls)
    del calls[:]
    s.change_size_pix(30, 20)
    assert len(calls) == 2 and s.get_size_pix() == (30, 20)


# ---- angles, flips and movement ----------------------------------------------------


@pytest.mark.parametrize("angle,folded", [(450, 90), (-190, 170), (-180, 180), (30, 30), (30.5, 30.5)])
def test_angle_modification_is_stored_negated_and_read_folded(angle, folded):
    s = make()
    s.set_angle_modification(angle)
    assert s._rotator.get_angle() == -angle
    assert s.get_angle_modification() == folded and type(s.get_angle_modification()) is type(folded)


def test_mirror_changes_negate_the_modification():
    s = make()
    s.set_angle_modification(30)
    assert s.get_final_angle() == 30
    s.set_flipx_reverse(True)
    assert (s.get_final_angle(), s.get_angle_modification()) == (-30, -30)
    s.set_flipx_reverse(True)
    assert (s.get_final_angle(), s.get_angle_modification()) == (-30, -30)
    s.set_flipx_reverse(False)
    assert (s.get_final_angle(), s.get_angle_modification()) == (30, 30)
    s.set_flipy_reverse(True)
    assert (s.get_final_angle(), s.get_angle_modification()) == (150, -30)
    s.set_flipx_reverse(True)
    assert (s.get_final_angle(), s.get_angle_modification()) == (-150, 30)
    assert s.get_flipx_reverse() is True and s.get_flipy_reverse() is True
    assert s._flipper_angle.get_flipx_reverse() is True  # angle mirroring switched on


def test_mirror_of_the_start_angle():
    s = make(base_angle=90)
    s.set_flipx_reverse(True)
    assert s.get_final_angle() == -90


def test_mirror_flips_the_picture():
    image = picture(2, 1, (0, 0, 0, 0))
    image.set_at((0, 0), (255, 0, 0, 255))
    s = Sprite_image(image, 0, 0)
    s.set_flipx_reverse(1)
    assert s.image.get_at((1, 0))[:3] == (255, 0, 0) and s.image.get_at((0, 0)).a == 0


@pytest.mark.parametrize("start", [0, 37, -90, 180])
@pytest.mark.parametrize("flips", [(False, False), (True, False), (False, True), (True, True)])
def test_rotate_to_angle_reaches_the_wanted_final_angle(start, flips):
    s = make(base_angle=start)
    s.set_flipx_reverse(flips[0])
    s.set_flipy_reverse(flips[1])
    for wanted in range(-360, 361, 15):
        s.rotate_to_angle(wanted)
        assert s.get_final_angle() == Sprite_image.normalize_angle(wanted)


def test_rotate_to_zero_with_a_top_bottom_mirror():
    s = make()
    s.set_flipy_reverse(True)
    s.rotate_to_angle(0)
    assert s.get_angle_modification() == 180 and s.calc_angle_modification_by_angle(0) == 180


@pytest.mark.parametrize("args,point", [((0, 10), [100, 90]), ((90, 10), [110, 100]), ((180, 10), [100, 110]),
                                        ((-90, 10), [90, 100]), ((45, 10), [107, 92]), ((90, -10), [90, 100]),
                                        ((90, 1.5), [102, 100]), ((90, 2.5), [102, 100]), ((90, 0.5), [100, 100])])
def test_point_by_angle_and_distance(args, point):
    result = make().calc_point_by_angle_and_distance(*args)
    assert result == point and all(type(v) is int for v in result)


@pytest.mark.parametrize("pos,point", [([10.7, 5.2], [10, 5]), ([-10.7, -5.2], [-10, -5])])
def test_distance_zero_truncates_the_position(pos, point):
    s = make(x=pos[0], y=pos[1])
    assert s.calc_point_by_angle_and_distance(90, 0) == point
    s.move_sprite_at_angle(90, 0)
    assert s._pos == point


@pytest.mark.parametrize("point,angle", [([110, 100], 90), ([100, 90], 0), ([100, 110], 180), ([90, 100], -90),
                                         ([100, 100], None), ([100.0, 100.0], None)])
def test_angle_by_point(point, angle):
    assert make().calc_angle_by_point(point) == angle


def test_move_to_point_goes_the_whole_distance():
    s = make()
    s.move_sprite_to_point([105, 100], 10)
    assert s._pos == [110, 100]
    s.move_sprite_to_point([105, 100], 10)
    assert s._pos == [100, 100] and all(type(v) is int for v in s._pos)


def test_the_position_itself_moves_and_turns_nothing():
    s = make(x=10.5, y=20.25)
    s.dirty = 0
    s.move_sprite_to_point([10.5, 20.25], 10)
    s.rotate_to_point((10.5, 20.25))
    assert s._pos == [10.5, 20.25] and s.get_angle_modification() == 0 and s.dirty == 0


def test_move_along_the_final_angle():
    s = make()
    s.set_angle_modification(90)
    s.move_sprite_to_angle(10)
    assert s._pos == [110, 100]


def test_rotate_to_point_faces_it():
    s = make(base_angle=90)
    s.rotate_to_point([100, 150])
    assert s.get_final_angle() == 180 and s.get_start_angle() == 90


def test_turning_keeps_the_anchor_on_the_position():
    s = Sprite_image(picture(100, 50), 200, 200, True, 100, 25)
    s.set_angle_modification(-90)  # a quarter turn clockwise
    assert s.image.get_size() == (50, 100) and anchor_on_position(s)
    assert abs(s.rect.x - 175) <= 1 and abs(s.rect.y - 200) <= 1  # the middle of the new top edge


# ---- point tests -------------------------------------------------------------------


def test_point_tests():
    image = picture(10, 10, (0, 0, 0, 0))
    image.set_at((2, 3), (1, 2, 3, 255))
    s = Sprite_image(image, 50, 60, visible=False)
    assert s.collide_point_rect(50, 60) and not s.collide_point_rect(60, 60)
    assert s.collide_point_mask(52, 63) is True
    assert s.collide_point_mask(51, 63) is False and s.collide_point_mask(0, 0) is False


# ---- subclasses and reclaiming -----------------------------------------------------


class Counting(Sprite_image):
    def __init__(self, image, x, y):
        self.takes = 0
        self.placed = 0
        super().__init__(image, x, y)

    def _update_sprite_data(self):
        self.takes += 1
        super()._update_sprite_data()

    def _update_rect_from_pos(self):
        self.placed += 1
        super()._update_rect_from_pos()

    @staticmethod
    def normalize_angle(angle):
        return "folded"


def test_a_python_subclass_overrides_what_the_sprite_calls():
    s = Counting(picture(10, 10), 5, 5)
    assert s.takes == 1 and s.placed == 1 and s.rect.topleft == (5, 5)
    s.move_sprite_by(1, 1)
    s.set_angle_modification(90)
    assert s.takes == 2 and s.placed == 3
    assert s.get_final_angle() == "folded"


def test_replacements_on_the_instance_are_called_by_moves():
    s = make(posx=0, posy=0)
    calls = []
    s._final_modifier.get_modified_pos = lambda: calls.append("anchor") or [3, 4]
    s.move_sprite_by(1, 1)
    assert calls == ["anchor"] and s.rect.topleft == (98, 97)
    s._update_rect_from_pos = lambda: calls.append("place")
    s.move_sprite_by(1, 1)
    assert calls == ["anchor", "place"] and s.rect.topleft == (98, 97)


def test_ten_thousand_dropped_sprites_are_reclaimed():
    import gc
    import weakref

    image = picture(4, 4)
    refs = []
    gc.collect()
    for i in range(10000):
        s = Sprite_image(image, i, i)
        refs.append(weakref.ref(s))
        refs.append(weakref.ref(s._rotator))
    del s
    gc.collect()
    assert sum(r() is not None for r in refs) == 0 and gc.garbage == []


class OwnRect(pygame.Rect):
    pass


@pytest.mark.parametrize("x,y", [(10, 20), (10.75, -3.5), (-0.5, 2**40 + 0.5), (Fraction(7, 2), 2**53 + 1)])
@pytest.mark.parametrize("rect_class", [pygame.Rect, OwnRect])
def test_placement_matches_the_hosts_arithmetic(x, y, rect_class):
    s = Sprite_image(picture(20, 10), 0, 0, True, 10, 5)
    s.rect = rect_class(s.rect)
    ax, ay = s._final_modifier.get_modified_pos()
    expected = (int(x - ax), int(y - ay))
    if abs(expected[1]) >= 2**31:
        with pytest.raises(TypeError):
            s.move_sprite_to(x, y)
    else:
        s.move_sprite_to(x, y)
        assert s.rect.topleft == expected and type(s.rect) is rect_class


# ---- overrides on the fast paths ---------------------------------------------------


def spied(where, name, calls):
    """A sprite turned by 30 whose `name` is replaced, on the instance or in a subclass, by a
    function that notes its call and then does the same work."""
    if where == "subclass":
        own = getattr(Sprite_image, name)
        spy = lambda *a: calls.append(name) or own(*a)  # noqa: E731
        cls = type("Spied", (Sprite_image,), {name: staticmethod(spy) if name == "normalize_angle" else spy})
        s = cls(picture(20, 10), 100, 100, True, 10, 5)
    else:
        s = Sprite_image(picture(20, 10), 100, 100, True, 10, 5)
        bound = getattr(s, name)
        setattr(s, name, lambda *a: calls.append(name) or bound(*a))
    s.set_angle_modification(30)
    del calls[:]
    return s


def state_after(s, operation, args):
    result = getattr(s, operation)(*args)
    return result, s._pos, s.rect, s._rotator.get_angle()


AWAY = [130, 60]
OVERRIDES = [
    ("move_sprite_at_angle", (37, 3), ["calc_point_by_angle_and_distance", "move_sprite_to", "_update_rect_from_pos"]),
    ("move_sprite_to_angle", (3,), ["get_final_angle", "normalize_angle", "calc_point_by_angle_and_distance",
                                    "move_sprite_to"]),
    ("move_sprite_to_point", (AWAY, 4), ["calc_angle_by_point", "normalize_angle", "calc_point_by_angle_and_distance",
                                         "move_sprite_to"]),
    ("rotate_to_point", (AWAY,), ["calc_angle_by_point"]),
    ("move_sprite_by", (1, 2), ["_update_rect_from_pos"]),
    ("move_sprite_to", (1, 2), ["_update_rect_from_pos"]),
    ("calc_angle_by_point", (AWAY,), ["normalize_angle"]),
    ("get_final_angle", (), ["normalize_angle"]),
    ("get_start_angle", (), ["normalize_angle"]),
]


@pytest.mark.parametrize("where", ["instance", "subclass"])
@pytest.mark.parametrize("operation,args,name", [(o, a, n) for o, a, names in OVERRIDES for n in names])
def test_replacements_are_called_by_the_fast_paths(where, operation, args, name):
    expected = state_after(spied("instance", "get_visible", []), operation, args)
    calls = []
    s = spied(where, name, calls)
    assert state_after(s, operation, args) == expected
    assert calls == [name]


def test_replaced_stage_getters_are_called(monkeypatch):
    from velk_engine import image_modifier

    s = make()
    s._final_modifier.get_modified_angle = lambda: -45
    assert s.get_final_angle() == 45
    s.move_sprite_to_angle(10)
    assert s._pos == [107, 92]
    monkeypatch.setattr(image_modifier.ImageModifier, "get_modified_angle", lambda stage: 90)
    monkeypatch.setattr(image_modifier.ImageModifier, "get_modified_pos", lambda stage: [3, 4])
    s = make()
    s.move_sprite_to_angle(10)
    assert s._pos == [90, 100] and s.rect.topleft == (87, 96)


def test_a_replaced_result_is_read_by_indexing():
    s = make()
    s.calc_point_by_angle_and_distance = lambda angle, distance: {0: angle, 1: distance}
    s.move_sprite_at_angle(7, 9)
    assert s._pos == [7, 9]
    s.calc_angle_by_point = lambda point: None
    s.move_sprite_to_point([0, 0], 5)
    assert s._pos == [7, 9]


# (replaced function of math_utils, of the math module or the builtin round; the operation)
MODULE_CALLEES = [
    ("math_utils", "get_point_by_angle", "move_sprite_at_angle", (37, 3)),
    ("math_utils", "get_point_on_circle", "move_sprite_at_angle", (37, 3)),
    ("math_utils", "get_point_on_circle_left_top", "move_sprite_at_angle", (37, 3)),
    ("math_utils", "get_point_on_circle_right_bottom", "move_sprite_at_angle", (37, -3)),
    ("math_utils", "get_point_by_angle", "move_sprite_to_angle", (3,)),
    ("math_utils", "get_angle_by_point", "calc_angle_by_point", (AWAY,)),
    ("math_utils", "get_angle_by_point_right_top", "move_sprite_to_point", (AWAY, 4)),
    ("math", "sin", "move_sprite_at_angle", (37, 3)),
    ("math", "cos", "move_sprite_at_angle", (37, 3)),
    ("math", "radians", "move_sprite_at_angle", (37, 3)),
    ("math", "hypot", "move_sprite_at_angle", (37, 3)),
    ("math", "atan", "calc_angle_by_point", (AWAY,)),
    ("math", "degrees", "rotate_to_point", (AWAY,)),
    ("builtins", "round", "move_sprite_at_angle", (37, 2.5)),
]


@pytest.mark.parametrize("module,name,operation,args", MODULE_CALLEES)
def test_replaced_module_functions_are_called_by_the_sprite(monkeypatch, module, name, operation, args):
    import importlib

    expected = state_after(spied("instance", "get_visible", []), operation, args)
    target = sprite_module.math_utils if module == "math_utils" else importlib.import_module(module)
    original, calls = getattr(target, name), []
    monkeypatch.setattr(target, name, lambda *a: calls.append(name) or original(*a))
    assert state_after(spied("instance", "get_visible", []), operation, args) == expected
    assert calls and set(calls) == {name}


# ---- points and malformed arguments ------------------------------------------------


class Indexed:
    def __init__(self, x, y):
        self.items = {0: x, 1: y}

    def __getitem__(self, key):
        return self.items[key]


@pytest.mark.parametrize("kind", [lambda x, y: (x, y), lambda x, y: {0: x, 1: y}, Indexed, pygame.Vector2])
@pytest.mark.parametrize("operation,args", [("calc_angle_by_point", ()), ("rotate_to_point", ()),
                                            ("move_sprite_to_point", (4,))])
def test_points_are_read_by_indexing(kind, operation, args):
    expected = state_after(make(), operation, (AWAY, *args))
    assert state_after(make(), operation, (kind(*AWAY), *args)) == expected
    assert state_after(make(), operation, (kind(100, 100), *args))[1:] == state_after(make(), operation, ([100, 100], *args))[1:]


@pytest.mark.parametrize("operation,args,error", [
    ("calc_angle_by_point", (5,), TypeError),
    ("calc_angle_by_point", ({},), KeyError),
    ("calc_angle_by_point", ({0: 100},), KeyError),  # item 1 is read only once item 0 equals
    ("calc_angle_by_point", ([1],), IndexError),
    ("calc_angle_by_point", (["a", "b"],), TypeError),
    ("rotate_to_point", ({1: 5},), KeyError),
    ("move_sprite_to_point", (None, 1), TypeError),
    ("move_sprite_to_point", ({}, 1), KeyError),
    ("move_sprite_to_point", (AWAY, None), TypeError),
    ("move_sprite_at_angle", ("a", 1), TypeError),
    ("move_sprite_at_angle", (1, "x"), TypeError),
    ("move_sprite_at_angle", (1, float("nan")), ValueError),
    ("move_sprite_at_angle", (1, float("inf")), OverflowError),
    ("move_sprite_at_angle", (float("inf"), 10), ValueError),
    ("move_sprite_to_angle", ("x",), TypeError),
    ("calc_point_by_angle_and_distance", (1j, 1), TypeError),
    ("move_sprite_by", ("x", 1), TypeError),
])
def test_malformed_arguments_fail_at_the_first_operation_on_them(operation, args, error):
    s = make()
    before = (list(s._pos), s.rect.copy(), s._rotator.get_angle())
    with pytest.raises(error):
        getattr(s, operation)(*args)
    assert (s._pos, s.rect, s._rotator.get_angle()) == before


# ---- the fast paths against the host's own arithmetic -------------------------------

numbers = st.one_of(st.integers(-(10**6), 10**6), st.floats(-1e6, 1e6), st.fractions(max_denominator=9),
                    st.sampled_from([0, -0.0, 0.5, 2.5, -2.5, 2**52, 2**53 + 1, 1e300, float("nan"), float("inf"), True]))


def as_host(fn):
    """Result kinds and reprs (sign of zero, nan), or the type of the error raised."""
    try:
        v = fn()
    except Exception as e:
        return type(e)
    return [(type(x), repr(x)) for x in v] if isinstance(v, list) else (type(v), repr(v))


@settings(max_examples=300, deadline=None)
@given(x=numbers, y=numbers, angle=numbers, distance=numbers)
def test_moves_and_angles_are_the_plain_formulas(x, y, angle, distance):
    s, plain = make(), PlainMover(picture(20, 10), 100, 100)
    for each in (s, plain):
        each._pos[:] = [x, y]
        each._final_modifier._changed_angle = angle
    for name, args in [("calc_point_by_angle_and_distance", (angle, distance)), ("get_final_angle", ()),
                       ("calc_angle_by_point", ([distance, angle],)), ("calc_angle_by_point", ([x, distance],))]:
        assert as_host(lambda: getattr(s, name)(*args)) == as_host(lambda: getattr(plain, name)(*args)), name


# ---- Python's order and names ------------------------------------------------------


def recorder(real, log):
    """Stands for a module or class: logs each name read from it, then hands out the real one."""

    class Recorded:
        def __getattribute__(self, name):
            if name != "__class__":  # the host's own look at the object, on some versions
                log.append(name)
            return getattr(real, name)

    return Recorded()


def manager():
    return sprite_module.Sprite_manager(pygame.Surface((10, 10)), pygame.Surface((10, 10)))


# (module, global, what reads it, the name it reads from the global)
GLOBALS = [
    (sprite_module, "math_utils", lambda s: s.calc_point_by_angle_and_distance(90, 10), "get_point_by_angle"),
    (sprite_module, "math_utils", lambda s: s.calc_angle_by_point([0, 0]), "get_angle_by_point"),
    (sprite_module, "math_utils", lambda s: s.change_width_pix_proportionally(10), "get_sizes_proportionally"),
    (sprite_module, "pygame", lambda s: s.get_sprite_rect(), "Rect"),
    (sprite_module, "pygame", lambda s: s.set_angle_modification(30), "mask"),
    (sprite_module, "pygame", lambda s: manager().sprite_collide_any(s, [s]), "sprite"),
    (sprite_module, "image_modifier", lambda s: make(), "ImageSource"),
    (im, "pygame", lambda s: s.set_angle_modification(30), "transform"),
    (im, "math_utils", lambda s: s.set_angle_modification(30), "get_point_on_circle"),
    (im, "ImageResizer", lambda s: s.change_size_pix(5, 5), "_get_final_size"),
    (im, "ImageModifier", lambda s: im.ImageRotator(s._flipper_angle, None), "__init__"),
    (im, "ImageColorRemover", lambda s: im.ImageColorRemover.modify(s.image, [0, 0], 0, [0, 0, 0], 1), "_modify"),
    (im, "image_utils", lambda s: im.ImageColorRemover.modify(picture(2, 2).convert(), [0, 0], 0, [0, 0, 0], 1),
     "get_not_used_color"),
]


@pytest.mark.parametrize("module,name,use,read", GLOBALS, ids=[f"{m.__name__}.{n}:{r}" for m, n, _, r in GLOBALS])
def test_module_globals_are_read_at_call_time(monkeypatch, display, module, name, use, read):
    s, log = make(), []
    monkeypatch.setattr(module, name, recorder(getattr(module, name), log))
    use(s)
    assert read in log


class Logged:
    """A number that logs its negation and products."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __neg__(self):
        self.log.append("neg")
        return -self.value

    def __mul__(self, other):
        self.log.append("mul")
        return self.value * other


def logging_sprite(log, *names):
    class Looking(Sprite_image):
        def __getattribute__(self, name):
            if name in names:
                log.append(name)
            return super().__getattribute__(name)

    return Looking(picture(20, 10), 100, 100)


def test_callees_are_found_before_their_arguments(monkeypatch):
    log = []
    logging_sprite(log, "set_angle_modification", "calc_angle_modification_by_angle").rotate_to_angle(30)
    assert log == ["set_angle_modification", "calc_angle_modification_by_angle"]
    del log[:]
    logging_sprite(log, "_rotator").set_angle_modification(Logged(30, log))
    assert log == ["_rotator", "neg"]
    del log[:]
    logging_sprite(log, "_set_size_proc").change_size_by_proc(Logged(50, log))
    assert log == ["_set_size_proc", "mul", "mul"]
    del log[:]
    monkeypatch.setattr(sprite_module, "image_modifier", recorder(im, log))
    Sprite_image(picture(20, 10), 0, 0, base_angle=Logged(30, log))
    assert log[:2] == ["ImageSource", "neg"]


class LoggedList(list):
    def __init__(self, tag, items, log):
        super().__init__(items)
        self.tag, self.log = tag, log

    def __getitem__(self, i):
        self.log.append(f"{self.tag}[{i}]")
        return super().__getitem__(i)


def test_calc_angle_by_point_reads_the_point_before_the_position():
    log = []
    s = make()
    s._pos = LoggedList("pos", [100, 100], log)
    s.calc_angle_by_point(LoggedList("point", [100, 100], log))
    assert log == ["point[0]", "pos[0]", "point[1]", "pos[1]"]


@pytest.mark.parametrize("anchor,error", [
    (None, "cannot unpack non-iterable NoneType object"),
    (5, "cannot unpack non-iterable int object"),
    ([1, 2, 3], "too many values to unpack (expected 2)"),
    (iter(range(10**9)), "too many values to unpack (expected 2)"),
    ((1,), "not enough values to unpack (expected 2, got 1)"),
])
def test_unpacking_errors_read_as_the_hosts(anchor, error):
    s = make()
    s._final_modifier.get_modified_pos = lambda: anchor
    with pytest.raises((TypeError, ValueError)) as failure:
        s.move_sprite_to(1, 2)
    assert str(failure.value) == error


# ---- code run by a collection inside a call ------------------------------------------
# Any tuple, list or bound method the engine makes may start a collection, whose callbacks
# may replace what a fast path looked at before. Each case runs its call in rounds with a gc
# callback that acts at every collection of the call; the collector runs at nearly every
# allocation, the 2-tuple and list free lists are empty (so those allocations count), and
# the collector's count differs from round to round, so that a collection lands in each
# window of the call in some round. A case lists the outcomes the plain Python form can give
# (acted on or not, wherever the collection falls) and the one that shows the hook was seen.


def collected_during(call, act, reset, rounds=16):
    """call()'s outcome in each round, act() run at every collection inside the call."""
    import gc

    armed = []

    def on_collection(phase, info):
        if phase == "start" and armed:
            act()

    gc.callbacks.append(on_collection)
    outcomes = []
    try:
        for i in range(rounds):
            reset()
            padding = [[] for _ in range(i)]
            drain = [(i, j) for j in range(2500)], [[] for _ in range(100)]
            gc.set_threshold(1)
            armed.append(True)
            try:
                outcomes.append(call())
            finally:
                armed.clear()
                gc.set_threshold(700)
            del drain, padding
    finally:
        gc.callbacks.remove(on_collection)
    return outcomes


def solid(w, h):
    return picture(w, h)


def clear_picture(w, h):
    return picture(w, h, (0, 0, 0, 0))


def case_pair_point():
    """sprites_collide gives the overlap pixel plus sprite1.rect's corner, read after the mask test."""
    m = sprite_module.Sprite_manager(pygame.Surface((10, 10)), pygame.Surface((10, 10)))
    s1, s2 = Sprite_image(solid(10, 10), 100, 50), Sprite_image(solid(10, 10), 105, 52)
    r1, r2 = pygame.Rect(s1.rect), pygame.Rect(s2.rect)

    def reset():
        s1.rect, s2.rect = pygame.Rect(r1), pygame.Rect(r2)

    def act():  # both move alike: their test stays as it was
        s1.rect, s2.rect = r1.move(500, 500), r2.move(500, 500)

    def where(point):
        return "moved" if r1.move(500, 500).collidepoint(point) else "still" if r1.collidepoint(point) else repr(point)

    return lambda: where(m.sprites_collide(s1, s2)), act, reset, {"still", "moved"}, "moved"


def list_query(name, listed, act, reset):
    m = sprite_module.Sprite_manager(pygame.Surface((10, 10)), pygame.Surface((10, 10)))
    s, names = listed[0], {}
    for n, x in zip("SABC", listed):
        names.setdefault(id(x), n)
    query, others = getattr(m, name), listed[1:]

    def call():
        found = query(s, others)
        return "".join(names[id(x)] for x in found) if isinstance(found, list) else names.get(id(found), "-")

    return call, act, reset


def case_list_rect(name):
    """A listed sprite's rect is read by the query when its turn comes, after the overlap calls before it."""
    s, a, b = Sprite_image(solid(10, 10), 100, 100), Sprite_image(clear_picture(10, 10), 100, 100), Sprite_image(solid(10, 10), 400, 400)
    far = pygame.Rect(b.rect)

    def reset():
        b.rect = pygame.Rect(far)

    def act():
        b.rect = pygame.Rect(s.rect)

    return (*list_query(name, [s, a, b], act, reset), {"B", "-", ""}, "B")


def case_list_mask(name):
    """... and so is its mask."""
    s, a, b = (Sprite_image(clear_picture(10, 10) if i else solid(10, 10), 100, 100) for i in range(3))
    empty, full = b.mask, pygame.mask.Mask((10, 10), fill=True)

    def reset():
        b.mask = empty

    def act():
        b.mask = full

    return (*list_query(name, [s, a, b], act, reset), {"B", "-", ""}, "B")


def case_list_class(name):
    """... through the rect a new class of the sprite gives, once that class is not the engine's plain one."""
    s, a, b = Sprite_image(solid(10, 10), 100, 100), Sprite_image(clear_picture(10, 10), 100, 100), Sprite_image(solid(10, 10), 400, 400)
    onto = pygame.Rect(s.rect)

    class Placed(Sprite_image):
        rect = property(lambda self: pygame.Rect(onto), lambda self, v: None)

    def reset():
        b.__class__ = Sprite_image

    def act():
        b.__class__ = Placed

    return (*list_query(name, [s, a, b], act, reset), {"B", "-", ""}, "B")


def case_list_repeat():
    """A sprite listed twice is tested once, where it first came: the result keeps the group's order."""
    s, a, b = Sprite_image(solid(10, 10), 100, 100), Sprite_image(clear_picture(10, 10), 100, 100), Sprite_image(solid(10, 10), 100, 100)
    empty, full = a.mask, pygame.mask.Mask((10, 10), fill=True)

    def reset():
        a.mask = empty

    def act():
        a.mask = full

    return (*list_query("sprite_collide_all", [s, a, b, a], act, reset), {"B", "AB"}, None)


class Normalizing(Sprite_image):
    def normalize_angle(self, angle):  # a plain method: finding it makes a bound method
        return Sprite_image.normalize_angle(angle)


def case_direction_position():
    """calc_angle_by_point reads _pos again for the direction, after finding normalize_angle."""
    s = Normalizing(solid(10, 10), 100, 100)
    before, after = make(x=100, y=100).calc_angle_by_point((200, 100)), make(x=200, y=0).calc_angle_by_point((200, 100))

    def reset():
        s._pos = [100, 100]

    def act():
        s._pos = [200, 0]

    names = {before: "before", after: "after"}
    return lambda: names.get(s.calc_angle_by_point((200, 100)), "other"), act, reset, {"before", "after"}, "after"


class PlainAnchor:
    """A last stage whose anchor getter is Python code: its result is a new list."""

    def get_modified_pos(self):
        return [0, 0]


def case_placement_position(move):
    """A move places the rect from _pos as read after the last stage gave the anchor."""
    s = Sprite_image(solid(10, 10), 10, 10)
    s._final_modifier = PlainAnchor()

    def reset():
        s._pos = [10, 10]

    def act():
        s._pos = [300, 300]

    def call():
        move(s)
        return {(11, 11): "moved", (300, 300): "replaced"}.get(s.rect.topleft, repr(s.rect.topleft))

    return call, act, reset, {"moved", "replaced"}, "replaced"


class OtherRect(pygame.Rect):
    pass


def case_placement_rect():
    """A rect that is not pygame's own takes the corner as a tuple, built before the rect is read."""
    s = Sprite_image(solid(10, 10), 10, 10)

    def reset():
        s.rect = OtherRect(0, 0, 10, 10)

    def act():
        s.rect = OtherRect(0, 0, 10, 10)

    def call():
        s.move_sprite_to(50, 60)
        return "placed" if s.rect.topleft == (50, 60) else repr(s.rect.topleft)

    return call, act, reset, {"placed"}, None


GC_CASES = {
    "sprites_collide point": case_pair_point,
    "sprite_collide_any rect": lambda: case_list_rect("sprite_collide_any"),
    "sprite_collide_all rect": lambda: case_list_rect("sprite_collide_all"),
    "sprite_collide_any mask": lambda: case_list_mask("sprite_collide_any"),
    "sprite_collide_all mask": lambda: case_list_mask("sprite_collide_all"),
    "sprite_collide_any class": lambda: case_list_class("sprite_collide_any"),
    "sprite_collide_all class": lambda: case_list_class("sprite_collide_all"),
    "sprite_collide_all repeat": case_list_repeat,
    "calc_angle_by_point position": case_direction_position,
    "move_sprite_by position": lambda: case_placement_position(lambda s: s.move_sprite_by(1, 1)),
    "move_sprite_to position": lambda: case_placement_position(lambda s: s.move_sprite_to(11, 11)),
    "move_sprite_to rect": case_placement_rect,
}


def gc_window_outcomes():
    outcomes = {}
    for name, make_case in GC_CASES.items():
        call, act, reset, _, _ = make_case()
        outcomes[name] = collected_during(call, act, reset)
    return outcomes


@pytest.fixture(scope="module")
def gc_outcomes():
    import json
    import os

    tests = os.path.dirname(os.path.abspath(__file__))
    code = (f"import json, sys; sys.path.insert(0, {tests!r}); "
            "import test_sprite as t; print(json.dumps(t.gc_window_outcomes()))")
    done = run_debug(code)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.splitlines()[-1])


def run_debug(code):
    import os
    import subprocess

    env = dict(os.environ, PYTHONMALLOC="debug", SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)


# From 3.12 on, an allocation only asks for a collection, which runs where Python code runs
# next: after the engine's call, never inside these windows.
@pytest.mark.skipif(sys.version_info >= (3, 12), reason="the host collects only where Python code runs")
@pytest.mark.parametrize("name", list(GC_CASES))
def test_a_collection_inside_the_call_meets_what_python_reads_after_it(gc_outcomes, name):
    _, _, _, allowed, seen = GC_CASES[name]()
    outcomes = gc_outcomes[name]
    assert set(outcomes) <= allowed, outcomes
    if seen:
        assert seen in outcomes, outcomes


# ---- code run by the values a call reads ----------------------------------------------


class Planted:
    """A dict key with the hash of `name`: its first comparison once armed runs `then`."""

    def __init__(self, name):
        self.name, self.then = name, None

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        then, self.then = self.then, None
        if then:
            then()
        return False


def test_a_move_copies_the_position_before_the_geometry_reads_round(monkeypatch):
    """get_point_by_angle(list(self._pos), ...): the copy is made before the geometry reads the
    global `round`, whose lookup here runs code that changes the position list in place and
    puts another `round` there, so that the engine's own geometry hands the call back."""
    import builtins

    d, real = builtins.__dict__, builtins.round
    monkeypatch.setitem(d, "round", real)
    ends = []
    for s in (make(), PlainMover(picture(20, 10), 100, 100)):  # on math_utils and on plain_math_utils

        def act(s=s):
            s._pos[:] = [300, 300]
            d["round"] = lambda x: real(x)

        del d["round"]
        key = Planted("round")
        monkeypatch.setitem(d, key, None)  # ahead of the name in its probe sequence
        d["round"] = real
        key.then = act
        s.move_sprite_at_angle(30, 10)
        ends.append((s._pos, key.then))
    assert ends[0] == ends[1] == ([105, 91], None)


def test_an_edge_setter_cuts_the_value_before_it_reads_the_rect():
    """self.rect.left = int(value): the value's own code runs first, and the rect read after it
    is the one that changes."""
    s = make()
    fresh = pygame.Rect(0, 0, 20, 10)

    class Value:
        def __index__(self):
            s.rect = fresh
            return 40

    s.set_left_to(Value())
    assert s.rect is fresh and fresh.left == 40


def test_the_point_test_reads_the_rect_again_for_each_offset():
    """mask.get_at([x - self.rect.x, y - self.rect.y]): code run by the first subtraction may
    move the rect, and the second offset uses the rect as it is then."""
    s = make(20, 10)
    s.mask = pygame.mask.Mask((20, 10))
    s.mask.set_at((3, 3))
    x0, y0 = s.rect.topleft

    class X(int):
        def __sub__(self, other):
            s.rect = s.rect.move(0, 5)
            return int(self) - other

    assert s.collide_point_mask(X(x0 + 3), y0 + 8) is True


def test_the_line_gets_the_callback_from_the_method_found_before_the_callback_is_read():
    """rot.change_callback(self._update_sprite_data): the method is found first, so code run
    by reading the callback cannot put another one in its place."""
    planted = []

    class Reading(Sprite_image):
        @property
        def _update_sprite_data(self):
            self._rotator.change_callback = planted.append
            return Sprite_image._update_sprite_data.__get__(self)

    s = Reading(picture(20, 10), 100, 100)
    assert planted == [] and s.rect.size == (20, 10)
