"""What the benchmarks share: their timing and their picture."""
import math
import time

import pygame


def per_frame(works, frames, rounds):
    """Best time of one frame of each work (called with the frame's number) over several rounds,
    in microseconds. The works take turns within each round, so that a busy moment of the
    machine weighs on all alike."""
    best = [float("inf")] * len(works)
    for _ in range(rounds):
        for i, work in enumerate(works):
            start = time.perf_counter()
            for frame in range(frames):
                work(frame)
            best[i] = min(best[i], (time.perf_counter() - start) / frames)
    return [b * 1e6 for b in best]


def versus(engine, other, other_name="plain Python"):
    """The engine's time against another's, in words whose direction cannot be misread. Any two
    non-negative times will do: a ratio is given only where both are above zero and it is finite."""
    if engine == other:
        return f"engine as fast as {other_name}"
    direction = "faster" if engine < other else "slower"
    ratio = max(engine, other) / min(engine, other) if min(engine, other) else math.inf
    if math.isinf(ratio):
        return f"engine {direction} than {other_name}, by more than the clock can tell"
    return f"engine {ratio:.2f}x {direction} than {other_name}"


def ball(size=32):
    image = pygame.Surface((size, size), pygame.SRCALPHA)
    pygame.draw.circle(image, (200, 40, 40), (size // 2, size // 2), size // 2 - 1)
    return image
