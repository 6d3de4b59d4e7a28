"""image_utils written as plain Python on pygame: the reference that the tests compare the
engine's colour search with."""
import pygame


def surface_has_color(surf, color):
    return pygame.mask.from_threshold(surf, color, [1, 1, 1]).count() > 0


def get_not_used_color(surf):
    for r in range(256):
        for g in range(256):
            for b in range(256):
                if not surface_has_color(surf, [r, g, b]):
                    return [r, g, b]
    return False
