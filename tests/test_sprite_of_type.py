"""A sprite of a type: creation on a costume, switching by name and by offset, keeping its direction."""
import pygame
import pytest

from costume_source import CostumeSource, catalogue, record  # noqa: F401 (catalogue is a fixture)
from velk_engine.exception import VelkEngineExceprion
from velk_engine.sprite import Sprite_image
from velk_engine.sprite_of_type import Sprite_of_type
from velk_engine.sprite_type import Sprite_type
from velk_engine.sprite_type_costume import Sprite_type_costume, Sprite_type_costume_image
from velk_engine.sprite_type_factory import Sprite_type_factory

# Changing a sprite's picture converts it for the window, which needs a display mode.
pytestmark = pytest.mark.usefixtures("display")


def costume(width, angle=0, height=4):
    return Sprite_type_costume_image(pygame.Surface((width, height)), [width / 2, height / 2], angle)


def make_type(**costumes):
    sprite_type = Sprite_type()
    for name, value in costumes.items():
        sprite_type.add_costume(name, value)
    return sprite_type


@pytest.fixture
def abc():
    """Costumes a, b, c whose pictures are 10, 20 and 30 pixels wide."""
    return make_type(a=costume(10), b=costume(20), c=costume(30))


def test_created_on_the_first_costume(abc):
    sprite = Sprite_of_type(abc, 5, 6)
    assert isinstance(sprite, Sprite_image) and isinstance(sprite, pygame.sprite.DirtySprite)
    assert sprite.sprite_type is abc
    assert sprite.get_sprite_costume() == "a"
    assert sprite.image.get_size() == (10, 4)
    named = Sprite_of_type(costume_name="c", y=6, x=5, sprite_type=abc, visible=False)
    assert named.get_sprite_costume() == "c" and named.image.get_size() == (30, 4)
    assert not named.visible


def test_creation_takes_the_costume_angle_normalised():
    sprite = Sprite_of_type(make_type(a=costume(8, 270)), 0, 0)
    assert sprite.get_start_angle() == -90
    assert sprite.get_angle_modification() == 0


@pytest.mark.parametrize(
    "sprite_type,name,message",
    [
        (make_type(), None, "Sprite type has no costumes"),
        (make_type(), "a", "Sprite type has no costumes"),
        (make_type(a=costume(4)), "zz", "Costume with name zz not found"),
        (make_type(a=costume(4)), "", "Costume with name  not found"),
        (make_type(a=costume(4)), 0, "Costume with name 0 not found"),
    ],
)
def test_creation_failures_are_plain_exceptions(sprite_type, name, message):
    with pytest.raises(Exception) as failure:
        Sprite_of_type(sprite_type, 0, 0, name)
    assert type(failure.value) is Exception
    assert str(failure.value) == message


def test_messages_are_translated_before_they_are_filled(catalogue, abc):
    with pytest.raises(Exception, match="^Sprite-Typ ohne Kostüme$"):
        Sprite_of_type(make_type(), 0, 0)
    with pytest.raises(Exception, match="^Kein Kostüm namens zz$"):
        Sprite_of_type(abc, 0, 0, "zz")
    with pytest.raises(VelkEngineExceprion, match="^Kein Kostüm namens zz$"):
        Sprite_of_type(abc, 0, 0).set_costume("zz", False)


def test_false_names_are_looked_up_like_any_other():
    sprite = Sprite_of_type(make_type(**{"": costume(6)}, z=costume(4)), 0, 0, "")
    assert sprite.get_sprite_costume() == "" and sprite.image.get_size() == (6, 4)


def test_switch_by_name(abc):
    sprite = Sprite_of_type(abc, 0, 0)
    assert sprite.set_costume("c", False) is None
    assert sprite.get_sprite_costume() == "c" and sprite.image.get_size() == (30, 4)
    with pytest.raises(VelkEngineExceprion, match="^Costume with name zz not found$"):
        sprite.set_costume("zz", True)
    assert sprite.get_sprite_costume() == "c" and sprite.image.get_size() == (30, 4)


@pytest.mark.parametrize(
    "offset,expected",
    [(1, "c"), (2, "a"), (4, "c"), (3, "b"), (-1, "a"), (-2, "c"), (-4, "a"), (-3, "b"), (0, "b"), (301, "c")],
)
def test_switch_by_offset_is_cyclic(abc, offset, expected):
    sprite = Sprite_of_type(abc, 0, 0, "b")
    sprite.set_costume_by_offset(offset, False)
    assert sprite.get_sprite_costume() == expected
    assert sprite.image.get_size() == ({"a": 10, "b": 20, "c": 30}[expected], 4)


def test_offset_after_the_type_changed(abc):
    sprite = Sprite_of_type(abc, 0, 0, "b")
    abc.remove_costume_by_name("b")
    sprite.set_costume_by_offset(-1, False)
    assert sprite.get_sprite_costume() == "a"
    for name in ("a", "c"):
        abc.remove_costume_by_name(name)
    abc.add_costume("d", costume(40))
    sprite.set_costume_by_offset(5, False)
    assert sprite.get_sprite_costume() == "d"
    abc.remove_costume_by_name("d")
    sprite.set_costume_by_offset(1, False)
    assert sprite.get_sprite_costume() == "d"
    with pytest.raises(VelkEngineExceprion):
        sprite.set_costume("d", False)


@pytest.fixture
def turned():
    """Shows a (base angle 0) with an extra rotation of 30; b faces 90."""

    def make(flipx, flipy):
        sprite = Sprite_of_type(make_type(a=costume(8, 0), b=costume(8, 90)), 0, 0)
        sprite.set_flipx_reverse(flipx)
        sprite.set_flipy_reverse(flipy)
        sprite.set_angle_modification(30)
        return sprite

    return make


@pytest.mark.parametrize(
    "flipx,flipy,modification,final",
    [(False, False, -60, 30), (True, False, 120, 30), (False, True, 120, -150), (True, True, -60, -150)],
)
def test_switch_keeps_the_direction(turned, flipx, flipy, modification, final):
    sprite = turned(flipx, flipy)
    assert sprite.get_final_angle() == final
    sprite.set_costume("b", True)
    assert sprite.get_angle_modification() == modification
    assert sprite.get_final_angle() == final
    assert sprite.get_start_angle() == 90


def test_switch_without_keeping_turns_with_the_costume(turned):
    sprite = turned(False, False)
    sprite.set_costume_by_offset(1, save_moving_angle=0)
    assert sprite.get_angle_modification() == 30
    assert sprite.get_final_angle() == 120


def test_setting_the_active_costume_again_keeps_the_direction():
    sprite = Sprite_of_type(make_type(a=costume(8, 270)), 0, 0)
    sprite.set_angle_modification(10)
    before = sprite.get_final_angle()
    sprite.set_costume("a", True)
    assert sprite.get_final_angle() == before
    assert sprite.get_angle_modification() == 10


class Recorded(Sprite_type_costume):
    """A costume that logs which of its parts are read."""

    def __init__(self, log):
        self.log = log

    def get_image(self):
        self.log.append("image")
        return pygame.Surface((4, 4))

    def get_pos(self):
        self.log.append("pos")
        return [2, 2]

    def get_angle(self):
        self.log.append("angle")
        return 0


def test_costume_parts_are_read_afresh_in_order():
    log = []
    sprite = Sprite_of_type(make_type(a=Recorded(log)), 0, 0)
    assert log == ["pos", "image", "angle"]
    sprite.set_costume("a", True)
    sprite.set_costume_by_offset(1, False)
    assert log == ["pos", "image", "angle"] + ["image", "pos", "angle"] * 2


def test_steps_are_reached_through_the_object(abc):
    calls = []

    class Spy(Sprite_of_type):
        def change_base_image(self, image=None, pos=None, angle=None, apply_proc_size=True):
            calls.append((image.get_size(), pos, angle, apply_proc_size))
            super().change_base_image(image, pos, angle, apply_proc_size)

        def _set_costume_by_name(self, name, save_moving_angle, apply_proc_size):
            calls.append(name)
            super()._set_costume_by_name(name, save_moving_angle, apply_proc_size)

    sprite = Spy(abc, 0, 0)
    calls.clear()
    sprite.set_costume("b", False)
    sprite.set_costume_by_offset(1, False, None)
    sprite.set_costume("a", False, apply_proc_size=False)
    assert calls == [
        "b", ((20, 4), [10, 2], 0, True), "c", ((30, 4), [15, 2], 0, None), "a", ((10, 4), [5, 2], 0, False)
    ]


def test_costumes_from_a_data_source_load_when_taken_on():
    source = CostumeSource({"hero": {"a": record(6, 4, angle=0), "b": [None, record(8, 4, angle=90)]}})
    sprite = Sprite_of_type(Sprite_type_factory.create_sprite_type_from_data_source("hero", source), 3, 3)
    assert source.data_calls() == ["a"]
    with pytest.raises(Exception, match=r"^Costume loading failed\(b\)!$"):
        sprite.set_costume("b", True)
    assert sprite.get_sprite_costume() == "a"  # the failed switch left everything as it was
    assert sprite.image.get_size() == (6, 4) and sprite.get_start_angle() == 0
    sprite.set_costume_by_offset(1, True)
    assert sprite.get_start_angle() == 90 and sprite.get_final_angle() == 0
    # b's 8 x 4 picture, turned by the extra rotation that keeps the direction
    assert sprite.get_angle_modification() == -90 and sprite.image.get_size() == (4, 8)
    assert source.data_calls() == ["a", "b", "b"]
