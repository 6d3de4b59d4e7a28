import time

import pygame
import pytest

from velk_engine import condition_checker, timer
from velk_engine.event_id_pool import Event_id_pool
from velk_engine.timer import TIMER_STATE_ACTIVE, TIMER_STATE_FINISHED, TIMER_STATE_PAUSE, Timer


@pytest.fixture
def make(set_timer):
    """Builds timers and finishes them after the test, so their ids go back to the pool."""
    made = []

    def build(delay=10, count=0, start=False):
        made.append(Timer(delay, count, start))
        return made[-1]

    yield build
    for t in made:
        t.finish()


def pygame_pool():
    return Event_id_pool.get_pygame_pool()


def drain_free_ids(make):
    """Hands out every id waiting in the pygame pool (other tests leave some there), so the next
    id given back is the next one handed out."""
    while pygame_pool()._free_ids:
        make()


def tick(t):
    """One dispatch of a tick of the timer, as the frame processing does it; returns confirms() during it."""
    t.on()
    held = t.confirms()
    t.off()
    return held


def test_constants_and_base():
    assert (TIMER_STATE_PAUSE, TIMER_STATE_ACTIVE, TIMER_STATE_FINISHED) == (0, 1, 2)
    assert Timer.__bases__ == (condition_checker.Condition_checker,)


def test_a_new_timer(make, set_timer):
    t = make(10, 3)
    assert list(vars(t)) == ["_pygame_event_id", "delay", "count", "_real_count", "_state", "_active_is_on"]
    assert (t.delay, t.count, t._real_count, t.get_state(), t.confirms()) == (10, 3, 0, TIMER_STATE_PAUSE, False)
    assert t.get_pygame_event_id() in pygame_pool()._busy_ids and t.get_pygame_event_id() > pygame.USEREVENT
    assert set_timer == []


def test_arguments_by_name_and_started(make, set_timer):
    t = Timer(delay=25, count=0, start=1)
    assert t.get_state() == TIMER_STATE_ACTIVE and set_timer == [(t.get_pygame_event_id(), 25)]
    t.finish()


@pytest.mark.parametrize("delay,count,message", [
    (0, 0, "Timer delay must be greater than 0"),
    (-5, 0, "Timer delay must be greater than 0"),
    (0, -1, "Timer delay must be greater than 0"),
    (10, -1, "Timer count must be 0 or greater"),
])
def test_construction_assertions_draw_no_id(make, delay, count, message):
    drain_free_ids(make)
    first = make()
    first.finish()
    with pytest.raises(AssertionError, match=f"^{message}$"):
        Timer(delay, count, False)
    assert make().get_pygame_event_id() == first.get_pygame_event_id()


def test_start_and_pause_call_pygame_only_on_a_change(make, set_timer):
    t = make(10)
    t.start()
    t.start()
    t.pause()
    t.pause()
    t.start()
    tid = t.get_pygame_event_id()
    assert set_timer == [(tid, 10), (tid, 0), (tid, 10)]
    assert t.get_state() == TIMER_STATE_ACTIVE


def test_counted_ticks_then_finish(make, set_timer):
    t = make(10, 3, True)
    tid = t.get_pygame_event_id()
    assert [tick(t) for _ in range(3)] == [True, True, True]
    assert t.get_state() == TIMER_STATE_FINISHED and t._real_count == 3
    assert set_timer == [(tid, 10), (tid, 0)]
    assert pygame_pool()._free_ids[-1] == tid and tid not in pygame_pool()._busy_ids
    assert tick(t) is False and t._real_count == 3  # queued before the finish: not counted


def test_between_ticks_and_below_the_limit_only_the_flag_changes(make):
    t = make(10, 2, True)
    t.on()
    assert t.confirms() is True
    t.off()
    assert t.confirms() is False and t.get_state() == TIMER_STATE_ACTIVE and t._real_count == 1


def test_count_zero_never_finishes(make):
    t = make(10, 0, True)
    assert all(tick(t) for _ in range(50))
    assert t.get_state() == TIMER_STATE_ACTIVE and t._real_count == 50


def test_a_paused_timer_does_not_count(make):
    t = make(10, 1, True)
    t.pause()
    assert tick(t) is False and t._real_count == 0 and t.get_state() == TIMER_STATE_PAUSE


def test_paused_between_last_on_and_off_still_finishes(make):
    t = make(10, 1, True)
    t.on()
    t.pause()
    t.off()
    assert t.get_state() == TIMER_STATE_FINISHED


def test_finish_of_a_paused_timer_frees_without_pygame(make, set_timer):
    t = make(10)
    t.finish()
    assert set_timer == [] and t.get_state() == TIMER_STATE_FINISHED
    assert t.get_pygame_event_id() in pygame_pool()._free_ids


def test_second_finish_leaves_the_reused_id_with_its_new_owner(make):
    drain_free_ids(make)
    t = make(10)
    t.finish()
    other = make(10)
    assert other.get_pygame_event_id() == t.get_pygame_event_id()
    t.finish()
    assert other.get_pygame_event_id() in pygame_pool()._busy_ids
    assert t.get_pygame_event_id() == other.get_pygame_event_id()  # never changes


@pytest.mark.parametrize("method,message", [("start", "Finished timer can't be started!"),
                                            ("pause", "Finished timer can't be paused!")])
def test_finished_timer_refuses_start_and_pause(make, set_timer, method, message):
    t = make(10, 0, True)
    t.finish()
    calls = list(set_timer)
    with pytest.raises(AssertionError, match=f"^{message}$"):
        getattr(t, method)()
    assert t.get_state() == TIMER_STATE_FINISHED and set_timer == calls


def test_overrides_apply_from_the_constructor_and_off(make):
    class Logged(Timer):
        log = []

        def start(self):
            self.log.append("start")
            super().start()

        def finish(self):
            self.log.append("finish")
            super().finish()

    t = Logged(10, 1, True)
    tick(t)
    assert Logged.log == ["start", "finish"] and t.get_state() == TIMER_STATE_FINISHED


def test_a_delay_that_pygame_refuses_passes_through_and_leaves_nothing_behind():
    pygame.init()
    t = Timer(1.5, 0, False)
    with pytest.raises(TypeError):
        t.start()
    assert t.get_state() == TIMER_STATE_PAUSE  # pygame runs no timer for it
    t.finish()
    pool = pygame_pool()
    free, busy = list(pool._free_ids), list(pool._busy_ids)
    with pytest.raises(TypeError):
        Timer(1.5, 0, True)
    assert pool._busy_ids == busy  # the id it drew went back
    assert set(free) <= set(pool._free_ids) and len(pool._free_ids) <= len(free) + 1


def ticks_of(t, seconds):
    """Collects the timer's ticks from pygame's queue for a while."""
    got = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got += len(pygame.event.get(t.get_pygame_event_id()))
        time.sleep(0.005)
    return got


def test_real_pygame_ticks_stop_after_finish():
    pygame.init()
    t = Timer(5, 0, True)
    try:
        assert ticks_of(t, 0.2) > 3
    finally:
        t.finish()
    pygame.event.clear(t.get_pygame_event_id())
    assert ticks_of(t, 0.05) == 0


def test_without_assertions(python_run):
    code = (
        "import pygame, velk_engine; from velk_engine.timer import Timer; "
        "calls = []; pygame.time.set_timer = lambda *a: calls.append(a); "
        "t = Timer(0, -1, True); t.finish(); t.start(); t.pause(); "
        "print(t.delay, t.count, t.get_state(), len(calls))"
    )
    done = python_run(code, "-O")
    assert done.stdout.split() == ["0", "-1", "0", "4"], done.stderr
