"""ns per call of each geometry function of math_utils: the engine against the same
functions written in plain Python (tests/plain_math_utils.py). A figure is what a caller pays
for one call, whole: the call with its arguments in local variables, in timeit's own loop, whose
bare pass (printed in the heading) is in both sides alike and is not taken off either."""
import os
import sys
import timeit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import math_utils as engine  # noqa: E402

import plain_math_utils as plain  # noqa: E402
from pygame import Vector2  # noqa: E402

import shared  # noqa: E402

CASES = [
    ("get_point_on_circle", ([100, 100], [130.5, 60], 37)),
    ("get_point_on_circle", ([100, 100], [70, 140], -90.0)),
    ("get_point_on_circle_right_top", ([100, 100], [130.5, 60], 37)),
    ("get_point_on_circle_right_bottom", ([100, 100], [130, 140.5], 37)),
    ("get_point_on_circle_left_top", ([100, 100], [70, 60], 37.5)),
    ("get_point_on_circle_left_bottom", ([100, 100], [70, 140], 37)),
    ("get_point_by_angle", ([100, 100], 30, 7.5)),
    ("get_point_by_angle", ((100.5, 100.25), -135.0, 12)),
    ("get_point_by_angle", (Vector2(100.5, 100.25), -135.0, 12)),  # read by indexing, in host numbers
    ("get_angle_by_point", ([100, 100], [50, 90])),
    ("get_angle_by_point", ((100.0, 100.0), (150.5, 110.25))),
    ("get_angle_by_point", (Vector2(100, 100), Vector2(150.5, 110.25))),
    ("get_angle_by_point_right_top", ([100, 100], [110, 50])),
    ("get_angle_by_point_left_bottom", ([100, 100], [90, 150])),
    ("get_angle_by_point_right_bottom", ([100, 100], [150, 110])),
    ("get_angle_by_point_left_top", ([100, 100], [50, 90])),
    ("calc_size_proportionally", (50, 200, 100)),
    ("get_sizes_proportionally", (200, 100, 50, None)),
    ("get_sizes_proportionally", (200, 100, None, 25.5)),
    ("get_sizes_proportionally", (200, 100, 50.7, 25.2)),
]


def timer(fn, args):
    """A timer of fn(*args) as a caller writes it: the function and arguments in locals."""
    names = [f"a{i}" for i in range(len(args))]
    setup = "; ".join(["fn = fn_", *(f"{name} = args[{i}]" for i, name in enumerate(names))])
    return timeit.Timer(f"fn({', '.join(names)})", setup, globals={"fn_": fn, "args": args})


def ns_per_pass(timers, number=50_000, repeat=9):
    """Best ns per pass of each timer, which take turns within each round."""
    best = [float("inf")] * len(timers)
    for _ in range(repeat):
        for i, t in enumerate(timers):
            best[i] = min(best[i], t.timeit(number))
    return [b / number * 1e9 for b in best]


def main():
    (bare,) = ns_per_pass([timeit.Timer("pass")])
    print(f"ns per call, timeit's bare loop of {bare:.1f} ns a pass included on both sides")
    print(f"{'function':34} {'arguments':36} {'engine ns':>10} {'plain ns':>10}")
    slower = []
    for name, args in CASES:
        assert repr(getattr(engine, name)(*args)) == repr(getattr(plain, name)(*args)), name
        ours, theirs = ns_per_pass([timer(getattr(engine, name), args), timer(getattr(plain, name), args)])
        print(f"{name:34} {repr(args)[:36]:36} {ours:10.1f} {theirs:10.1f} {shared.versus(ours, theirs)}")
        if ours > theirs:
            slower.append(name)
    print("engine slower than plain Python on:", ", ".join(slower) if slower else "none")

if __name__ == "__main__":
    main()
