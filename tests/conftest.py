import os
import subprocess
import sys

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

import pygame  # noqa: E402
import pytest  # noqa: E402
from hypothesis import settings  # noqa: E402

# CI replays the same examples on every run; local runs keep exploring new ones.
settings.register_profile("ci", derandomize=True, database=None)
if os.environ.get("CI"):
    settings.load_profile("ci")

import velk_engine  # noqa: E402,F401


@pytest.fixture
def display():
    """A window, so that convert_alpha and display-bound calls work."""
    pygame.display.init()
    surface = pygame.display.set_mode((320, 240))
    yield surface
    pygame.display.quit()


def run_python(code, *flags):
    """Runs code in a fresh interpreter (e.g. with -O); returns the completed process."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True, env=env, timeout=120)


@pytest.fixture
def python_run():
    return run_python


@pytest.fixture
def keys_held():
    """Makes a key sequence like pygame.key.get_pressed()'s, in which the given key codes are held."""
    pygame.init()  # the key codes' scancodes come from the video subsystem's keymap
    wrapper = pygame.key.ScancodeWrapper
    scancode_of = wrapper(range(512))

    def make(*codes):
        held = [False] * 512
        for code in codes:
            held[scancode_of[code]] = True
        return wrapper(held)

    return make


@pytest.fixture
def snapshot():
    """The input snapshot, its values restored after the test."""
    from velk_engine import environ_data

    data = environ_data.get_data()
    saved = dict(data)
    yield data
    data.clear()
    data.update(saved)


@pytest.fixture
def set_timer(monkeypatch):
    """Records pygame.time.set_timer calls instead of running pygame timers."""
    calls = []
    monkeypatch.setattr(pygame.time, "set_timer", lambda *args: calls.append(args))
    return calls


@pytest.fixture
def held_input(monkeypatch, keys_held, snapshot):
    """hold(keys, mods, buttons, pos) sets what pygame reports as held and where the mouse is;
    the input snapshot is restored afterwards."""
    state = {}

    def hold(keys=(), mods=0, buttons=(), pos=(0, 0)):
        state.update(keys=keys_held(*keys), mods=mods, buttons=tuple(i in buttons for i in range(5)), pos=pos)

    hold()
    monkeypatch.setattr(pygame.key, "get_pressed", lambda: state["keys"])
    monkeypatch.setattr(pygame.key, "get_mods", lambda: state["mods"])
    monkeypatch.setattr(pygame.mouse, "get_pressed", lambda num_buttons=3: state["buttons"][:num_buttons])
    monkeypatch.setattr(pygame.mouse, "get_pos", lambda: state["pos"])
    return hold
