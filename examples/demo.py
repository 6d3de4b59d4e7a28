"""Runs the demo game: in a window where a display exists, otherwise headless for a fixed
number of frames with synthetic input, saving the last frame as a PNG."""
import argparse
import contextlib
import os
import sys
import tempfile

HEADLESS_FRAMES = 600


def has_display():
    if os.environ.get("SDL_VIDEODRIVER") == "dummy":
        return False
    return not sys.platform.startswith("linux") or bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--frames", type=int, help="stop after this many frames (headless: %d)" % HEADLESS_FRAMES)
    parser.add_argument("--out", help="save the last frame as this PNG (headless: in the temporary directory)")
    parser.add_argument("--at", nargs=2, type=int, metavar=("X", "Y"), help="open the window at this screen place")
    parser.add_argument("--autoplay", action="store_true", help="let synthetic input fly the ship (headless: always)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse(argv)
    if not has_display():
        os.environ["SDL_VIDEODRIVER"] = "dummy"  # before the engine initialises pygame
        args.frames = args.frames or HEADLESS_FRAMES
        args.out = args.out or os.path.join(tempfile.gettempdir(), "velk_engine_demo.png")
        args.autoplay = True
        print("No display: running headless for %d frames." % args.frames)

    import velk_engine  # noqa: F401  before pygame, whose greeting it hides

    import pygame

    from demo_game import Demo_game
    from demo_input import Autopilot, Synthetic_input

    game = Demo_game(window_pos=args.at or (None, None))
    print("Video driver: %s" % pygame.display.get_driver())
    synthetic = Synthetic_input() if args.autoplay else contextlib.nullcontext()
    with synthetic:
        game.run(args.frames, Autopilot(synthetic) if args.autoplay else None)
    print("%d frames, score %d" % (game.frames, game.score))
    if args.out:
        pygame.image.save(pygame.display.get_surface(), args.out)
        print("Last frame saved to %s" % args.out)
    game.close()


if __name__ == "__main__":
    main()
