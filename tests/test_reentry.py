"""Callbacks that re-enter the engine without end stop with RecursionError at any recursion
limit, and leave the interpreter able to run the same loop again just as far."""
import subprocess
import sys
import textwrap

import pytest

# Each loop sets `run`, which starts an endless re-entry; every turn calls count().
LOOPS = {
    "stage callback turns the sprite": """
        s = ve.sprite.Sprite_image(pygame.Surface((4, 4)), 0, 0)
        def turn():
            count()
            s.rotate_to_angle(s.get_final_angle() + 1)
        s._rotator.change_callback(turn)
        run = lambda: s.rotate_to_angle(1)
    """,
    "subscriber notifies the broker": """
        broker = ve.message_broker.Message_broker()
        def again():
            count()
            broker.notify(pygame.event.Event(1))
        broker.subscribe(ve.message_broker.Subscriber(1, again))
        run = lambda: broker.notify(pygame.event.Event(1))
    """,
    "subscriber runs the frame": """
        broker = ve.message_broker.Message_broker()
        class Events:
            def process_events(self, generate_events):
                broker.notify(pygame.event.Event(1))
        class World:
            def _is_world_created(self):
                return False
        app = ve.app.App(World(), Events())
        def frame():
            count()
            app.do_frame()
        broker.subscribe(ve.message_broker.Subscriber(1, frame))
        run = app.do_frame
    """,
    "data source re-enters the loader": """
        class Source:
            def get_sprite_types_enumerator(self):
                return ["t"]
            def get_sprite_type_costumes_enumerator(self, name):
                return [1]
            def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
                count()
                run()
        def run():
            ve.sprite_type_factory.Sprite_type_factory.create_sprite_type_from_data_source("t", Source(), True)
    """,
    "text callback renders again": """
        pygame.font.init()
        text = ve.image_generator.TextImageGenerator("x")
        def again():
            count()
            text.change_data()
        text.change_callback(again)
        run = text.change_data
    """,
}

DRIVER = """
import sys, threading
import pygame
import velk_engine as ve

turns = 0
def count():
    global turns
    turns += 1

{loop}

def turns_to_error():
    global turns
    turns = 0
    try:
        run()
    except RecursionError:
        return turns
    raise SystemExit("no RecursionError")

def main():
    print(turns_to_error(), turns_to_error(), turns_to_error())

sys.setrecursionlimit({limit})
{start}
"""

STARTS = {"main thread": "main()", "other thread": "t = threading.Thread(target=main); t.start(); t.join()"}


def run_loop(loop, limit, start):
    script = DRIVER.format(loop=textwrap.dedent(LOOPS[loop]), limit=limit, start=STARTS[start])
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)


def assert_same_turns(done):
    assert done.returncode == 0, done.stderr[-2000:]
    first, second, third = map(int, done.stdout.split()[-3:])
    # The first run warms caches on its way; from then on each run goes equally deep.
    assert 0 < first <= second == third


@pytest.mark.parametrize("limit", [1000, 20000, 50000])
@pytest.mark.parametrize("loop", list(LOOPS))
def test_endless_reentry_raises_recursion_error(loop, limit):
    assert_same_turns(run_loop(loop, limit, "main thread"))


@pytest.mark.parametrize("loop", ["subscriber notifies the broker", "stage callback turns the sprite"])
def test_endless_reentry_in_another_thread(loop):
    assert_same_turns(run_loop(loop, 50000, "other thread"))
