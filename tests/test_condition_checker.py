import pygame
import pytest

from velk_engine import condition_checker as cc
from velk_engine import environ_data

KEYDOWN_A = pygame.event.Event(pygame.KEYDOWN, key=pygame.K_a, mod=0, unicode="a")


@pytest.fixture
def active(snapshot):
    """Sets the active pygame event for the test."""
    return environ_data.set_active_pygame_event


def test_checkers_derive_from_the_base_and_keep_their_argument():
    argument = [1, 2]
    for cls, field in [(cc.Condition_checker_pygame_event, "_filter"),
                       (cc.Condition_checker_pressed_keys, "_pressed_keys_filter"),
                       (cc.Condition_checker_pressed_control_keys, "_pressed_keys_filter"),
                       (cc.Condition_checker_mouse_buttons_pressed, "_pressed_buttons_filter")]:
        assert cls.__bases__ == (cc.Condition_checker,)
        assert vars(cls(argument)) == {field: argument} and getattr(cls(argument), field) is argument
    assert cc.Condition_checker_mouse_buttons_pressed(_pressed_buttons_list=[3])._pressed_buttons_filter == [3]
    assert cc.Condition_checker_pygame_event(pygame_event_filter={})._filter == {}


def test_base_confirms_is_abstract():
    with pytest.raises(AssertionError, match="^Condition_checker class confirms\\(\\) method is abstract and must be "
                                             "overriden$"):
        cc.Condition_checker().confirms()


def test_python_subclasses_override_and_call_the_base_initialiser():
    class Always(cc.Condition_checker_pressed_keys):
        def __init__(self):
            super().__init__([])
            self.asked = 0

        def confirms(self):
            self.asked += 1
            return True

    checker = Always()
    assert checker.confirms() is True and checker.asked == 1 and checker._pressed_keys_filter == []


@pytest.mark.parametrize("event_filter,expected", [
    ({}, True),
    ({"type": pygame.KEYDOWN}, True),
    ({"type": pygame.KEYUP}, False),
    ({"key": [pygame.K_b, pygame.K_a]}, True),
    ({"key": (pygame.K_b,)}, False),
    ({"key": {pygame.K_a: "x"}}, True),  # a dict tests its keys
    ({"key": range(90, 100)}, True),
    ({"unicode": "abc"}, True),  # text: membership of a run of characters
    ({"unicode": ""}, False),
    ({"type": pygame.KEYDOWN, "pos": (1, 2)}, False),  # key events have no pos: no error
    ({"pos": (1, 2), "type": 12345}, False),
])
def test_pygame_event_filter(active, event_filter, expected):
    active(KEYDOWN_A)
    assert cc.Condition_checker_pygame_event(event_filter).confirms() is expected


def test_pygame_event_filter_without_active_event_never_holds(active):
    active(None)
    assert cc.Condition_checker_pygame_event({}).confirms() is False


def test_pygame_event_filter_matches_the_empty_text(active):
    active(pygame.event.Event(pygame.TEXTINPUT, text=""))
    assert cc.Condition_checker_pygame_event({"text": "abc"}).confirms() is True


class IterOnly:
    def __iter__(self):
        raise TypeError("no iteration")


def test_pygame_event_filter_errors(active):
    active(KEYDOWN_A)
    with pytest.raises(TypeError):  # an attribute name must be text
        cc.Condition_checker_pygame_event({"type": pygame.KEYDOWN, 5: 1}).confirms()
    assert cc.Condition_checker_pygame_event({"type": pygame.KEYUP, 5: 1}).confirms() is False  # not reached
    with pytest.raises(TypeError):  # no mapping
        cc.Condition_checker_pygame_event(["type"]).confirms()
    with pytest.raises(TypeError):  # membership test of an int in a non-container with __iter__
        cc.Condition_checker_pygame_event({"key": IterOnly()}).confirms()


@pytest.mark.parametrize("codes,held,expected", [
    ([], [pygame.K_a], False),
    ([pygame.K_b, pygame.K_a], [pygame.K_a], True),
    ([pygame.K_b], [pygame.K_a], False),
    ([pygame.K_UP], [pygame.K_UP], True),
])
def test_pressed_keys(snapshot, keys_held, codes, held, expected):
    snapshot["keys_pressed"] = keys_held(*held)
    assert cc.Condition_checker_pressed_keys(codes).confirms() is expected


@pytest.mark.parametrize("keys", [[], {}, [True] * 10])
def test_pressed_keys_missing_entries_are_not_held(snapshot, keys):
    snapshot["keys_pressed"] = keys
    assert cc.Condition_checker_pressed_keys([pygame.K_UP, 2**70, -100]).confirms() is False


def test_pressed_keys_reads_the_latest_sample(snapshot, keys_held):
    checker = cc.Condition_checker_pressed_keys([pygame.K_a])
    snapshot["keys_pressed"] = keys_held(pygame.K_a)
    assert checker.confirms() is True
    snapshot["keys_pressed"] = keys_held()
    assert checker.confirms() is False


def test_pressed_keys_with_a_non_iterable_list_raises(snapshot):
    with pytest.raises(TypeError):
        cc.Condition_checker_pressed_keys(5).confirms()


@pytest.mark.parametrize("values,mask,expected", [
    ([pygame.KMOD_CTRL], pygame.KMOD_RCTRL, True),
    ([pygame.KMOD_LSHIFT], pygame.KMOD_RSHIFT, False),
    ([pygame.KMOD_LALT, pygame.KMOD_LSHIFT | pygame.KMOD_CAPS], pygame.KMOD_CAPS, True),
    ([pygame.KMOD_CTRL, pygame.KMOD_SHIFT], 0, False),
    ([], pygame.KMOD_CTRL, False),
])
def test_modifier_keys(snapshot, values, mask, expected):
    snapshot["modifier_keys_pressed"] = mask
    assert cc.Condition_checker_pressed_control_keys(values).confirms() is expected


def test_modifier_keys_errors_pass_through(snapshot):
    snapshot["modifier_keys_pressed"] = 1
    with pytest.raises(TypeError):
        cc.Condition_checker_pressed_control_keys(["x"]).confirms()


@pytest.mark.parametrize("positions,buttons,expected", [
    ([3], (False, False, False, True, False), True),
    ([5, -1], (True,) * 5, False),
    ([0, 1, 2, 3, 4], [], False),
    ([], (True,) * 5, False),
    ([2, 0], (True, False, False, False, False), True),
])
def test_mouse_buttons(snapshot, positions, buttons, expected):
    snapshot["mouse_buttons_pressed"] = buttons
    assert cc.Condition_checker_mouse_buttons_pressed(positions).confirms() is expected


def test_mouse_buttons_asks_the_length_at_every_position(snapshot):
    class Emptied(list):
        def __getitem__(self, index):  # the first entry read empties the sequence
            value = super().__getitem__(index)
            self.clear()
            return value

    snapshot["mouse_buttons_pressed"] = Emptied([False, True])
    assert cc.Condition_checker_mouse_buttons_pressed([0, 1]).confirms() is False


def test_mouse_buttons_errors_pass_through(snapshot):
    snapshot["mouse_buttons_pressed"] = (True,) * 5
    with pytest.raises(TypeError):
        cc.Condition_checker_mouse_buttons_pressed(["x"]).confirms()


def test_checkers_read_the_snapshot_through_environ_data(monkeypatch):
    monkeypatch.setattr(environ_data, "get_data", lambda: {"mouse_buttons_pressed": [True]})
    monkeypatch.setattr(environ_data, "is_active_pygame_event_set", lambda: True)
    monkeypatch.setattr(environ_data, "get_active_pygame_event", lambda: KEYDOWN_A)
    assert cc.Condition_checker_mouse_buttons_pressed([0]).confirms() is True
    assert cc.Condition_checker_pygame_event({"key": pygame.K_a}).confirms() is True


def test_abstract_confirms_under_O(python_run):
    code = ("import velk_engine; from velk_engine import condition_checker as cc; "
            "print(cc.Condition_checker().confirms())")
    done = python_run(code, "-O")
    assert done.stdout.strip() == "False", done.stderr
