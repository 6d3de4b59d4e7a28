"""Stopping a notification: 10 notifications on timers of their own, one stopped (its timer is
dropped, the nine others stay), with the interpreter's own heap and with 1,000,000 more live
objects on it. Through the engine and through the same registry written in plain Python on
pygame, which asks the collector for the referrers of every timer."""
import gc
import os
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import event_generator, message_broker  # noqa: E402

import pygame  # noqa: E402

import shared  # noqa: E402

NOTIFICATIONS = 10
LONG = 10**6  # no tick comes while the benchmark runs

# ---- the same registry in plain Python ----


class Pool:
    def __init__(self):
        self._free_ids, self._busy_ids, self._next = [], [], pygame.USEREVENT + 1

    def get_id(self):
        if not self._free_ids:
            self._free_ids.append(self._next)
            self._next += 1
        i = self._free_ids.pop(0)
        self._busy_ids.append(i)
        return i

    def free_id(self, i):
        self._busy_ids = [b for b in self._busy_ids if b != i]
        if i not in self._free_ids:
            self._free_ids.append(i)


POOL = Pool()


class Timer:
    def __init__(self, delay, count, start):
        self._pygame_event_id, self.delay, self.count, self._state = POOL.get_id(), delay, count, 0
        if start:
            self._state = 1
            pygame.time.set_timer(self._pygame_event_id, delay)

    def finish(self):
        if self._state == 2:
            return
        if self._state == 1:
            pygame.time.set_timer(self._pygame_event_id, 0)
        self._state = 2
        POOL.free_id(self._pygame_event_id)


class EventType:
    last_id = 0

    def __init__(self, checkers):
        EventType.last_id += 1
        self.id, self._checkers = EventType.last_id, list(checkers)


class Generator:
    def __init__(self):
        self._event_types, self._timers = {}, {}

    def start_event_notification(self, delay):
        t = Timer(delay, 0, True)
        self._timers[t._pygame_event_id] = t
        event_type = EventType([t])
        self._event_types[event_type.id] = event_type
        return event_type.id

    def stop_event_notification(self, event_type_id):
        self._event_types = {k: v for k, v in self._event_types.items() if k != event_type_id}
        self._clean_timers()

    def _clean_timers(self):
        for key in dict(self._timers):
            t = self._timers[key]
            if len(gc.get_referrers(t)) <= 2:
                del self._timers[key]
                t.finish()


# ---- the measurement ----


def best_stop_ms(generator, stops):
    """The fastest of some stops; each stopped notification is registered again, untimed."""
    ids = [generator.start_event_notification(LONG + i) for i in range(NOTIFICATIONS)]
    best = float("inf")
    for i in range(stops):
        stopped = ids[i % NOTIFICATIONS]
        start = time.perf_counter()
        generator.stop_event_notification(stopped)
        best = min(best, time.perf_counter() - start)
        ids[i % NOTIFICATIONS] = generator.start_event_notification(LONG + i % NOTIFICATIONS)
    for event_type_id in ids:
        generator.stop_event_notification(event_type_id)
    return best * 1e3


def row(label):
    engine = best_stop_ms(event_generator.Event_generator(message_broker.Message_broker()), 200)
    plain = best_stop_ms(Generator(), 7)
    print(f"one stop, {NOTIFICATIONS} timers, {label}: engine {engine:.3f} ms, plain Python {plain:.3f} ms, "
          f"{shared.versus(engine, plain)}")
    return engine


def main():
    gc.collect()
    small = row(f"{len(gc.get_objects()):,} tracked objects")
    heap = [[i] for i in range(1_000_000)]
    large = row(f"{len(gc.get_objects()):,} tracked objects")
    del heap
    print(f"  engine, large heap against small: {large / small:.2f}x the time")


if __name__ == "__main__":
    main()
