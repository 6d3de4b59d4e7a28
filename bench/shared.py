"""What the benchmarks share: their timing and their picture."""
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
    """The engine's time against another's, in words whose direction cannot be misread."""
    if engine <= other:
        return f"engine {other / engine:.2f}x faster than {other_name}"
    return f"engine {engine / other:.2f}x slower than {other_name}"


def ball(size=32):
    image = pygame.Surface((size, size), pygame.SRCALPHA)
    pygame.draw.circle(image, (200, 40, 40), (size // 2, size // 2), size // 2 - 1)
    return image
