"""The demo game end to end: headless with synthetic input, and in a real X window."""
import math
import os
import re
import shutil
import subprocess
import sys

import pygame
import pytest

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
sys.path.insert(0, EXAMPLES)

from demo_data import HULL  # noqa: E402
from demo_game import GEM_POINTS, HEIGHT, TURN_STEP, WIDTH, Demo_game  # noqa: E402
from demo_input import Synthetic_input  # noqa: E402

START = (WIDTH // 2, HEIGHT // 2)
NOSE = 14  # pixels from the ship's anchor (its centre) to a hull pixel toward its nose


class Script:
    """Flies up through a gem, clicks to the right and flies there with shift held, then turns
    left on the spot."""

    def __init__(self, synthetic):
        self.input, self.log = synthetic, []

    def __call__(self, game):
        steps = {
            1: lambda: self.input.press(pygame.K_UP),
            60: lambda: self.input.release(pygame.K_UP),
            61: lambda: self.input.click((WIDTH - 20, int(game.player.get_sprite_pos()[1]))),
            62: lambda: (self.input.set_mods(pygame.KMOD_LSHIFT), self.input.press(pygame.K_UP)),
            90: lambda: (self.input.release(pygame.K_UP), self.input.set_mods(0)),
            95: lambda: self.input.press(pygame.K_LEFT),
            110: lambda: self.input.release(pygame.K_LEFT),
        }
        steps.get(game.frames, lambda: None)()
        self.log.append((game.frames, list(game.player.get_sprite_pos()), game.score,
                         game.gems[1].get_sprite_costume()))


@pytest.fixture
def game():
    pygame.display.init()
    game = Demo_game(gem_places=[(START[0], START[1] - 100), (60, 420)])
    yield game
    game.close()
    pygame.display.quit()


def test_demo_flies_collects_and_draws(game):
    assert ("player", "thrust") not in game.data_source.requests  # costumes load on first use
    with Synthetic_input() as synthetic:
        script = Script(synthetic)
        game.run(300, script)
    by_frame = {frame: (pos, score) for frame, pos, score, _ in script.log}

    up_pos, up_score = by_frame[59]
    assert up_pos[0] == START[0] and START[1] - 200 < up_pos[1] < START[1] - 150
    assert up_score == GEM_POINTS  # the ship went through the gem above it
    assert game.data_source.requests.count(("player", "thrust")) == 1

    assert by_frame[89][0][0] - by_frame[62][0][0] == pytest.approx(6 * 27, abs=6)  # shift doubles the speed
    x, y = game.player.get_sprite_pos()
    assert by_frame[94][0] == [x, y]  # turning does not move it
    assert game.player.get_final_angle() == pytest.approx(90 - 15 * TURN_STEP)  # left for frames 96 to 110

    frame = pygame.display.get_surface()
    angle = math.radians(game.player.get_final_angle())
    nose = (int(x + NOSE * math.sin(angle)), int(y - NOSE * math.cos(angle)))
    tail = (int(x - NOSE * math.sin(angle)), int(y + NOSE * math.cos(angle)))
    assert tuple(frame.get_at(nose))[:3] == HULL
    assert tuple(frame.get_at(tail))[:3] != HULL
    assert all(tuple(frame.get_at(p))[:3] != HULL for p in [(START[0], START[1] - NOSE), up_pos])

    assert game.score >= GEM_POINTS and game.score % GEM_POINTS == 0
    assert game.score_text.get_text() == "Score: %d" % game.score
    assert len({costume for *_, costume in script.log}) > 1  # the gems spin on their timer


def _run_demo(env, out, *launcher):
    env = {k: v for k, v in env.items() if k != "PYGAME_HIDE_SUPPORT_PROMPT"}  # set by this process's engine
    args = [*launcher, sys.executable, os.path.join(EXAMPLES, "demo.py"), "--frames", "120", "--out", str(out)]
    done = subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "Last frame saved to %s" % out in done.stdout
    assert re.search(r"^120 frames, score \d+$", done.stdout, re.M), done.stdout
    assert "pygame" not in done.stdout  # the engine, imported first, hides pygame's greeting
    return pygame.image.load(str(out)), done.stdout


def _check_frame(picture):
    assert picture.get_size() == (WIDTH, HEIGHT)
    colours = {tuple(picture.get_at((x, y)))[:3] for x in range(0, WIDTH, 2) for y in range(0, HEIGHT, 2)}
    assert HULL in colours  # the ship
    assert tuple(picture.get_at((2, HEIGHT - 2)))[:3] == (16, 18, 40)  # the colour below the picture
    assert (255, 255, 255) in {tuple(picture.get_at((x, 25)))[:3] for x in range(10, 120)}  # the score


def test_headless_run_saves_its_last_frame(tmp_path):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    picture, output = _run_demo(env, tmp_path / "last.png")
    _check_frame(picture)
    assert "Video driver: dummy" in output


@pytest.mark.skipif(not shutil.which("xvfb-run"), reason="xvfb-run is not installed (make test installs it)")
def test_real_x_window(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY")}
    picture, output = _run_demo(env, tmp_path / "x11.png", "xvfb-run", "-a", "-s", "-screen 0 800x600x24")
    _check_frame(picture)
    assert "Video driver: x11" in output


def test_the_readme_commands_for_the_demo_run_as_written():
    root = os.path.dirname(EXAMPLES)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        commands = [line.split() for line in readme if line.startswith("    .venv/bin/python examples/")]
    assert commands
    for command in commands:  # the interpreter that `make test` set up is the one running this test
        done = subprocess.run([sys.executable, *command[1:]], cwd=root, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0 and done.stdout.startswith("usage: demo.py"), done.stderr
