import ctypes
import gc
import operator
import os
import subprocess
import sys
import weakref
from unittest import mock

import pygame
import pytest

from velk_engine import condition_checker as cc
from velk_engine import environ_data, event, event_generator, event_id_pool, timer
from velk_engine.message_broker import Message_broker, Subscriber

LONG = 10**6  # a delay whose real ticks never come during a test
REAL_SET_TIMER = pygame.time.set_timer


@pytest.fixture
def gen(held_input, set_timer):
    pygame.display.init()
    pygame.event.clear()
    g = event_generator.Event_generator(Message_broker())
    yield g
    for event_type_id in list(g._event_types):
        g.stop_event_notification(event_type_id)
    pygame.event.clear()


def listen(gen, event_type_id, log=None, tag=None):
    """Subscribes a callback that logs the `key` of every event of the id, or (tag, type, key)."""
    log = [] if log is None else log

    def callback(type, key):
        log.append((tag, type, key) if tag else key)

    gen.message_broker.subscribe(Subscriber(event_type_id, callback))
    return log


def post(*events):
    for e in events:
        pygame.event.post(e if isinstance(e, pygame.event.EventType) else pygame.event.Event(e))


def key_down(key):
    return pygame.event.Event(pygame.KEYDOWN, key=key, mod=0, unicode="", scancode=0)


def timer_id(gen, event_type_id):
    """The pygame event id of the timer that the notification holds."""
    (held,) = [c for c in gen._event_types[event_type_id]._checkers if isinstance(c, timer.Timer)]
    return held.get_pygame_event_id()


# ---- module and registration ----


def test_six_event_types_are_dispatched():
    assert event_generator.PYGAME_EVENT_TYPES_TO_PROCESS == [
        pygame.KEYDOWN,
        pygame.KEYUP,
        pygame.MOUSEMOTION,
        pygame.MOUSEBUTTONDOWN,
        pygame.MOUSEBUTTONUP,
        pygame.QUIT,
    ]


def test_each_argument_makes_its_condition_in_order(gen):
    keys = (pygame.K_a, pygame.K_b)
    i = gen.start_event_notification(LONG, 0, False, [("key", 1)], keys, [pygame.KMOD_CTRL], [0])
    checkers = gen._event_types[i]._checkers
    assert [type(c) for c in checkers] == [
        cc.Condition_checker_pygame_event,
        timer.Timer,
        cc.Condition_checker_pressed_keys,
        cc.Condition_checker_pressed_control_keys,
        cc.Condition_checker_mouse_buttons_pressed,
    ]
    assert checkers[0]._filter == {"key": 1}
    assert checkers[2]._pressed_keys_filter == list(keys)
    assert list(gen._timers.values()) == [checkers[1]]


def test_notifications_are_registered_in_order_under_their_ids(gen):
    ids = [gen.start_event_notification() for _ in range(3)]
    assert ids == [ids[0], ids[0] + 1, ids[0] + 2]
    assert list(gen._event_types) == ids
    assert gen._event_types[ids[0]]._checkers == []


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"event_filter": 5}, TypeError),
        ({"event_filter": ["ab", "c"]}, ValueError),
        ({"key_codes": 5}, TypeError),
        ({"mouse_buttons": None, "control_keys": 1.5}, TypeError),
        ({"delay": 0}, AssertionError),
        ({"delay": 10, "count": -1}, AssertionError),
    ],
)
def test_bad_arguments_register_nothing(gen, kwargs, error):
    with pytest.raises(error):
        gen.start_event_notification(**kwargs)
    assert gen._event_types == {} and gen._timers == {}


def test_a_delay_that_pygame_rejects_passes_through(gen, monkeypatch):
    monkeypatch.setattr(pygame.time, "set_timer", REAL_SET_TIMER)
    with pytest.raises(TypeError):
        gen.start_event_notification(delay=0.5)
    assert gen._event_types == {}


class Unreadable:
    def __iter__(self):
        raise KeyError("unreadable")


def no_timer(gen):
    return None


def shared_timer(gen):
    """A running timer of the failing calls' delay, which a call without count or force_new shares."""
    return gen.start_event_notification(delay=100)


def finished_timers(gen):
    """Two finished timers left in the map under the ids that the pool hands out next, in order."""
    gen.start_event_notification(delay=LONG, count=1)
    gen.start_event_notification(delay=LONG, count=1)
    for t in list(gen._timers.values()):
        t.finish()


FAILED_STARTS = [
    (dict(delay=0.5), TypeError),  # pygame refuses the delay
    (dict(delay=2**40), OverflowError),
    (dict(delay=100, key_codes=5), TypeError),  # a condition after the timer fails
    (dict(delay=100, count=3, key_codes=5), TypeError),
    (dict(delay=100, force_new=True, mouse_buttons=3), TypeError),
    (dict(delay=100, control_keys=object()), TypeError),
    (dict(delay=100, key_codes=Unreadable()), KeyError),
]


@pytest.mark.parametrize("before", [no_timer, shared_timer, finished_timers])
@pytest.mark.parametrize("kwargs,error", FAILED_STARTS)
def test_a_failed_start_leaves_the_generator_pool_and_pygame_timers_as_they_were(gen, monkeypatch, before, kwargs,
                                                                                   error):
    calls = []
    monkeypatch.setattr(pygame.time, "set_timer", lambda *args: (REAL_SET_TIMER(*args), calls.append(args)))
    pool = event_id_pool.Event_id_pool.get_pygame_pool()
    held = before(gen)
    timers, types = list(gen._timers.items()), dict(gen._event_types)
    free, busy = list(pool._free_ids), list(pool._busy_ids)
    done = len(calls)
    with pytest.raises(error):
        gen.start_event_notification(**kwargs)
    assert list(gen._timers.items()) == timers and gen._event_types == types
    # the same ids come next: those given back before, then the counter's; the one it counted went back
    assert pool._busy_ids == busy and pool._free_ids[: len(free)] == free
    counted = pool._free_ids[len(free):]
    assert len(counted) <= 1 and all(c > max(free + busy, default=0) for c in counted)
    last_delay = dict(calls[done:])  # every pygame timer that the call started, it stopped
    assert all(delay == 0 for delay in last_delay.values())
    if held is not None:  # the shared timer runs on, and its notification still gets its ticks
        assert timer_id(gen, held) not in last_delay
        log = listen(gen, held)
        post(timer_id(gen, held))
        gen.process_events()
        assert log == ["NOT_DEFINED"]


def test_a_duplicate_id_fails_and_keeps_the_registry(gen):
    first = gen.start_event_notification()
    event_id_pool.Event_id_pool.get_usual_pool().free_id(first)
    with pytest.raises(AssertionError, match="Id of EventType must be unique!"):
        gen.start_event_notification(key_codes=[1])
    assert gen._event_types[first]._checkers == []


def test_in_a_fresh_interpreter_without_assertions(python_run):
    code = """
import pygame
from velk_engine import event_generator, event_id_pool
from velk_engine.message_broker import Message_broker
print(pygame.get_init())
g = event_generator.Event_generator(Message_broker())
first = g.start_event_notification()
event_id_pool.Event_id_pool.get_usual_pool().free_id(first)
g.start_event_notification(key_codes=[1])
print(first, len(g._event_types), len(g._event_types[first]._checkers))
"""
    done = python_run(code, "-O")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[-3:-1] == ["True", "0 1 1"]


# ---- timers ----


def test_unlimited_timers_of_one_delay_are_shared(gen, set_timer):
    a = gen.start_event_notification(delay=500)
    b = gen.start_event_notification(delay=500.0)
    assert timer_id(gen, a) == timer_id(gen, b) and len(gen._timers) == 1
    assert set_timer == [(timer_id(gen, a), 500)]


@pytest.mark.parametrize("kwargs", [{"count": 3}, {"force_new": True}, {"delay": 600}])
def test_a_limit_force_new_or_another_delay_get_a_timer_of_their_own(gen, kwargs):
    a = gen.start_event_notification(delay=500)
    b = gen.start_event_notification(**{"delay": 500, **kwargs})
    assert timer_id(gen, a) != timer_id(gen, b)


def test_a_force_new_timer_is_shared_later_and_a_paused_one_is_not(gen):
    a = gen.start_event_notification(delay=500, force_new=True)
    b = gen.start_event_notification(delay=500)
    assert timer_id(gen, a) == timer_id(gen, b)
    gen._timers[timer_id(gen, a)].pause()
    c = gen.start_event_notification(delay=500)
    assert timer_id(gen, c) != timer_id(gen, a)


def test_a_limited_timer_is_never_shared(gen):
    a = gen.start_event_notification(delay=500, count=2)
    b = gen.start_event_notification(delay=500, count=2)
    assert timer_id(gen, a) != timer_id(gen, b)


def test_a_shared_timer_lives_until_its_last_holder_stops(gen, set_timer):
    a = gen.start_event_notification(delay=500)
    b = gen.start_event_notification(delay=500, key_codes=[1])
    tid = timer_id(gen, a)
    gen.stop_event_notification(a)
    assert gen._timers[tid].get_state() == timer.TIMER_STATE_ACTIVE
    gen.stop_event_notification(b)
    assert gen._timers == {} and gen._event_types == {}
    assert set_timer[-1] == (tid, 0)
    assert event_id_pool.Event_id_pool.get_pygame_pool()._free_ids[-1] == tid


def test_stopping_an_unknown_id_cleans_timers_and_raises_nothing(gen):
    tid = gen._get_timer(500, 0, False).get_pygame_event_id()  # held by no event type
    kept = gen.start_event_notification()
    before = gen._event_types
    gen.stop_event_notification(12345)
    gen.stop_event_notification(12345)
    assert tid not in gen._timers and list(gen._event_types) == [kept]
    assert gen._event_types is not before  # replaced, never edited in place


def test_ticks_fire_the_timer_notifications_in_registration_order(gen):
    log = []
    a = gen.start_event_notification(delay=500)
    b = gen.start_event_notification(delay=500)
    listen(gen, b, log, "b")
    listen(gen, a, log, "a")
    post(timer_id(gen, a))
    gen.process_events()
    assert log == [("a", a, "NOT_DEFINED"), ("b", b, "NOT_DEFINED")]
    gen.process_events()
    assert len(log) == 2


def test_a_counted_timer_fires_on_its_first_ticks_only_then_finishes(gen, set_timer):
    n = gen.start_event_notification(delay=500, count=3)
    log = listen(gen, n)
    tid = timer_id(gen, n)
    post(*[tid] * 5)
    gen.process_events()
    assert len(log) == 3
    assert gen._timers[tid].get_state() == timer.TIMER_STATE_FINISHED
    assert set_timer == [(tid, 500), (tid, 0)]
    assert tid in event_id_pool.Event_id_pool.get_pygame_pool()._free_ids


def test_a_tick_of_a_dropped_timer_is_still_processed(gen):
    tid = gen._get_timer(500, 0, False).get_pygame_event_id()
    gen.stop_event_notification(-1)
    assert tid not in gen._timers
    log = listen(gen, gen.start_event_notification())
    post(tid)
    gen.process_events()
    assert len(log) == 2


# ---- which timers a clean keeps: the collector's answer ----

_asks = []  # counts gc.get_referrers calls while a test holds `asks`


def _note_ask(event, args):
    if event == "gc.get_referrers" and _asks:
        _asks[-1] += 1


sys.addaudithook(_note_ask)


@pytest.fixture
def asks():
    """asks() runs a call and gives how often it asked the collector for referrers."""

    def counted(call):
        _asks.append(0)
        try:
            call()
        finally:
            count = _asks.pop()
        return count

    return counted


@pytest.fixture
def frozen():
    """freeze() moves every tracked object out of the collector's walk until the test ends."""
    yield gc.freeze
    gc.unfreeze()


def collector_keeps(gen):
    """The keys whose timers gc.get_referrers shows held by more than the map and the walked copy."""
    walked = dict(gen._timers)
    return {key for key in walked if len(gc.get_referrers(walked[key])) > 2}


def timer_only(gen):
    return gen._get_timer(LONG, 0, True)


def suspended_local(t):
    def holding():
        held = t  # noqa: F841
        yield

    running = holding()
    next(running)
    return running


def registered(gen):
    gen.start_event_notification(delay=LONG)


def untracked_conditions(gen):
    registered(gen)
    (event_type,) = gen._event_types.values()
    ctypes.pythonapi.PyObject_GC_UnTrack(ctypes.py_object(event_type._checkers))


HOLDERS = {
    # what holds the only timer: whether the clean keeps it, and whether the collector is asked
    "a registered type's conditions": (registered, True, False),
    "two registered types": (lambda gen: registered(gen) or registered(gen), True, False),
    "a registered type and a list": (lambda gen: registered(gen) or list(gen._timers.values()), True, False),
    "a stopped type still held": (lambda gen: gen._event_types.pop(gen.start_event_notification(delay=LONG)),
                                  True, True),
    "a list of the program": (lambda gen: [timer_only(gen)], True, True),
    "a suspended generator's local": (lambda gen: suspended_local(timer_only(gen)), True, True),
    "a registered type's untracked conditions": (untracked_conditions, False, True),
    "nothing": (lambda gen: timer_only(gen) and None, False, False),
    "a local of the running caller": (timer_only, False, True),  # a running frame is no container
}


@pytest.mark.parametrize("hold,kept,asked", HOLDERS.values(), ids=HOLDERS.keys())
def test_a_timer_stays_exactly_while_the_collector_finds_it_held(gen, asks, hold, kept, asked):
    holder = hold(gen)
    (key,) = gen._timers
    expected = collector_keeps(gen)
    assert asks(gen._clean_timers) == asked
    assert set(gen._timers) == expected == ({key} if kept else set())
    del holder
    gen._event_types = {}
    gen._clean_timers()


@pytest.mark.parametrize("hold,kept", [(registered, True), (lambda gen: [timer_only(gen)], False)],
                         ids=["registered", "listed"])
def test_frozen_holders_count_only_as_a_registered_types_conditions(gen, asks, frozen, hold, kept):
    # The collector's count misses what gc.freeze() moved out of its walk: it would finish the
    # timers of live notifications.
    holder = hold(gen)  # noqa: F841
    frozen()
    assert collector_keeps(gen) == set()
    assert asks(gen._clean_timers) == (not kept)
    assert len(gen._timers) == kept


def test_an_untracked_map_and_copy_are_no_referrers(gen):
    untracked = int("9" * 30)
    gen._event_types[-1] = event.ConditionalEventType([untracked])
    gen._timers = {1: untracked}
    assert collector_keeps(gen) == set()
    with pytest.raises(AttributeError, match="finish"):
        gen._clean_timers()
    assert gen._timers == {}


def test_an_entry_put_in_place_during_the_walk_lacks_the_copy_as_referrer(gen):
    registered(gen)
    (key,) = gen._timers
    (held,) = gen._event_types.values()

    class Swapper:
        def finish(self):
            gen._timers[key] = timer.Timer(LONG, 0, True)
            held._checkers += [gen._timers[key]] * 2  # counted more than once, a referrer once

    gen._timers = {-1: Swapper(), **gen._timers}
    gen._clean_timers()
    assert gen._timers == {} and held._checkers[-1].get_state() == timer.TIMER_STATE_FINISHED


def test_a_clean_runs_no_code_of_the_event_types(gen):
    reads = []

    class Watched(event.ConditionalEventType):
        _checkers = property(lambda self: reads.append(1) or self.__dict__["checkers"],
                             lambda self, value: self.__dict__.update(checkers=value))

    registered(gen)
    ((n, plain),) = gen._event_types.items()
    gen._event_types[n] = Watched(plain._checkers)
    del plain
    expected = collector_keeps(gen)
    gen._clean_timers()
    assert reads == [] and set(gen._timers) == expected != set()


def test_a_weak_map_is_no_referrer(gen):
    registered(gen)
    (t,) = gen._timers.values()
    gen._timers = weakref.WeakValueDictionary(gen._timers)
    assert collector_keeps(gen) == set()
    gen._clean_timers()
    assert len(gen._timers) == 0 and t.get_state() == timer.TIMER_STATE_FINISHED


class Closer:
    """Cleans its generator's timers when finalized, reporting what the collector answered then."""

    def __del__(self):
        self.seen.append(collector_keeps(self.gen))
        self.gen._clean_timers()
        self.seen.append(set(self.gen._timers))


def closing_cycle(seen):
    gen = event_generator.Event_generator(Message_broker())
    registered(gen)
    gen.closer = Closer()
    gen.closer.gen, gen.closer.seen = gen, seen


@pytest.mark.parametrize("callbacks_cleared", [False, True])
def test_a_clean_while_the_collector_frees_the_generator_drops_its_timers(set_timer, callbacks_cleared):
    # The registry is being freed: the collector's walk no longer reaches its condition lists.
    seen, callbacks = [], gc.callbacks[:]
    closing_cycle(seen)
    if callbacks_cleared:
        gc.callbacks.clear()
    try:
        gc.collect()
    finally:
        gc.callbacks[:] = callbacks
    assert seen == [set(), set()]
    assert set_timer[-1][1] == 0


@pytest.mark.parametrize("answer,kept", [(lambda real, t: real(t), 1), (lambda real, t: [0, 0, 0], 2)],
                         ids=["the collector's", "its own"])
def test_a_replaced_get_referrers_is_asked_for_every_timer(gen, monkeypatch, answer, kept):
    registered(gen)
    timer_only(gen)
    asked, real = [], gc.get_referrers
    monkeypatch.setattr(gc, "get_referrers", lambda t: asked.append(t.get_pygame_event_id()) or answer(real, t))
    keys = list(gen._timers)
    gen._clean_timers()
    assert asked == keys and list(gen._timers) == keys[:kept]


# ---- the frame pass ----


def test_only_dispatched_types_and_pool_ids_are_processed(gen, monkeypatch):
    updates = []
    real_update = environ_data.update_data
    monkeypatch.setattr(environ_data, "update_data", lambda: updates.append(1) or real_update())
    log = listen(gen, gen.start_event_notification(event_filter={}))
    post(pygame.USEREVENT, pygame.MOUSEWHEEL, pygame.WINDOWFOCUSGAINED, key_down(pygame.K_x), pygame.QUIT)
    gen.process_events()
    assert log == [pygame.K_x, "NOT_DEFINED"]
    assert len(updates) == 2


def test_the_dispatched_types_list_is_read_at_every_test(gen, monkeypatch):
    monkeypatch.setattr(event_generator, "PYGAME_EVENT_TYPES_TO_PROCESS", [pygame.MOUSEWHEEL])
    log = listen(gen, gen.start_event_notification())
    post(pygame.MOUSEWHEEL, pygame.KEYDOWN)
    gen.process_events()
    assert len(log) == 2


def test_an_empty_queue_runs_only_the_final_pass(gen):
    log = listen(gen, gen.start_event_notification())
    gen.process_events()
    assert len(log) == 1


def test_without_generating_events_the_queue_is_only_emptied(gen, monkeypatch):
    monkeypatch.setattr(environ_data, "update_data", lambda: pytest.fail("snapshot refreshed"))
    n = gen.start_event_notification(delay=500, count=1)
    log = listen(gen, n)
    post(pygame.KEYDOWN, timer_id(gen, n))
    gen.process_events(generate_events=0)
    assert log == [] and pygame.event.get() == []
    assert gen._timers[timer_id(gen, n)]._real_count == 0


def test_an_event_filter_fires_for_matching_events_and_never_in_the_final_pass(gen):
    n = gen.start_event_notification(event_filter={"type": pygame.KEYDOWN, "key": [pygame.K_a, pygame.K_b]})
    log = listen(gen, n)
    post(key_down(pygame.K_b), key_down(pygame.K_c), pygame.event.Event(pygame.KEYUP, key=pygame.K_a))
    post(pygame.MOUSEMOTION, key_down(pygame.K_a))
    gen.process_events()
    assert log == [pygame.K_b, pygame.K_a]


def test_a_quit_event_is_active_while_it_is_dispatched(gen):
    log = listen(gen, gen.start_event_notification(event_filter={"type": pygame.QUIT}))
    post(pygame.QUIT)
    gen.process_events()
    assert log == ["NOT_DEFINED"]
    assert environ_data.get_active_pygame_event() is None


def test_a_held_key_fires_per_processed_event_and_in_the_final_pass(gen, held_input):
    log = listen(gen, gen.start_event_notification(key_codes=[pygame.K_LEFT]))
    held_input(keys=[pygame.K_LEFT])
    post(*[pygame.MOUSEMOTION] * 10)
    gen.process_events()
    assert len(log) == 11
    held_input()
    gen.process_events()  # the snapshot of the last processed event stands
    assert len(log) == 12
    post(pygame.MOUSEWHEEL)  # passed over: no new snapshot
    gen.process_events()
    assert len(log) == 13
    post(pygame.KEYUP)
    gen.process_events()
    assert len(log) == 13


def test_a_timer_and_a_pygame_event_filter_never_fire_together(gen):
    n = gen.start_event_notification(delay=500, event_filter={})
    log = listen(gen, n)
    post(timer_id(gen, n), pygame.KEYDOWN)
    gen.process_events()
    assert log == []


# ---- changes made by callbacks during a frame ----


def test_a_notification_started_by_a_callback_is_asked_from_the_next_frame(gen):
    log = []
    trigger = gen.start_event_notification(event_filter={"type": pygame.KEYDOWN})

    def start_more():
        listen(gen, gen.start_event_notification(), log)
        gen.start_event_notification(delay=700)

    gen.message_broker.subscribe(Subscriber(trigger, start_more))
    post(pygame.KEYDOWN)
    gen.process_events()
    assert log == [] and len(gen._event_types) == 3 and len(gen._timers) == 1
    gen.process_events()
    assert log == ["NOT_DEFINED"]


def test_a_notification_stopped_by_a_callback_is_asked_until_the_frame_ends(gen, set_timer):
    n = gen.start_event_notification(delay=500)
    tid = timer_id(gen, n)
    log = []

    def stop_myself(type):
        log.append(type)
        gen.stop_event_notification(n)

    gen.message_broker.subscribe(Subscriber(n, stop_myself))
    post(tid, tid)
    gen.process_events()
    assert log == [n, n] and n not in gen._event_types
    assert gen._timers[tid].get_state() == timer.TIMER_STATE_ACTIVE  # the frame still held it
    gen.stop_event_notification(n)
    assert tid not in gen._timers and set_timer[-1] == (tid, 0)


def test_subscriptions_and_the_broker_may_change_during_a_frame(gen):
    log = []
    n = gen.start_event_notification()
    first, second = gen.message_broker, Message_broker()
    second.subscribe(Subscriber(n, lambda: log.append("second broker")))

    def swap():
        first.ubsubscribe_by_event_type_id(n)
        gen.message_broker = second

    listen(gen, n, log, "before")
    first.subscribe(Subscriber(n, swap))
    listen(gen, n, log, "after")  # removed by swap, but still in the walk that removed it
    post(pygame.KEYDOWN)
    gen.process_events()
    assert log == [("before", n, "NOT_DEFINED"), ("after", n, "NOT_DEFINED"), "second broker"]
    assert first._subscribers == []


# ---- a pass that an exception leaves ----


class Boom(Exception):
    pass


def raising_at(call, f=lambda *a: None, error=None):
    """f, except that its call-th call raises `error` (a new Boom by default) instead."""
    calls = []

    def wrapper(*args):
        calls.append(1)
        if len(calls) == call:
            raise error or Boom()
        return f(*args)

    return wrapper


@pytest.fixture
def keys_and_ticks(gen):
    """A notification on key presses and one on a timer, logging what they deliver; returns
    the log, both ids and the timer's event id."""
    log = []
    keys = gen.start_event_notification(event_filter={"type": pygame.KEYDOWN})
    ticks = gen.start_event_notification(delay=LONG)
    gen.message_broker.subscribe(Subscriber(keys, lambda key: log.append(pygame.key.name(key))))
    gen.message_broker.subscribe(Subscriber(ticks, lambda: log.append("tick")))
    return log, keys, ticks, timer_id(gen, ticks)


def frames(gen, n=3):
    for _ in range(n):
        gen.process_events()


def raising_callback(gen, event_type_id, monkeypatch=None):
    gen.message_broker.subscribe(Subscriber(event_type_id, raising_at(1)))


def raising_method(name, call):
    def arm(gen, event_type_id, monkeypatch):
        made = gen._event_types[event_type_id]
        monkeypatch.setattr(made, name, raising_at(call, getattr(made, name)), raising=False)

    return arm


def raising_snapshot(call):
    def arm(gen, event_type_id, monkeypatch):
        monkeypatch.setattr(environ_data, "update_data", raising_at(call, environ_data.update_data))

    return arm


def raising_queue(gen, event_type_id, monkeypatch):
    monkeypatch.setattr(pygame.event, "get", raising_at(1, pygame.event.get))


# Where the exception comes from, while the queue holds a, a tick and b and c is posted after the
# failed call; each queued input is delivered once, except the one whose dispatch raised before
# its delivery.
LEFT_PASSES = {
    "a callback on a key, the key active": (raising_callback, "keys", ["a", "tick", "b", "c"]),
    "a callback on the tick, its timer on": (raising_callback, "ticks", ["a", "tick", "b", "c"]),
    "confirms on the tick": (raising_method("confirms", 2), "ticks", ["a", "b", "c"]),
    "make_event on a key": (raising_method("make_event", 1), "keys", ["tick", "b", "c"]),
    "make_event on the tick": (raising_method("make_event", 1), "ticks", ["a", "b", "c"]),
    "the snapshot of the tick": (raising_snapshot(2), "ticks", ["a", "b", "c"]),
    "pygame's queue": (raising_queue, "ticks", ["a", "tick", "b", "c"]),
}


@pytest.mark.parametrize("arm,on,delivered", LEFT_PASSES.values(), ids=LEFT_PASSES.keys())
def test_after_an_exception_leaves_a_pass_every_event_is_delivered_once(gen, keys_and_ticks, monkeypatch, arm, on,
                                                                        delivered):
    log, keys, ticks, tick = keys_and_ticks
    arm(gen, {"keys": keys, "ticks": ticks}[on], monkeypatch)
    post(key_down(pygame.K_a), tick, key_down(pygame.K_b))
    with pytest.raises(Boom):
        gen.process_events()
    assert environ_data.get_active_pygame_event() is None
    assert not any(t.confirms() for t in gen._timers.values())
    post(key_down(pygame.K_c))
    frames(gen)
    assert log == delivered


def test_the_exception_that_leaves_a_pass_is_the_one_raised(gen):
    error = Boom("the same")
    gen.message_broker.subscribe(Subscriber(gen.start_event_notification(), raising_at(1, error=error)))
    with pytest.raises(Boom) as left:
        gen.process_events()
    assert left.value is error and left.value.__context__ is None


class FalseBoom:
    def __bool__(self):
        raise Boom


def pass_left_b_then_c_queued(gen, keys_and_ticks):
    """A pass that raised on key a, leaving b for the next call, with c queued after it."""
    log, keys, *_ = keys_and_ticks
    raising_callback(gen, keys)
    post(key_down(pygame.K_a), key_down(pygame.K_b))
    with pytest.raises(Boom):
        gen.process_events()
    post(key_down(pygame.K_c))
    return log


# A second call that fails before it walks anything: what the first left and what it took stay.
@pytest.mark.parametrize("second", [
    lambda gen, monkeypatch: raising_queue(gen, None, monkeypatch) or gen.process_events(),
    lambda gen, monkeypatch: gen.process_events(FalseBoom()),
], ids=["pygame's queue", "the flag's truth"])
def test_a_call_that_fails_before_its_walk_keeps_the_events_left(gen, keys_and_ticks, monkeypatch, second):
    log = pass_left_b_then_c_queued(gen, keys_and_ticks)
    with pytest.raises(Boom):
        second(gen, monkeypatch)
    frames(gen)
    assert log == ["a", "b", "c"]


def test_a_call_without_generating_events_drops_the_events_left(gen, keys_and_ticks):
    log = pass_left_b_then_c_queued(gen, keys_and_ticks)
    gen.process_events(False)
    post(key_down(pygame.K_d))
    frames(gen)
    assert log == ["a", "d"]


def test_an_error_of_the_clean_up_is_reported_and_the_first_one_raised(gen, keys_and_ticks, monkeypatch):
    log, _, _, tick = keys_and_ticks
    late = gen.start_event_notification(delay=LONG, force_new=True)
    late_tick = timer_id(gen, late)
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: reported.append(unraisable.exc_value))
    real_set_active = environ_data.set_active_pygame_event
    first, on_clear, on_off = Boom("first"), Boom("clear"), Boom("off")

    def fail_in_clean_up():
        monkeypatch.setattr(environ_data, "set_active_pygame_event", raising_at(1, error=on_clear))
        monkeypatch.setattr(gen._timers[tick], "off", raising_at(1, error=on_off))  # the first timer's
        raise first

    gen.message_broker.subscribe(Subscriber(late, fail_in_clean_up))
    post(late_tick, key_down(pygame.K_b))
    with pytest.raises(Boom) as left:
        gen.process_events()
    assert left.value is first and reported == [on_clear, on_off]
    assert not gen._timers[late_tick].confirms()
    monkeypatch.setattr(environ_data, "set_active_pygame_event", real_set_active)
    frames(gen)
    assert log == ["b"]


# A callback on a calls the pass again, with x and y queued; x may raise there.
NESTED = {
    "ends normally": (None, False, ["a", "x", "y", "b"]),
    "raises, caught by the callback": (pygame.K_x, True, ["a", "x", "b", "y"]),
    "raises through both passes": (pygame.K_x, False, ["a", "x", "b", "y"]),
}


@pytest.mark.parametrize("raise_on,caught,delivered", NESTED.values(), ids=NESTED.keys())
def test_a_pass_called_by_a_callback_delivers_each_event_once(gen, keys_and_ticks, raise_on, caught, delivered):
    log, keys, *_ = keys_and_ticks

    def nested(key):
        if key == raise_on:
            raise Boom
        if key == pygame.K_a:
            post(key_down(pygame.K_x), key_down(pygame.K_y))
            try:
                gen.process_events()
            except Boom:
                if not caught:
                    raise

    gen.message_broker.subscribe(Subscriber(keys, nested))
    post(key_down(pygame.K_a), key_down(pygame.K_b))
    try:
        gen.process_events()
    except Boom:
        assert raise_on and not caught
    assert environ_data.get_active_pygame_event() is None
    frames(gen)
    assert log == delivered


# The walk goes over the list that pygame.event.get returned: a callback may empty it.
EMPTIED_WALK = r'''
import pygame
from velk_engine import event_generator
from velk_engine.message_broker import Message_broker, Subscriber

pygame.init()
gen = event_generator.Event_generator(Message_broker())
n = gen.start_event_notification(event_filter={{"type": pygame.KEYDOWN}})
kept = [pygame.event.Event(pygame.KEYDOWN, key=k) for k in (1, 2, 3)]
pygame.event.get = lambda: kept
seen = []


def empty(key):
    seen.append(key)
    kept.clear()
    if {raises} and key == 1:
        raise KeyError(key)


gen.message_broker.subscribe(Subscriber(n, empty))
try:
    gen.process_events()
except KeyError:
    pass
kept.append(pygame.event.Event(pygame.KEYDOWN, key=4))
gen.process_events()
print(seen)
'''


@pytest.mark.parametrize("raises", [False, True])
def test_a_walked_list_emptied_by_a_callback_ends_the_walk(raises):
    done = run_debug(EMPTIED_WALK.format(raises=raises))
    assert done.stdout.split("\n")[0] == "[1, 4]", done.stderr[-2000:]


# ---- module-level names, read at call time in Python's order ----


def a_frame(gen):
    gen.start_event_notification(delay=LONG, key_codes=[1], event_filter={})
    post(pygame.KEYDOWN)
    gen.process_events()


def stop_all(gen):
    registered(gen)
    timer_only(gen)
    timers = list(gen._timers.values())
    gen.stop_event_notification(-1)
    return timers


NAME_USES = {
    # module name: what runs, and the calls that its replacement's attributes must get
    "pygame": (a_frame, lambda _: {"event.get": [mock.call()]}),
    "condition_checker": (a_frame, lambda _: {"Condition_checker_pygame_event": [mock.call({})],
                                              "Condition_checker_pressed_keys": [mock.call([1])]}),
    "event": (a_frame, lambda _: {"ConditionalEventType": [mock.call(mock.ANY)]}),
    "timer": (a_frame, lambda _: {"Timer": [mock.call(LONG, 0, True)]}),
    # the registration's (the ids a failure would give back), then the frame's
    "event_id_pool": (a_frame, lambda _: {"Event_id_pool.get_pygame_pool": [mock.call(), mock.call()]}),
    "environ_data": (a_frame, lambda _: {
        "update_data": [mock.call()],
        "set_active_pygame_event": [mock.call(pygame.event.Event(pygame.KEYDOWN)), mock.call(None)]}),
    "gc": (stop_all, lambda timers: {"get_referrers": [mock.call(t) for t in timers]}),
}


@pytest.mark.parametrize("name,use,calls", [(n, *v) for n, v in NAME_USES.items()], ids=NAME_USES.keys())
def test_a_patched_module_name_takes_effect(gen, name, use, calls):
    with mock.patch(f"velk_engine.event_generator.{name}", wraps=getattr(event_generator, name)) as replaced:
        result = use(gen)
    for path, expected in calls(result).items():
        assert operator.attrgetter(path)(replaced).call_args_list == expected, path


def test_the_active_state_is_read_after_each_timers_own(gen, monkeypatch):
    a = gen.start_event_notification(delay=500)
    gen._timers[timer_id(gen, a)].pause()
    reads = []

    class Timers:
        Timer = timer.Timer

        @property
        def TIMER_STATE_ACTIVE(self):
            reads.append("constant")
            return timer.TIMER_STATE_PAUSE  # the paused timer now counts as running

    monkeypatch.setattr(timer.Timer, "get_state", lambda t: reads.append("state") or t._state, raising=False)
    monkeypatch.setattr(event_generator, "timer", Timers())
    b = gen.start_event_notification(delay=500)
    assert timer_id(gen, b) == timer_id(gen, a)
    assert reads == ["state", "constant"]


class Recorder:
    """Stands for a module or a class: logs each name read, gives the real value."""

    def __init__(self, real, log):
        self._real, self._log = real, log

    def __getattr__(self, name):
        self._log.append(name)
        return getattr(self._real, name)


class LoggedIterable:
    def __init__(self, items, log):
        self._items, self._log = items, log

    def __iter__(self):
        self._log.append("argument")
        return iter(self._items)


@pytest.mark.parametrize("keyword,checker", [
    ("key_codes", "Condition_checker_pressed_keys"),
    ("control_keys", "Condition_checker_pressed_control_keys"),
    ("mouse_buttons", "Condition_checker_mouse_buttons_pressed"),
])
def test_a_checker_class_is_found_before_its_list_is_made(gen, monkeypatch, keyword, checker):
    log = []
    monkeypatch.setattr(event_generator, "condition_checker", Recorder(cc, log))
    gen.start_event_notification(**{keyword: LoggedIterable([1], log)})
    assert log == [checker, "argument"]


def test_the_filter_class_is_found_before_the_filter_is_copied(gen, monkeypatch):
    log = []

    class Filter:
        def keys(self):
            log.append("argument")
            return ["key"]

        def __getitem__(self, key):
            return 1

    monkeypatch.setattr(event_generator, "condition_checker", Recorder(cc, log))
    gen.start_event_notification(event_filter=Filter())
    assert log == ["Condition_checker_pygame_event", "argument"]


def test_a_new_timer_is_stored_in_the_map_read_before_its_key(gen, monkeypatch):
    log = []

    class Logged(event_generator.Event_generator):
        @property
        def _timers(self):
            log.append("_timers")
            return self.__dict__["_timers"]

        @_timers.setter
        def _timers(self, value):
            self.__dict__["_timers"] = value

    class LoggedTimer(timer.Timer):
        def get_pygame_event_id(self):
            log.append("key")
            return super().get_pygame_event_id()

    monkeypatch.setattr(event_generator, "timer", Recorder(timer, log))
    monkeypatch.setattr(timer, "Timer", LoggedTimer)
    logged = Logged(Message_broker())
    made = logged._get_timer(LONG, 0, True)
    assert log == ["Timer", "_timers", "key"] and logged._timers == {made.get_pygame_event_id(): made}
    made.finish()


# ---- code that runs while timers are cleaned ----
#
# A hook of each kind acts once, at its first run during stop_event_notification and the
# clean that follows: it drops or clears what the engine walks, or raises KeyboardInterrupt.
# The same scene runs on the engine and on the same methods written in Python, whose names
# are read from the engine module's namespace. The process must survive every case under
# the debug allocator, and the engine must raise what Python raises, or nothing.

HOOK_KINDS = [
    "type class dict", "base class dict", "type instance dict", "type property", "type __del__",
    "generator class dict", "generator instance dict", "generator property", "module dict",
    "timer map", "registry map", "timer class dict", "timer __del__",
]
HOOK_ACTIONS = ["drop types", "drop generator", "clear registry", "clear timers", "clear walked", "interrupt"]

HOOK_SCRIPT = r'''
import gc, sys, types, warnings, weakref
import pygame
pygame.time.set_timer = lambda *args: None
from velk_engine import event, event_generator, timer
from velk_engine.message_broker import Message_broker

warnings.simplefilter("ignore")  # non-str keys in class dicts
LONG = 10**6
armed = []


def fire():
    if armed:
        armed.pop()()


class Key:
    """Not a str, with the hash of `name`: a dict lookup of that name runs __eq__."""

    def __init__(self, name):
        self.hash = hash(name)

    def __hash__(self):
        return self.hash

    def __eq__(self, other):
        fire()
        return False


def acting(name):
    """A property over the instance dict that fires when read."""
    def get(self):
        fire()
        return self.__dict__[name]

    def put(self, value):
        self.__dict__[name] = value

    return property(get, put)


def on_del(self):
    fire()


NAMESPACES = {  # kind: the class it changes, and what its namespace gets
    "type property": ("type", {"_checkers": acting("_checkers")}),
    "type __del__": ("type", {"__del__": on_del}),
    "generator property": ("gen", {"_timers": acting("_timers")}),
    "timer __del__": ("timer", {"__del__": on_del}),
}

REFERENCE = """
def stop_event_notification(self, event_type_id):
    event_types = self._event_types
    kept = {}
    for id in event_types:
        if id != event_type_id:
            kept[id] = event_types[id]
    self._event_types = kept
    del event_types, kept  # the old map goes before the timers are counted
    self._clean_timers()

def _clean_timers(self, dict=dict, len=len):  # the engine module's dict has no __builtins__
    walked = dict(self._timers)
    for key in walked:
        held = self._timers[key]
        if len(gc.get_referrers(held)) <= 2:
            del self._timers[key]
            held.finish()
"""
source = {}
exec(REFERENCE, source)
PYTHON = {name: types.FunctionType(f.__code__, vars(event_generator), name, f.__defaults__)
          for name, f in source.items() if isinstance(f, types.FunctionType)}


def new_class(role, base, kind, extra={}):
    changed, namespace = NAMESPACES.get(kind, (None, {}))
    return type(role, (base,), {**(namespace if changed == role else {}), **extra})


def plant(d, name, value=0):
    """Puts a Key of name into dict d where a lookup of name meets it before name's own entry."""
    own = d.pop(name, plant)
    key = Key(name)
    d[key] = value
    if own is not plant:
        d[name] = own
    return d, key


def class_dict(cls):
    return gc.get_referents(cls.__dict__)[0]


class Scene:
    """Types A and B share one timer, C has its own; C is stopped."""

    def __init__(self, kind, python):
        self.Gen = new_class("gen", event_generator.Event_generator, kind, PYTHON if python else {})
        self.Base = type("Base", (event.ConditionalEventType,), {})
        self.Type = new_class("type", self.Base, kind)
        self.Timer = new_class("timer", timer.Timer, kind)
        self.gen = self.Gen(Message_broker())
        self.gen_ref = weakref.ref(self.gen)
        self.timers = []
        shared, own = self.timer(), self.timer()
        self.types = [self.Type([shared]), self.Type([shared]), self.Type([own])]
        for made in self.types:
            self.gen._event_types[made.id] = made
        self.stopped = self.types[-1].id
        self.planted = [plant(d, *entry) for d, entry in self.hooks(kind, shared)]
        del self.types, shared, own
        for cls in (self.Gen, self.Base, self.Type, self.Timer):
            cls.bump = 1  # a new version tag: the next lookups walk the class dicts again
            del cls.bump

    def hooks(self, kind, shared):
        """(dict, (name, value)) for each Key that the kind plants."""
        gen = self.gen
        return {
            "type class dict": lambda: [(class_dict(self.Type), ("_checkers",))],
            "base class dict": lambda: [(class_dict(self.Base), ("_checkers",))],
            "type instance dict": lambda: [(vars(made), ("_checkers",)) for made in self.types],
            "generator class dict": lambda: [(class_dict(self.Gen), (name,)) for name in ("_event_types", "_timers")],
            "generator instance dict": lambda: [(vars(gen), (name,)) for name in ("_event_types", "_timers")],
            "module dict": lambda: [(vars(event_generator), ("gc",))],
            "timer map": lambda: [(gen._timers, (shared.get_pygame_event_id(), self.timer(stored=False)))],
            "registry map": lambda: [(gen._event_types, (self.types[0].id, self.Type([])))],
            "timer class dict": lambda: [(class_dict(self.Timer), ("finish",))],
        }.get(kind, list)()

    def timer(self, stored=True):
        made = self.Timer(LONG, 0, True)
        if stored:
            self.gen._timers[made.get_pygame_event_id()] = made
        self.timers.append(weakref.ref(made))
        return made

    def live_timers(self):
        return [t for t in (ref() for ref in self.timers) if t is not None]

    def undo(self):
        armed.clear()
        for d, key in self.planted:
            d.pop(key, None)
        for t in self.live_timers():
            t.finish()


def clear_walked(scene):
    for t in scene.live_timers():
        for holder in gc.get_referrers(t):
            if type(holder) is dict:
                holder.clear()


def interrupt(scene):
    raise KeyboardInterrupt


ACTIONS = {
    "drop types": lambda s: s.gen_ref().__dict__.update(_event_types={}),
    "drop generator": lambda s: setattr(s, "gen", None),
    "clear registry": lambda s: s.gen_ref().__dict__["_event_types"].clear(),
    "clear timers": lambda s: s.gen_ref().__dict__["_timers"].clear(),
    "clear walked": clear_walked,
    "interrupt": interrupt,
}


def outcome(kind, action, python):
    scene = Scene(kind, python)
    armed.append(lambda: ACTIONS[action](scene))
    try:
        scene.gen.stop_event_notification(scene.stopped)
        scene.gen_ref()._clean_timers()
        return "none"
    except BaseException as e:
        return type(e).__name__
    finally:
        scene.undo()
        del scene
        gc.collect()


for kind in KINDS:
    for action in ACTIONS:
        print(kind, "|", action, "|", outcome(kind, action, False), "|", outcome(kind, action, True), flush=True)
'''


def run_debug(code):
    """Runs code in a fresh interpreter whose allocator marks freed memory: a use after free fails there."""
    env = dict(os.environ, PYTHONMALLOC="debug", SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)


@pytest.fixture(scope="module")
def hook_outcomes():
    done = run_debug(f"KINDS = {HOOK_KINDS!r}\n" + HOOK_SCRIPT)
    rows = [line.split(" | ") for line in done.stdout.splitlines()]
    return {(kind, action): (engine, python) for kind, action, engine, python in rows}, done


@pytest.mark.parametrize("action", HOOK_ACTIONS)
@pytest.mark.parametrize("kind", HOOK_KINDS)
def test_code_run_by_a_clean_neither_crashes_it_nor_changes_its_error(hook_outcomes, kind, action):
    outcomes, done = hook_outcomes
    assert (kind, action) in outcomes, f"exit {done.returncode}: {done.stderr[-2000:]}"
    engine, python = outcomes[kind, action]
    assert engine in (python, "none"), (engine, python)


# ---- gc.callbacks as the program binds it ----

CALLBACKS_SCRIPT = r'''
import gc, sys
gc.disable()  # only the collections made below
{before}
import pygame
pygame.time.set_timer = lambda *args: None
import velk_engine
from velk_engine import event_generator, timer
from velk_engine.message_broker import Message_broker
{after}
asks = []
sys.addaudithook(lambda event, args: event == "gc.get_referrers" and asks.append(1))


def asked(gen):
    asks.clear()
    gen._clean_timers()
    return len(asks)


gen = event_generator.Event_generator(Message_broker())
gen.start_event_notification(delay=10**6)
before_a_collection = asked(gen)
gc.collect()
after_one = asked(gen)


class Closer:
    def __del__(self):
        self.gen._clean_timers()


closing = event_generator.Event_generator(Message_broker())
closing.start_event_notification(delay=10**6)
(dropped,) = closing._timers.values()
closing.closer = Closer()
closing.closer.gen = closing
del closing
gc.collect()  # the registry is garbage now: the collector's walk no longer reaches it
print(before_a_collection, after_one, dropped.get_state() == timer.TIMER_STATE_FINISHED)
'''

CALLBACKS = {
    # how the program binds gc.callbacks before and after the import: whether the clean trusts
    # the engine's hook once a collection ran (and asks nothing for a registered timer)
    "untouched": ("", "", True),
    "a number": ("gc.callbacks = 5", "", False),
    "deleted": ("del gc.callbacks", "", False),
    "a list of its own": ("gc.callbacks = []", "", False),
    "a list of its own while importing": ("real = gc.callbacks; gc.callbacks = []", "gc.callbacks = real", False),
    "a list of its own after importing": ("", "gc.callbacks = []", True),
}


@pytest.mark.parametrize("before,after,trusted", CALLBACKS.values(), ids=CALLBACKS.keys())
def test_the_collection_hook_is_trusted_once_the_collector_ran_it(before, after, trusted):
    done = run_debug(CALLBACKS_SCRIPT.format(before=before, after=after))
    assert done.stdout.split() == ["1", "0" if trusted else "1", "True"], done.stderr[-2000:]
