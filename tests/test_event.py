import pygame
import pytest

from velk_engine import condition_checker as cc
from velk_engine import environ_data
from velk_engine import event as ev


class Always(cc.Condition_checker):
    def __init__(self, log=None, answer=True):
        self.log, self.answer = log, answer

    def confirms(self):
        if self.log is not None:
            self.log.append(self)
        return self.answer


class Confirming(ev.ConditionalEventType):
    """An event type that holds whatever its conditions say."""

    def confirms(self):
        return True


class DerivedPygameChecker(cc.Condition_checker_pygame_event):
    pass


@pytest.fixture
def active(held_input):
    """Makes a pygame event the active one; held_input restores the snapshot afterwards."""
    return environ_data.set_active_pygame_event


# ---- Event ----


def test_event_carries_type_then_the_data_in_order():
    e = ev.Event(3, {"b": 1, "a": [2]})
    assert list(vars(e).items()) == [("type", 3), ("b", 1), ("a", [2])]


def test_event_data_may_replace_the_type():
    assert ev.Event(3, {"type": 9}).type == 9


def test_event_data_key_that_is_no_name_fails_with_type_error():
    with pytest.raises(TypeError):
        ev.Event(1, {5: "x"})


# ---- EventType ----


def test_event_types_draw_consecutive_ids_and_are_conditions():
    first, second = ev.EventType(), ev.EventType()
    assert second.id == first.id + 1
    assert isinstance(first, cc.Condition_checker)


@pytest.mark.parametrize(
    "method,message",
    [
        ("confirms", "Method confirms() of class EventType is abstract and must be overriden"),
        ("make_event", "Method make_event() of class EventType is abstract and must be overriden"),
    ],
)
def test_event_type_operations_are_abstract(method, message):
    with pytest.raises(AssertionError) as info:
        getattr(ev.EventType(), method)()
    assert info.value.args == (message,)


def test_without_assertions_in_a_fresh_process(python_run):
    code = """
from velk_engine import event as ev
from velk_engine import condition_checker as cc
class Never(cc.Condition_checker):
    def confirms(self):
        return False
first, second = ev.EventType(), ev.EventType()
print(first.id, second.id, first.confirms(), first.make_event())
made = ev.ConditionalEventType([Never()]).make_event()
print(type(made).__name__, made.type)
"""
    done = python_run(code, "-O")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[-3:-1] == ["0 1 False None", "Event 2"]


# ---- ConditionalEventType ----


def test_conditions_are_kept_in_a_list_of_the_type_s_own():
    checkers = (Always(), Always())
    t = ev.ConditionalEventType(c for c in checkers)
    assert type(t._checkers) is list and t._checkers == list(checkers)


def test_non_iterable_conditions_fail_after_the_id_was_drawn():
    before = ev.EventType().id
    with pytest.raises(TypeError):
        ev.ConditionalEventType(5)
    assert ev.EventType().id == before + 2


@pytest.mark.parametrize(
    "answers,result,asked",
    [([], True, 0), ([1, "yes"], True, 2), ([True, 0, True], False, 2), ([[], True], False, 1)],
)
def test_confirms_holds_when_all_hold_and_stops_at_the_first_false(answers, result, asked):
    log = []
    t = ev.ConditionalEventType([Always(log, a) for a in answers])
    assert t.confirms() is result
    assert len(log) == asked


def test_a_condition_error_passes_through_confirms():
    class Broken(cc.Condition_checker):
        def confirms(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        ev.ConditionalEventType([Broken()]).confirms()


def test_event_from_the_snapshot_has_exactly_the_input_items(held_input):
    held_input(keys=[pygame.K_a], mods=pygame.KMOD_LSHIFT, buttons=[0, 2, 4], pos=(5, 7))
    environ_data.update_data()
    t = ev.ConditionalEventType([])
    e = t.make_event()
    assert list(vars(e).items()) == [
        ("type", t.id),
        ("keys", [pygame.K_a]),
        ("control_keys", [pygame.KMOD_LSHIFT, pygame.KMOD_SHIFT]),
        ("mouse_buttons", [pygame.BUTTON_LEFT, pygame.BUTTON_RIGHT]),
        ("pos", (5, 7)),
        ("pos_x", 5),
        ("pos_y", 7),
    ]


BASE_KEYS = ["type", "keys", "control_keys", "mouse_buttons", "pos"]
CLICK = pygame.event.Event(pygame.MOUSEBUTTONDOWN, pos=(30, 40), button=3, touch=False)


@pytest.mark.parametrize(
    "checkers,pygame_event,copied",
    [
        ([cc.Condition_checker_pygame_event({})], CLICK, True),
        ([Always(), cc.Condition_checker_pygame_event({}), cc.Condition_checker_pygame_event({})], CLICK, True),
        ([DerivedPygameChecker({})], CLICK, False),
        ([Always()], CLICK, False),
        ([cc.Condition_checker_pygame_event({})], None, False),
    ],
    ids=["one", "two", "derived-class", "no-filter", "no-active-event"],
)
def test_the_active_pygame_event_is_copied_only_for_a_pygame_event_checker(active, checkers, pygame_event, copied):
    active(pygame_event)
    e = Confirming(checkers).make_event()
    if copied:
        assert list(vars(e)) == BASE_KEYS + ["button", "touch", "pos_x", "pos_y"]
        assert (e.pos, e.pos_x, e.pos_y, e.button) == ((30, 40), 30, 40, 3)
    else:
        assert list(vars(e)) == BASE_KEYS + ["pos_x", "pos_y"]
        assert (e.pos, e.pos_x, e.pos_y) == ((0, 0), 0, 0)


def test_make_event_asks_confirms_through_the_object(held_input):
    class Never(ev.ConditionalEventType):
        def confirms(self):
            return False

    with pytest.raises(AssertionError) as info:
        Never([]).make_event()
    assert info.value.args == ("EventType must confirm to generate event",)
    with pytest.raises(AssertionError):
        ev.ConditionalEventType([Always(answer=False)]).make_event()
    assert Confirming([Always(answer=False)]).make_event().pos == (0, 0)
