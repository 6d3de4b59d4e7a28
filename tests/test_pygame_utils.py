import pygame
import pytest

from velk_engine import pygame_utils

KMOD_NAMES = ["KMOD_LSHIFT", "KMOD_RSHIFT", "KMOD_SHIFT", "KMOD_LCTRL", "KMOD_RCTRL", "KMOD_CTRL", "KMOD_LALT",
              "KMOD_RALT", "KMOD_ALT", "KMOD_LMETA", "KMOD_RMETA", "KMOD_META", "KMOD_CAPS", "KMOD_NUM", "KMOD_MODE"]


def in_definition_order(codes):
    """The reference: pygame's K_ names in namespace order, kept where the code is held."""
    return [v for k, v in vars(pygame).items() if k.startswith("K_") and v in codes]


def test_kmods_table():
    assert pygame_utils.PYGAME_KMODS == [getattr(pygame, n) for n in KMOD_NAMES]


@pytest.mark.parametrize("codes", [(), (pygame.K_a,), (pygame.K_LSHIFT, pygame.K_a, pygame.K_UP, pygame.K_F12)])
def test_held_keys_follow_pygame_order_of_definition(keys_held, codes):
    held = keys_held(*codes)
    assert pygame_utils.key_list_of_pressed_keys(held) == in_definition_order(codes)
    assert pygame_utils.key_list_of_pressed_keys(keys_held(*reversed(codes))) == in_definition_order(codes)


def test_a_code_named_twice_is_listed_at_both_names(keys_held):
    result = pygame_utils.key_list_of_pressed_keys(keys_held(pygame.K_KP0, pygame.K_a))
    assert result.count(pygame.K_KP0) == 2
    assert result == in_definition_order([pygame.K_KP0, pygame.K_a])


@pytest.mark.parametrize("keys", [[], (), [False] * 600, {}, {pygame.K_UP: False}],
                         ids=["empty list", "empty tuple", "all false", "empty dict", "dict false"])
def test_nothing_held_and_missing_entries_give_an_empty_list(keys):
    assert pygame_utils.key_list_of_pressed_keys(keys) == []


@pytest.mark.parametrize("keys,held", [
    ({pygame.K_UP: True, pygame.K_a: 1}, [pygame.K_UP, pygame.K_a]),  # KeyError for the other codes
    ([0] * pygame.K_a + [1], [pygame.K_a]),  # IndexError for the large codes
], ids=["dict", "short list"])
def test_lookups_go_by_key_code(keys, held):
    assert pygame_utils.key_list_of_pressed_keys(keys) == in_definition_order(held)


class Exploding:
    def __getitem__(self, code):
        raise RuntimeError("lookup")


@pytest.mark.parametrize("keys,error", [(None, TypeError), (5, TypeError), (Exploding(), RuntimeError)])
def test_errors_other_than_a_missing_entry_pass_through(keys, error):
    with pytest.raises(error):
        pygame_utils.key_list_of_pressed_keys(keys)


def test_the_namespace_is_read_as_it_stands(monkeypatch, keys_held):
    held = keys_held(pygame.K_a)
    monkeypatch.setattr(pygame, "K_ZZ_ADDED", pygame.K_a, raising=False)
    assert pygame_utils.key_list_of_pressed_keys(held) == [pygame.K_a, pygame.K_a]
    monkeypatch.setattr(pygame, "K_ZZ_ADDED", pygame.K_b)  # a changed value, same names
    assert pygame_utils.key_list_of_pressed_keys(held) == [pygame.K_a]
    monkeypatch.delattr(pygame, "K_ZZ_ADDED")
    assert pygame_utils.key_list_of_pressed_keys(held) == [pygame.K_a]


def test_nothing_held_still_meets_a_code_that_pygame_refuses(monkeypatch, keys_held):
    monkeypatch.setattr(pygame, "K_ZZ_HUGE", 2**70, raising=False)
    with pytest.raises(OverflowError):
        pygame_utils.key_list_of_pressed_keys(keys_held())


def test_pygame_is_taken_from_the_table_of_loaded_modules(monkeypatch):
    monkeypatch.delitem(__import__("sys").modules, "pygame")
    with pytest.raises(KeyError):
        pygame_utils.key_list_of_pressed_keys([])


@pytest.mark.parametrize("mask,names", [
    (0, []),
    (pygame.KMOD_LSHIFT, ["KMOD_LSHIFT", "KMOD_SHIFT"]),
    (pygame.KMOD_LSHIFT | pygame.KMOD_RSHIFT, ["KMOD_LSHIFT", "KMOD_RSHIFT", "KMOD_SHIFT"]),
    (pygame.KMOD_CAPS, ["KMOD_CAPS"]),
    (pygame.KMOD_RCTRL | pygame.KMOD_NUM, ["KMOD_RCTRL", "KMOD_CTRL", "KMOD_NUM"]),
    (1 << 20, []),
])
def test_modifier_list(mask, names):
    assert pygame_utils.control_key_list_of_pressed_keys(mask) == [getattr(pygame, n) for n in names]


def test_modifier_table_is_read_at_call_time(monkeypatch):
    monkeypatch.setattr(pygame_utils, "PYGAME_KMODS", [4, 6, 8])
    assert pygame_utils.control_key_list_of_pressed_keys(6) == [4, 6]


@pytest.mark.parametrize("pressed,names", [
    ((True, False, True, False, False), ["BUTTON_LEFT", "BUTTON_RIGHT"]),
    ((False, True, False, False, False), ["BUTTON_MIDDLE"]),
    ((False, False, False, True, True), []),
    ((), []),
    ([], []),
    ((True,), ["BUTTON_LEFT"]),
    ([0, 1], ["BUTTON_MIDDLE"]),
])
def test_mouse_button_list(pressed, names):
    assert pygame_utils.mouse_button_list_of_pressed_buttons(pressed) == [getattr(pygame, n) for n in names]


class Emptied(list):
    """A button sequence that its first entry read empties."""

    def __getitem__(self, index):
        value = super().__getitem__(index)
        self.clear()
        return value


def test_mouse_button_list_asks_the_length_at_every_position():
    assert pygame_utils.mouse_button_list_of_pressed_buttons(Emptied([True, True, True])) == [pygame.BUTTON_LEFT]


@pytest.mark.parametrize("function", [pygame_utils.control_key_list_of_pressed_keys,
                                      pygame_utils.mouse_button_list_of_pressed_buttons])
def test_converter_errors_pass_through(function):
    with pytest.raises(TypeError):
        function(None)
