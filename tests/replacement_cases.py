"""Replacements of pygame's and the host's own functions and types, installed before the
engine's import or after it. A replacement installed at any time must be called as Python calls
it, and a rebound type must not make the engine read a foreign object as pygame's.

`python replacement_cases.py CASE before|after` installs the case's replacement at that moment,
runs its scene and prints, as JSON, the calls the replacement saw and what the scene gave.
"""
import json
import os
import sys

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

import builtins  # noqa: E402
import math  # noqa: E402

import pygame  # noqa: E402

calls = []


def counting(owner, name):
    """Replaces owner.name by a wrapper that records each call and calls the function it hid."""
    real = getattr(owner, name)

    def wrapper(*args, **kwargs):
        calls.append(name)
        return real(*args, **kwargs)

    setattr(owner, name, wrapper)


def counting_group():
    class Group(pygame.sprite.Group):
        def add(self, *sprites):
            calls.append("Group.add")
            super().add(*sprites)

    pygame.sprite.Group = Group


def rebound_surface():
    pygame.Surface = int  # what an import at this moment would take for pygame's Surface


def slotted(*names):
    """A class whose instances are as large as one of pygame's (Rect: three slots after the
    head, Mask: two), each slot holding an object of its own: read as pygame's, its address gives
    small numbers, and a write there breaks the object."""

    class Slotted:
        __slots__ = names

        def __init__(self):
            for name in names:
                setattr(self, name, [])

        def overlap(self, *args):
            calls.append("overlap")

    return Slotted


RectLike, MaskLike = slotted("a", "b", "c"), slotted("a", "b")


def rect_like():
    pygame.Rect = RectLike


def mask_like():
    pygame.mask.Mask = MaskLike


class Keys(tuple):
    def __getitem__(self, i):
        calls.append("getitem")
        return tuple.__getitem__(self, i)


def keys_wrapper():
    pygame.key.ScancodeWrapper = Keys


# ---- scenes: each returns what it computed, as a list of values or exception names


def outcome(f):
    try:
        return f()
    except Exception as e:  # the same exception either way is what is compared
        return type(e).__name__


def picture(w=10, h=10):
    p = pygame.Surface((w, h), pygame.SRCALPHA)
    p.fill((200, 0, 0, 255))
    return p


def geometry():
    from velk_engine import math_utils, sprite

    s = sprite.Sprite_image(picture(), 100, 100)
    out = [
        math_utils.get_angle_by_point_right_top([0, 0], [3, -4]),
        math_utils.get_angle_by_point([0, 0], [-3, 4]),
        math_utils.get_point_on_circle([0, 0], [3, -4], 90),
        math_utils.get_point_by_angle([100, 100], 30, 10),
        s.calc_angle_by_point([200, 150]),
    ]
    s.move_sprite_at_angle(30, 10)
    s.rotate_to_point([300, 300])
    s.move_sprite_to_point([0, 0], 7)
    return out + [s.get_sprite_pos(), s.get_final_angle()]


def sizes():
    from velk_engine import sprite

    s = sprite.Sprite_image(picture(40, 30), 100, 100)
    s.change_size_proc(50, 50)
    s.change_size_pix(30, 20)
    s.set_original_size()
    s.change_size_by_proc(150)
    return [s.get_size_pix(), s.get_real_size(), tuple(s.rect), s.mask.count()]


def flips_and_turns():
    from velk_engine import sprite

    s = sprite.Sprite_image(picture(40, 30), 100, 100)
    s.set_flipx_reverse(True)
    s.set_flipy_reverse(True)
    s.set_angle_modification(30)
    s.rotate_to_angle(45)
    return [s.get_real_size(), tuple(s.rect)]


def colour_search():
    from velk_engine import image_utils

    full = pygame.Surface((4, 4))
    indexed = pygame.Surface((4, 4), 0, 8)
    indexed.set_palette([(0, 0, 0), (1, 1, 1)] + [(255, 255, 255)] * 254)
    return [image_utils.get_not_used_color(full), image_utils.get_not_used_color(indexed)]


def collisions():
    from velk_engine import sprite

    manager = sprite.Sprite_manager(picture(), picture())
    a, b, c = (sprite.Sprite_image(picture(), x, x) for x in (0, 5, 100))
    return [
        manager.sprites_collide(a, b),
        manager.sprite_collide_any(a, [c, b]) is b,
        manager.sprite_collide_all(a, [b, c]) == [b],
    ]


def foreign_surface():
    from velk_engine import sprite

    s = sprite.Sprite_image(pygame.Surface((40, 30)), 100, 100)
    s._orig_modifier._changed_image = 12345678
    return [outcome(lambda: s.change_size_pix(30, 20))]


def foreign_rect():
    from velk_engine import sprite

    manager = sprite.Sprite_manager(picture(), picture())
    a, b = sprite.Sprite_image(picture(), 0, 0), sprite.Sprite_image(picture(), 5, 5)
    a.rect = RectLike()
    return [outcome(lambda: a.move_sprite_to(3, 3)), outcome(lambda: manager.sprites_collide(b, a)),
            outcome(lambda: manager.sprite_collide_any(b, [a]))]


def foreign_mask():
    from velk_engine import sprite

    manager = sprite.Sprite_manager(picture(), picture())
    a, b = sprite.Sprite_image(picture(), 0, 0), sprite.Sprite_image(picture(), 5, 5)
    a.mask, b.mask = MaskLike(), MaskLike()
    return [outcome(lambda: manager.sprites_collide(a, b)), outcome(lambda: manager.sprite_collide_any(a, [b]))]


def pressed_keys():
    from velk_engine import pygame_utils

    return [pygame_utils.key_list_of_pressed_keys(Keys((False,) * 512))]


def both(*scenes):
    return lambda: [value for scene in scenes for value in scene()]


# name: (install the replacement, scene)
CASES = {
    **{f"math.{f}": (lambda f=f: counting(math, f), geometry) for f in ("atan", "degrees", "hypot", "sin", "radians", "cos")},
    "builtins.round": (lambda: counting(builtins, "round"), geometry),
    **{f"transform.{f}": (lambda f=f: counting(pygame.transform, f), both(sizes, flips_and_turns))
       for f in ("scale", "flip", "rotate")},
    "mask.from_surface": (lambda: counting(pygame.mask, "from_surface"), both(sizes, collisions)),
    "mask.from_threshold": (lambda: counting(pygame.mask, "from_threshold"), colour_search),
    **{f"sprite.{f}": (lambda f=f: counting(pygame.sprite, f), collisions)
       for f in ("collide_mask", "spritecollideany", "spritecollide")},
    "sprite.Group": (counting_group, collisions),
    "Surface": (rebound_surface, foreign_surface),
    "Rect": (rect_like, foreign_rect),
    "mask.Mask": (mask_like, foreign_mask),
    "key.ScancodeWrapper": (keys_wrapper, pressed_keys),
}


# Scenes that reach no replaced function: they show only that nothing foreign is read as pygame's.
SILENT = {"Surface", "Rect"}
TYPES = ((pygame, "Surface"), (pygame, "Rect"), (pygame.mask, "Mask"), (pygame.key, "ScancodeWrapper"))


def main(case, when):
    install, scene = CASES[case]
    types = [getattr(owner, name) for owner, name in TYPES]

    def restore_types():  # a rebound type serves the import only: the scenes use pygame's own
        for (owner, name), value in zip(TYPES, types):
            setattr(owner, name, value)

    if when == "before":
        install()
    import velk_engine  # noqa: F401

    restore_types()
    if when == "after":
        install()
        restore_types()
    pygame.init()
    calls.clear()
    result = scene()
    print(json.dumps({"calls": calls, "result": repr(result)}))


if __name__ == "__main__":
    main(*sys.argv[1:])
