"""Synthetic input for running the demo without a player.

Key presses, modifiers and mouse events go into pygame's queue like real ones. SDL keeps its
keyboard state only from real devices, so while installed this also answers
`pygame.key.get_pressed()` with the keys it holds; modifiers go through `pygame.key.set_mods`."""
import math

import pygame


class _Held_keys:
    def __init__(self, held):
        self._held = held

    def __getitem__(self, code):
        return code in self._held


class Synthetic_input:
    def __init__(self):
        self._held = set()
        self._real_get_pressed = None

    def __enter__(self):
        self._real_get_pressed = pygame.key.get_pressed
        pygame.key.get_pressed = lambda: _Held_keys(frozenset(self._held))
        return self

    def __exit__(self, *exc):
        pygame.key.get_pressed = self._real_get_pressed
        pygame.key.set_mods(0)

    def press(self, key):
        self._held.add(key)
        self._post(pygame.KEYDOWN, key=key, mod=pygame.key.get_mods(), scancode=0, unicode="")

    def release(self, key):
        self._held.discard(key)
        self._post(pygame.KEYUP, key=key, mod=pygame.key.get_mods(), scancode=0, unicode="")

    def is_held(self, key):
        return key in self._held

    @staticmethod
    def set_mods(mask):
        pygame.key.set_mods(mask)

    def click(self, pos, button=pygame.BUTTON_LEFT):
        self._post(pygame.MOUSEBUTTONDOWN, pos=pos, button=button)
        self._post(pygame.MOUSEBUTTONUP, pos=pos, button=button)

    def move_mouse(self, pos):
        self._post(pygame.MOUSEMOTION, pos=pos, rel=(0, 0), buttons=(0, 0, 0))

    @staticmethod
    def _post(event_type, **attributes):
        pygame.event.post(pygame.event.Event(event_type, **attributes))


class Autopilot:
    """Flies the ship from gem to gem: clicks on the nearest one, holds the up key, and
    holds shift while the gem is far."""

    AIM_EVERY = 20  # frames

    def __init__(self, synthetic):
        self.input = synthetic

    def __call__(self, game):
        px, py = game.player.get_sprite_pos()
        target = min(game.gems, key=lambda gem: math.hypot(gem.get_sprite_pos()[0] - px,
                                                            gem.get_sprite_pos()[1] - py))
        gx, gy = (int(c) for c in target.get_sprite_pos())
        if game.frames % self.AIM_EVERY == 1:
            self.input.click((gx, gy))
        elif game.frames % 7 == 0:
            self.input.move_mouse((gx, gy))
        if not self.input.is_held(pygame.K_UP):
            self.input.press(pygame.K_UP)
        self.input.set_mods(pygame.KMOD_LSHIFT if math.hypot(gx - px, gy - py) > 160 else 0)
