"""The held-key list that every made event carries, against the same walk in plain Python."""
import os
import sys
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import condition_checker, pygame_utils  # noqa: E402

import pygame  # noqa: E402

import shared  # noqa: E402


def key_list_python(keys_pressed):
    result = []
    for name, code in vars(sys.modules["pygame"]).items():
        if name.startswith("K_"):
            try:
                held = keys_pressed[code]
            except (IndexError, KeyError):
                continue
            if held:
                result.append(code)
    return result


def held(*codes):
    scancode_of = pygame.key.ScancodeWrapper(range(512))
    raw = [False] * 512
    for code in codes:
        raw[scancode_of[code]] = True
    return pygame.key.ScancodeWrapper(raw)


def per_call_us(fn, arg, number=3000):
    return min(timeit.repeat(lambda: fn(arg), number=number, repeat=5)) / number * 1e6


def main():
    pygame.init()
    cases = [("nothing held", pygame.key.get_pressed()), ("two keys held", held(pygame.K_a, pygame.K_LSHIFT)),
             ("snapshot before the first sample", [])]
    for label, keys in cases:
        assert pygame_utils.key_list_of_pressed_keys(keys) == key_list_python(keys)
        engine = per_call_us(pygame_utils.key_list_of_pressed_keys, keys)
        python = per_call_us(key_list_python, keys)
        print(f"key_list_of_pressed_keys, {label}: engine {engine:.2f} us, python {python:.2f} us: "
              f"{shared.versus(engine, python)}")
    checker = condition_checker.Condition_checker_pressed_keys([pygame.K_UP, pygame.K_a])
    print(f"Condition_checker_pressed_keys.confirms, two codes: "
          f"{min(timeit.repeat(checker.confirms, number=20000, repeat=5)) / 20000 * 1e6:.2f} us")


if __name__ == "__main__":
    main()
