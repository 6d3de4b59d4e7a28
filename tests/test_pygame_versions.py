"""One answer on every pygame the package accepts, where pygame versions differ or fail."""
from decimal import Decimal
from fractions import Fraction

import pygame
import pytest

from velk_engine.sprite import Sprite_image

# pygame's own refusal of a coordinate beyond C int (older pygame wrapped it silently).
BEYOND = "invalid rect assignment, expected value between -2147483648 < x < 2147483647"
INT_MIN, INT_MAX = -(2**31), 2**31 - 1


def sprite():
    # anchor (10, 5): the rectangle's corner is the position minus (10, 5)
    return Sprite_image(pygame.Surface((20, 10)), 0, 0, True, 10, 5)


class OwnRect(pygame.Rect):
    pass


class FloatOnly:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class OwnInt(float):
    def __int__(self):
        return 999


@pytest.fixture(params=[pygame.Rect, OwnRect])
def placed(request):
    s = sprite()
    s.rect = request.param(s.rect)
    s.move_sprite_to(100, 50)
    return s


@pytest.mark.parametrize("x,y", [
    (INT_MAX + 11, 0), (INT_MIN + 9, 0), (0, 2**40 + 0.5), (2**40, 0), (0, -(2**70)), (float("inf"), 0),
    (0, -float("inf")), (0, 1e300), (0, Fraction(2**53 + 1)),
])
@pytest.mark.parametrize("move", ["move_sprite_to", "move_sprite_by"])
def test_a_corner_beyond_the_rectangle_fails_and_leaves_the_sprite(placed, x, y, move):
    if move == "move_sprite_by":
        x, y = x - 100, y - 50
    with pytest.raises(TypeError) as failure:
        getattr(placed, move)(x, y)
    assert str(failure.value) == BEYOND
    assert placed.rect.topleft == (90, 45) and placed.rect.size == (20, 10) and placed._pos == [100, 50]


@pytest.mark.parametrize("x,y,topleft", [
    (INT_MAX + 10, INT_MIN + 5, (INT_MAX, INT_MIN)),  # the very edges fit
    (Fraction(7, 2), Fraction(-3, 2), (-6, -6)),  # cut toward zero, where pygame 2.6 would round
    (Decimal("10.9"), Decimal("4.5"), (0, 0)),
    (10.9, 4.5, (0, 0)),
])
def test_a_corner_in_reach_is_cut_toward_zero(placed, x, y, topleft):
    placed.move_sprite_to(x, y)
    assert placed.rect.topleft == topleft and placed._pos == [x, y]


@pytest.mark.parametrize("setter", ["set_left_to", "set_right_to", "set_centerx_to",
                                    "set_top_to", "set_bottom_to", "set_centery_to"])
@pytest.mark.parametrize("value", [2**40, -(2**31) - 1, float("inf"), FloatOnly(-float("inf"))])
def test_an_edge_beyond_the_rectangle_changes_nothing(placed, setter, value):
    with pytest.raises(TypeError, match="invalid rect assignment"):
        getattr(placed, setter)(value)
    assert placed.rect.topleft == (90, 45) and placed._pos == [100, 50]


@pytest.mark.parametrize("setter,value,topleft", [
    ("set_left_to", Fraction(-7, 2), (-3, 45)),
    ("set_left_to", FloatOnly(-7.5), (-7, 45)),  # a number to pygame through __float__ alone
    ("set_top_to", OwnInt(9.9), (90, 9)),  # cut by its float value, not its own __int__
    ("set_top_to", Fraction(9, 2), (90, 4)),
    ("set_left_to", INT_MAX, (INT_MAX, 45)),
])
def test_an_edge_of_any_number_kind_is_cut_toward_zero(placed, setter, value, topleft):
    getattr(placed, setter)(value)
    assert placed.rect.topleft == topleft


@pytest.mark.parametrize("value", [1j, "7", None])
def test_what_is_no_real_number_is_refused_as_pygame_refuses_it(placed, value):
    with pytest.raises(TypeError, match="^invalid rect assignment$"):
        placed.set_left_to(value)
    assert placed.rect.topleft == (90, 45) and placed._pos == [100, 50]


def test_the_rectangle_takes_both_differences_before_either_pixel():
    # [x - ax, y - ay] is worked out whole before the rectangle converts it
    s = sprite()
    s._pos = [2**40, "y"]
    with pytest.raises(TypeError, match="unsupported operand"):
        s._update_rect_from_pos()


def test_nan_is_refused_as_int_refuses_it(placed):
    with pytest.raises(ValueError):
        placed.move_sprite_to(float("nan"), 0)
    assert placed.rect.topleft == (90, 45)


def test_timers_stopped_and_restarted_while_they_fire_leave_the_process_alive(python_run):
    # pygame before 2.5.1 frees a firing timer under its own timer thread: a crash or a hang
    code = (
        "import random, time, pygame, velk_engine as ve\n"
        "pygame.init(); pygame.display.set_mode((8, 8))\n"
        "timers = [ve.timer.Timer(1 + i % 3, 0, True) for i in range(20)]\n"
        "random.seed(1)\n"
        "for i in range(4000):\n"
        "    t = random.choice(timers)\n"
        "    t.pause() if t.get_state() == ve.timer.TIMER_STATE_ACTIVE else t.start()\n"
        "    if i % 50 == 0: pygame.event.get(); time.sleep(0.001)\n"
        "for t in timers: t.finish()\n"
        "print('alive')\n"
    )
    done = python_run(code)
    assert done.returncode == 0 and done.stdout.strip().endswith("alive"), done.stderr[-2000:]
