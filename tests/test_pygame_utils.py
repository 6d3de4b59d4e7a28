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


# ---- code run by a collection or a release inside the key walk ----
#
# Each script runs under the debug allocator with gc.set_threshold(1): a tracked allocation
# starts a collection, whose callback acts at every collection once the state it needs is there.

GC_HEADER = """
import gc, sys, weakref
import pygame
from velk_engine import pygame_utils
KEEP = []

def collections_run(action):
    def callback(phase, info):
        if phase == "start":
            action()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
"""


def run_gc_script(python_run, monkeypatch, body):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    done = python_run(GC_HEADER + body)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.split()


def test_a_code_dropped_while_its_entry_is_asked_stays_held(python_run, monkeypatch):
    # The code's only holders are the namespace and the engine's list of codes: a collection
    # inside its lookup drops both.
    out = run_gc_script(python_run, monkeypatch, """
class Code:
    pass
class Held:
    def __bool__(self):
        KEEP.append([[] for _ in range(4)])  # tracked allocations: collections run here
        return True
reached = []
class Keys:
    def __getitem__(self, code):
        if code is not probe():
            raise KeyError(code)
        reached.append(1)
        return Held()
pygame.K_ZZ_PROBE = Code()
probe = weakref.ref(pygame.K_ZZ_PROBE)
def drop():
    code = probe()
    if reached and code is not None:
        del pygame.K_ZZ_PROBE
        for holder in gc.get_referrers(code):
            if type(holder) is list:
                holder.clear()
collections_run(drop)
result = pygame_utils.key_list_of_pressed_keys(Keys())
gc.set_threshold(700)
print(len(reached), [type(c).__name__ for c in result], probe() is None)
del result
gc.collect()
print(probe() is None)
""")
    assert out == ["1", "['Code']", "False", "True"]


def test_a_namespace_changed_by_the_release_of_an_old_code_is_walked_again(keys_held):
    class Dropped(int):
        def __del__(self):
            pygame.K_ZZ_AFTER = pygame.K_a  # changes the namespace as the old list of codes goes

    try:
        pygame.K_ZZ_GONE = Dropped(pygame.K_b)
        held = keys_held(pygame.K_a)
        assert pygame_utils.key_list_of_pressed_keys(held) == [pygame.K_a]
        del pygame.K_ZZ_GONE  # the engine's list holds the last reference
        assert pygame_utils.key_list_of_pressed_keys(held) == [pygame.K_a]  # walked before the release
        assert pygame_utils.key_list_of_pressed_keys(held) == [pygame.K_a, pygame.K_a]
    finally:
        vars(pygame).pop("K_ZZ_GONE", None)
        vars(pygame).pop("K_ZZ_AFTER", None)


def test_nothing_held_is_judged_by_the_codes_the_call_walks(python_run, monkeypatch):
    # A collection at the result's allocation runs a call that walks a namespace without the
    # refused code; the outer call still walks the codes it took, and meets the refusal.
    out = run_gc_script(python_run, monkeypatch, """
armed = []
def replace_namespace():
    if armed and hasattr(pygame, "K_ZZ_REFUSED"):
        del pygame.K_ZZ_REFUSED
        pygame_utils.key_list_of_pressed_keys([])
        armed.append("fired")
collections_run(replace_namespace)
gc.set_threshold(1, 10**6, 10**6)  # no full collection, which would empty the 1-tuple free list
keys = [False] * 600
outcomes = set()
for i in range(30):
    pygame.K_ZZ_REFUSED = "x"  # a list refuses a str index
    try:
        pygame_utils.key_list_of_pressed_keys(keys)
    except TypeError:
        pass
    KEEP.append([(j,) for j in range(50)].clear())  # 1-tuples in their free list: vars() makes none
    hold = [[] for _ in range(200)]  # the free list of lists is empty: the result is a tracked allocation
    for _ in range(i):  # varies the collector's count before the call, freeing nothing
        KEEP.append([])
    armed.append(True)  # no list made and freed: the free list of lists stays empty
    try:
        outcomes.add(repr(pygame_utils.key_list_of_pressed_keys(keys)))
    except TypeError:
        outcomes.add("TypeError")
    del hold
    armed.clear()
gc.set_threshold(700)
for outcome in sorted(outcomes):
    print(outcome)
""")
    assert out == ["TypeError"]
