"""100,000 headless frames of the demo game with synthetic input, uncapped; prints the
process's resident memory at the start, every 20,000 frames and at the end."""
import os
import sys
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))

# the engine first: pygame, imported after it (by the demo's modules too), prints no greeting
import velk_engine  # noqa: E402,F401

from demo_game import Demo_game  # noqa: E402
from demo_input import Autopilot, Synthetic_input  # noqa: E402

FRAMES = 100_000
REPORT_EVERY = 20_000


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    game = Demo_game()
    game.app.set_fps(0)  # uncapped: the loop runs as fast as it can
    begin = time.perf_counter()
    with Synthetic_input() as synthetic:
        pilot = Autopilot(synthetic)

        def on_frame(game):
            pilot(game)
            if game.frames == 1 or game.frames % REPORT_EVERY == 0:
                print("soak: frame %6d  resident %d KiB  score %d" % (game.frames, resident_kib(), game.score),
                      flush=True)

        game.run(FRAMES + 1, on_frame)
    seconds = time.perf_counter() - begin
    print("soak: %d frames in %.1f s (%.0f fps), resident at the end %d KiB"
          % (FRAMES, seconds, FRAMES / seconds, resident_kib()))
    game.close()


if __name__ == "__main__":
    main()
