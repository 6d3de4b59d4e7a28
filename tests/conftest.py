import os
import subprocess
import sys

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

import pygame  # noqa: E402
import pytest  # noqa: E402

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
