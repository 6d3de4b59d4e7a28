import inspect

import pytest

from velk_engine import message_broker as mb
from velk_engine.event import Event


def event(typeid, **data):
    return Event(typeid, data)


@pytest.fixture
def broker():
    return mb.Message_broker()


@pytest.fixture
def calls():
    return []


def noop():
    pass


def recorder(calls, tag):
    return lambda: calls.append(tag)


# ---- subscriptions ----


def test_subscribing_the_same_object_twice_keeps_one_entry(broker, calls):
    s = mb.Subscriber(1, recorder(calls, "a"))
    broker.subscribe(s)
    broker.subscribe(s)
    broker.notify(event(1))
    assert broker._subscribers == [s]
    assert calls == ["a"]


def test_distinct_subscribers_of_one_callable_run_in_subscription_order(broker, calls):
    f = recorder(calls, "f")
    first, second = mb.Subscriber(1, f), mb.Subscriber(1, f)
    broker.subscribe(first)
    broker.subscribe(second)
    broker.notify(event(1))
    assert broker._subscribers == [first, second]
    assert calls == ["f", "f"]


def test_notify_reaches_only_the_subscribers_of_the_event_type(broker, calls):
    for tag, typeid in (("one", 1), ("two", 2), ("one again", 1)):
        broker.subscribe(mb.Subscriber(typeid, recorder(calls, tag)))
    broker.notify(event(1))
    assert calls == ["one", "one again"]
    broker.notify(event(7))
    assert calls == ["one", "one again"]


def test_ubsubscribe_removes_that_object_and_replaces_the_list(broker):
    a, b = mb.Subscriber(1, noop), mb.Subscriber(1, noop)
    broker.subscribe(a)
    broker.subscribe(b)
    old = broker._subscribers
    broker.ubsubscribe(a)
    assert broker._subscribers == [b] and broker._subscribers is not old
    broker.ubsubscribe(mb.Subscriber(1, noop))
    assert broker._subscribers == [b]


def test_ubsubscribe_by_event_type_id_keeps_the_order_of_the_rest(broker):
    subs = [mb.Subscriber(i, noop) for i in (1, 2, 1, 3, 2)]
    for s in subs:
        broker.subscribe(s)
    broker.ubsubscribe_by_event_type_id(2)
    assert broker._subscribers == [subs[0], subs[2], subs[3]]
    broker.ubsubscribe_by_event_type_id(99)
    assert broker._subscribers == [subs[0], subs[2], subs[3]]


def test_any_object_with_the_two_members_serves_as_subscriber(broker):
    class Duck:
        event_type_id = 4
        seen = []

        def process_event(self, e):
            self.seen.append(e)

    duck = Duck()
    broker.subscribe(duck)
    e = event(4)
    broker.notify(e)
    assert duck.seen == [e]


# ---- what a callback receives ----


def test_callback_without_parameters_is_called_without_arguments(broker, calls):
    broker.subscribe(mb.Subscriber(3, lambda: calls.append("called")))
    broker.notify(event(3, pos_x=1))
    assert calls == ["called"]


def test_parameters_receive_event_attributes_in_declaration_order(broker):
    got = []

    def callback(pos_y, type, pos_x, key=5):
        got.append((pos_y, type, pos_x, key))

    broker.subscribe(mb.Subscriber(6, callback))
    broker.notify(event(6, pos_x=10, pos_y=20))
    assert got == [(20, 6, 10, "NOT_DEFINED")]


def test_only_positional_parameter_names_are_passed(broker):
    seen = []

    def callback(pos_x, *args, flag=True, **kwargs):
        seen.append((pos_x, args, flag, kwargs))

    broker.subscribe(mb.Subscriber(1, callback))
    broker.notify(event(1, pos_x=3, flag=False, other=1))
    assert seen == [(3, (), True, {})]


def test_orig_func_gives_the_names_and_func_is_called(broker):
    got = []

    def names_from(pos, keys):
        pass

    broker.subscribe(mb.Subscriber(1, lambda **kw: got.append(kw), names_from))
    broker.notify(event(1, pos=(1, 2)))
    assert got == [{"pos": (1, 2), "keys": "NOT_DEFINED"}]


class Handler:
    def __init__(self):
        self.seen = []

    def on_event(self, pos_x, type):
        self.seen.append((pos_x, type))

    @classmethod
    def on_class(cls, pos_x):
        cls.last = pos_x


class Pointer:
    def __init__(self):
        self.seen = []

    def __call__(self, pos, button):
        self.seen.append((pos, button))


class StaticPointer:
    seen = []

    @staticmethod
    def __call__(pos, button):
        StaticPointer.seen.append((pos, button))


def bound_method(as_orig_func):
    h = Handler()
    return h.on_event, h.on_event if as_orig_func else None, lambda: h.seen == [(9, 2)]


def engine_bound_method():
    import pygame
    from velk_engine.sprite import Sprite_image

    s = Sprite_image(pygame.Surface((8, 8)), 10, 10)
    return s.move_sprite_by, None, lambda: s.rect.topleft == (13, 14)


def callable_object(as_orig_func):
    p = Pointer()
    return (lambda **kw: p(**kw)) if as_orig_func else p, p if as_orig_func else None, lambda: p.seen == [((5, 6), 1)]


def static_call():
    StaticPointer.seen.clear()
    return StaticPointer(), None, lambda: StaticPointer.seen == [((5, 6), 1)]


# A receiver that the call binds itself is not asked for; every other name is.
# kind: (make() -> (func, orig_func, whether the event had its effect), the names asked for)
SUBSCRIBER_KINDS = {
    "python bound method": (lambda: bound_method(False), ["pos_x", "type"]),
    "bound method as orig_func": (lambda: bound_method(True), ["pos_x", "type"]),
    "engine bound method": (engine_bound_method, ["dx", "dy"]),
    "callable object": (lambda: callable_object(False), ["pos", "button"]),
    "callable object as orig_func": (lambda: callable_object(True), ["pos", "button"]),
    "static __call__": (static_call, ["pos", "button"]),
}


@pytest.mark.parametrize("kind", SUBSCRIBER_KINDS)
def test_a_subscriber_asks_for_the_parameters_without_the_receiver_its_call_binds(broker, display, kind):
    make, names = SUBSCRIBER_KINDS[kind]
    func, orig_func, changed = make()
    s = mb.Subscriber(2, func, orig_func)
    assert s.func_arglist == names
    broker.subscribe(s)
    broker.notify(event(2, pos_x=9, dx=3, dy=4, pos=(5, 6), button=1))
    assert changed()


def test_a_bound_classmethod_leaves_out_the_class(broker):
    broker.subscribe(mb.Subscriber(2, Handler.on_class))
    broker.notify(event(2, pos_x=4))
    assert Handler.last == 4


def test_argument_names_are_computed_once_per_subscriber(monkeypatch, broker):
    specs = []
    real = inspect.getfullargspec
    monkeypatch.setattr(inspect, "getfullargspec", lambda f: specs.append(f) or real(f))
    seen = []
    s = mb.Subscriber(1, lambda pos_x: None)
    s.func = lambda **kw: seen.append(kw)
    broker.subscribe(s)
    broker.notify(event(1, pos_x=1))
    broker.notify(event(1, pos_x=2))
    assert len(specs) == 1
    assert seen == [{"pos_x": 1}, {"pos_x": 2}]


def test_a_callback_that_cannot_take_a_name_by_keyword_fails_with_type_error(broker):
    broker.subscribe(mb.Subscriber(1, lambda pos_x, /: None))
    with pytest.raises(TypeError):
        broker.notify(event(1, pos_x=1))


def test_a_callable_that_inspect_cannot_describe_fails_at_construction():
    with pytest.raises(TypeError):
        mb.Subscriber(1, 42)


# ---- errors ----


def test_a_callback_error_leaves_notify_and_skips_the_rest(broker, calls):
    def boom():
        raise KeyError("boom")

    broker.subscribe(mb.Subscriber(1, boom))
    broker.subscribe(mb.Subscriber(1, recorder(calls, "after")))
    with pytest.raises(KeyError, match="boom"):
        broker.notify(event(1))
    assert calls == []
    assert len(broker._subscribers) == 2


def test_process_event_of_another_type_fails_without_message():
    with pytest.raises(AssertionError) as info:
        mb.Subscriber(1, noop).process_event(event(2))
    assert info.value.args == ()


def test_without_assertions_process_event_delivers_any_event(python_run):
    code = """
from velk_engine import message_broker as mb
from velk_engine.event import Event
seen = []
mb.Subscriber(1, lambda type: seen.append(type)).process_event(Event(2, {}))
print(seen)
"""
    done = python_run(code, "-O")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().endswith("[2]")


# ---- changes made by callbacks during notify ----


def test_a_subscriber_added_during_notify_gets_the_same_event(broker, calls):
    late = mb.Subscriber(1, recorder(calls, "late"))

    def add_late():
        calls.append("first")
        broker.subscribe(late)

    broker.subscribe(mb.Subscriber(1, add_late))
    broker.subscribe(mb.Subscriber(1, recorder(calls, "second")))
    broker.notify(event(1))
    assert calls == ["first", "second", "late"]


def test_an_entry_removed_during_notify_still_gets_the_current_event_only(broker, calls):
    victim = mb.Subscriber(1, recorder(calls, "victim"))
    broker.subscribe(mb.Subscriber(1, lambda: broker.ubsubscribe(victim)))
    broker.subscribe(victim)
    broker.notify(event(1))
    broker.notify(event(1))
    assert calls == ["victim"]


def test_a_subscription_after_a_removal_waits_for_the_next_walk(broker, calls):
    late = mb.Subscriber(1, recorder(calls, "late"))

    def remove_then_add():
        broker.ubsubscribe_by_event_type_id(99)
        broker.subscribe(late)

    broker.subscribe(mb.Subscriber(1, remove_then_add))
    broker.notify(event(1))
    assert calls == []
    broker.notify(event(1))
    assert calls == ["late"]
