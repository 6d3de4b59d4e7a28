"""image_utils written as plain Python on pygame: the reference that the tests compare the
engine's colour search with.

A picture of at most 16 bits a pixel (a palette, 15 or 16 bits) cannot hold every 8-bit colour
exactly, and pygame's threshold mask finds none of its colours: there a pixel has a colour when
its stored red, green and blue bits (its index, on a palette) are those of the picture's own
mapping of the colour."""
import pygame


def colour_bits(surf):
    """The bits of a pixel value that tell its colour."""
    r, g, b, _ = surf.get_masks()
    return (r | g | b) or 0xFFFFFFFF


def surface_has_color(surf, color):
    if surf.get_bytesize() <= 2:
        bits = colour_bits(surf)
        # an int is a pixel value already, as pygame's threshold mask reads it
        mapped = (color if isinstance(color, int) else surf.map_rgb(color)) & bits
        w, h = surf.get_size()
        return any(surf.get_at_mapped((x, y)) & bits == mapped for y in range(h) for x in range(w))
    return pygame.mask.from_threshold(surf, color, [1, 1, 1]).count() > 0


def get_not_used_color(surf, colours=1 << 24):
    """The first of the first `colours` colours of the search order that no pixel has."""
    for index in range(colours):
        colour = [index >> 16, (index >> 8) & 0xFF, index & 0xFF]
        if not surface_has_color(surf, colour):
            return colour
    return False
