import os
import subprocess
import sys
import textwrap

import pygame
import pytest

from velk_engine.app import App
from velk_engine.world import World


class Stop(Exception):
    pass


class Generator:
    """Stands in for the event generator: records its calls into the shared log."""

    def __init__(self, log, fail_at=None):
        self.log, self.fail_at = log, fail_at

    def process_events(self, generate_events):
        self.log.append(("events", generate_events))
        if self.fail_at is not None and len(self.log) >= self.fail_at:
            raise Stop("subscriber")


class FakeWorld:
    def __init__(self, log, created=True):
        self.log, self.created = log, created

    def _is_world_created(self):
        return self.created

    def update(self):
        self.log.append("draw")


class Clock:
    def __init__(self, log):
        self.log = log

    def tick(self, fps):
        self.log.append(("tick", fps))

    def get_fps(self):
        return 12.5


@pytest.fixture
def log():
    return []


@pytest.fixture
def app(log):
    app = App(FakeWorld(log), Generator(log))
    app._clock = Clock(log)
    return app


def stop_after(frames, log, also=lambda: None):
    count = [0]

    def on_tick():
        log.append("tick_cb")
        also()
        count[0] += 1
        if count[0] == frames:
            raise Stop(frames)

    return on_tick


def test_new_app():
    world, generator = object(), object()
    app = App(world=world, event_generator=generator)
    assert list(vars(app)) == ["fps", "_clock", "world", "event_generator", "_started"]
    assert app.get_fps() == 60 and type(app.fps) is int
    assert app.world is world and app.event_generator is generator and app._started is False
    assert isinstance(app._clock, type(pygame.time.Clock()))
    assert app.get_real_fps() == 0.0


def test_missing_arguments_are_refused():
    with pytest.raises(TypeError):
        App(object())


def test_frame_order_and_fps_read_every_frame(app, log):
    def change_fps():
        if log.count("tick_cb") == 1:
            app.set_fps(30)
        elif log.count("tick_cb") == 2:
            app.fps = 24.5

    with pytest.raises(Stop):
        app.start(stop_after(3, log, change_fps))
    assert log == [entry for fps in (60, 30, 24.5) for entry in (("tick", fps), ("events", True), "draw", "tick_cb")]
    assert app.get_fps() == 24.5 and app.get_real_fps() == 12.5


def test_second_start_returns_at_once(app, log):
    inner = []
    with pytest.raises(Stop):
        app.start(stop_after(2, log, lambda: inner.append(app.start(lambda: log.append("never")))))
    assert inner == [None, None] and "never" not in log
    assert app._started is True
    del log[:]
    assert app.start() is None and log == []
    app.do_frame()
    assert log == [("events", True), "draw"]


def test_start_from_a_subscriber_returns_at_once(log):
    class Reentrant(Generator):
        def process_events(self, generate_events):
            log.append(("inner", app.start()))

    app = App(FakeWorld(log), Reentrant(log))
    with pytest.raises(Stop):
        app.start(stop_after(2, log))
    assert log == [("inner", None), "draw", "tick_cb"] * 2


@pytest.mark.parametrize("args,kwargs,expected", [((), {}, True), ((False,), {}, False),
                                                   ((), {"generate_events": 0}, 0)])
def test_do_frame_hands_the_flag_on(app, log, args, kwargs, expected):
    assert app.do_frame(*args, **kwargs) is None
    assert log == [("events", expected), "draw"]


def test_no_window_processes_events_without_drawing(log):
    app = App(FakeWorld(log, created=0), Generator(log))
    assert app.do_frame() is None
    assert log == [("events", True)]


def test_do_frame_with_a_real_world_flips_once_the_window_exists(log, monkeypatch):
    pygame.display.init()
    try:
        flips = []
        monkeypatch.setattr(pygame.display, "flip", lambda: flips.append(1))
        world = World()
        app = App(world, Generator(log))
        app.do_frame()
        assert flips == []
        world.create_world(64, 48)
        app.do_frame()
        assert flips == [1] and log == [("events", True)] * 2
    finally:
        pygame.display.quit()


def test_falsy_callable_on_tick_is_called(app, log):
    class Falsy:
        calls = 0

        def __bool__(self):
            return False

        def __call__(self):
            Falsy.calls += 1
            if Falsy.calls == 2:
                raise Stop

    with pytest.raises(Stop):
        app.start(Falsy())
    assert Falsy.calls == 2


def test_subscriber_error_leaves_before_draw_and_on_tick(log):
    app = App(FakeWorld(log), Generator(log, fail_at=4))
    app._clock = Clock(log)
    with pytest.raises(Stop, match="subscriber"):
        app.start(stop_after(5, log))
    assert log == [("tick", 60), ("events", True), "draw", "tick_cb", ("tick", 60), ("events", True)]
    assert app._started is True


def test_uncallable_on_tick_fails_after_the_first_frame(app, log):
    with pytest.raises(TypeError):
        app.start(5)
    assert log == [("tick", 60), ("events", True), "draw"]


def test_clock_errors_pass_through(log):
    app = App(FakeWorld(log), Generator(log))
    app.set_fps("fast")
    with pytest.raises(TypeError):
        app.start()
    assert log == [] and app._started is True


def test_overridden_do_frame_is_looked_up_every_frame(app, log):
    class Mine(App):
        def do_frame(self, generate_events=True):
            log.append("mine")

    mine = Mine(app.world, app.event_generator)
    mine._clock = Clock(log)
    with pytest.raises(Stop):
        mine.start(stop_after(1, log))
    assert log == [("tick", 60), "mine", "tick_cb"]


def test_frames_are_paced_by_the_clock(log):
    import time

    app = App(FakeWorld(log), Generator(log))
    app.set_fps(50)
    begin = time.perf_counter()
    with pytest.raises(Stop):
        app.start(stop_after(6, log))
    assert time.perf_counter() - begin >= 5 / 50 * 0.9


def test_ctrl_c_stops_a_loop_that_runs_no_python_code():
    # Every step of this loop is C code, so only the loop itself can raise the signal.
    code = textwrap.dedent(
        """
        import os, signal, threading, types
        import velk_engine
        from velk_engine.app import App
        from velk_engine.world import World
        app = App(World(), types.SimpleNamespace(process_events=bool))
        # a parent started in the background may pass SIGINT on as ignored
        signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            # started only now: a busy machine may take longer than the delay to import
            threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
            app.start()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        """
    )
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert done.stdout.strip().endswith("interrupted"), done.stderr


def test_the_update_goes_to_the_world_found_after_asking(log):
    """do_frame reads self.world again for the update: asking may have run code that replaced it."""
    later = FakeWorld(log)
    later.update = lambda: log.append("later draw")

    class Replacing(FakeWorld):
        def _is_world_created(self):
            app.world = later
            return True

    app = App(Replacing(log), Generator(log))
    app.do_frame()
    assert log[-1] == "later draw"
