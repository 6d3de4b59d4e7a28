"""Sprite_manager: drawing in add order over the background, and collisions by mask."""
import re

import pygame
import pytest

from velk_engine import sprite as sprite_module

Sprite_image = sprite_module.Sprite_image
Sprite_manager = sprite_module.Sprite_manager

RED, GREEN, BLUE, GREY, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (90, 90, 90), (255, 255, 255)


def picture(w, h, color=RED, solid=None):
    """A picture of one colour; with `solid` a set of (x, y), only those pixels are solid."""
    surface = pygame.Surface((w, h), pygame.SRCALPHA)
    surface.fill((*color, 0) if solid else color)
    for xy in solid or ():
        surface.set_at(xy, color)
    return surface


def background(color=GREY):
    surface = pygame.Surface((60, 40))
    surface.fill(color)
    return surface


@pytest.fixture
def window():
    return pygame.Surface((60, 40))


@pytest.fixture
def manager(window):
    return Sprite_manager(window, background())


def color_at(surface, xy):
    return tuple(surface.get_at(xy))[:3]


# ---- drawing -----------------------------------------------------------------------


def test_construction_draws_nothing(window):
    window.fill(WHITE)
    bkg = background()
    m = Sprite_manager(bkg=bkg, window=window)
    assert m._window is window and m._bkg is bkg and isinstance(m._group, pygame.sprite.LayeredDirty)
    assert color_at(window, (0, 0)) == WHITE and len(m._group) == 0


def test_sprites_are_drawn_in_add_order(manager, window):
    a, b, c = (Sprite_image(picture(10, 10, col), 10 + 5 * i, 10) for i, col in enumerate((RED, GREEN, BLUE)))
    for s in (a, b, c):
        manager.add_image_sprite(s)
    assert manager.update_sprites() is None
    assert [color_at(window, (x, 12)) for x in (12, 17, 22, 27)] == [RED, GREEN, BLUE, BLUE]
    assert color_at(window, (5, 5)) == GREY
    manager.remove_image_sprite(a)
    manager.add_image_sprite(a)
    manager.update_sprites()
    assert [color_at(window, (x, 12)) for x in (12, 17, 22)] == [RED, RED, BLUE]


def test_a_sprite_is_held_once_and_removing_a_stranger_does_nothing(manager):
    s = Sprite_image(picture(4, 4), 0, 0)
    manager.add_image_sprite(s)
    manager.add_image_sprite(s)
    manager.remove_image_sprite(Sprite_image(picture(4, 4), 0, 0))
    assert manager._group.sprites() == [s]


def test_moves_and_hiding_show_at_the_next_draw(manager, window):
    s = Sprite_image(picture(10, 10), 0, 0)
    manager.add_image_sprite(s)
    manager.add_image_sprite(Sprite_image(picture(10, 10, BLUE), 40, 0, visible=False))
    manager.update_sprites()
    s.move_sprite_to(30, 20)
    manager.update_sprites()
    assert color_at(window, (2, 2)) == GREY and color_at(window, (32, 22)) == RED
    assert color_at(window, (42, 2)) == GREY  # made hidden
    s.set_visible(False)
    manager.update_sprites()
    assert color_at(window, (32, 22)) == GREY


def test_background_is_repainted_only_when_the_object_changes(manager, window):
    manager.add_image_sprite(Sprite_image(picture(10, 10), 0, 0))
    manager.update_sprites()
    window.set_at((50, 30), WHITE)  # something drawn outside every sprite
    same = manager._bkg
    assert manager._set_background(same) is None
    manager.update_sprites()
    assert color_at(window, (50, 30)) == WHITE and manager._bkg is same
    twin = background()
    manager._set_background(twin)
    manager.update_sprites()
    assert color_at(window, (50, 30)) == GREY and color_at(window, (5, 5)) == RED and manager._bkg is twin
    manager._set_background(background(BLUE))
    manager.update_sprites()
    assert color_at(window, (50, 30)) == BLUE and color_at(window, (5, 5)) == RED


# ---- collisions --------------------------------------------------------------------

LEFT_HALF = {(x, y) for x in range(5) for y in range(10)}
RIGHT_HALF = {(x, y) for x in range(5, 10) for y in range(10)}


@pytest.fixture
def apart(manager):
    """Two 10 x 10 sprites on the same spot whose solid halves do not meet."""
    return Sprite_image(picture(10, 10, solid=LEFT_HALF), 20, 20), Sprite_image(picture(10, 10, solid=RIGHT_HALF), 20, 20)


def test_overlapping_rects_without_solid_overlap(manager, apart):
    a, b = apart
    assert manager.sprites_collide(a, b) is False
    assert manager.sprite_collide_any(a, [b]) is None
    assert manager.sprite_collide_all(a, [b]) == []
    b.move_sprite_by(-1, 0)
    assert manager.sprites_collide(a, b) == [24, 20]
    assert manager.sprite_collide_all(a, [b]) == [b]


def test_rects_sharing_an_edge_do_not_collide(manager):
    a = Sprite_image(picture(10, 10), 0, 0)
    b = Sprite_image(picture(10, 10), 10, 0)
    assert manager.sprites_collide(a, b) is False


@pytest.mark.parametrize("order", [0, 1])
def test_colliding_point_is_in_window_coordinates(manager, order):
    pair = [Sprite_image(picture(10, 10), 100, 50), Sprite_image(picture(10, 10), 105, 52)]
    hit = manager.sprites_collide(*pair[order:], *pair[:order])
    assert type(hit) is list and 105 <= hit[0] <= 109 and 52 <= hit[1] <= 59


def test_collision_point_is_on_both_solid_pixels(manager):
    a = Sprite_image(picture(10, 10, solid={(9, 9)}), 0, 0)
    b = Sprite_image(picture(10, 10, solid={(0, 0), (4, 4)}), 5, 5)
    assert manager.sprites_collide(a, b) == [9, 9] and manager.sprites_collide(b, a) == [9, 9]


def test_list_queries(manager):
    s = Sprite_image(picture(10, 10), 0, 0)
    far = Sprite_image(picture(10, 10), 50, 50)
    hidden = Sprite_image(picture(10, 10), 5, 5, visible=False)
    assert manager.sprite_collide_any(s, [s]) is s
    assert manager.sprite_collide_all(s, [s, s]) == [s]
    assert manager.sprite_collide_any(s, [far, hidden, s]) is hidden
    assert manager.sprite_collide_all(s, (far, hidden, s, hidden)) == [hidden, s]


def test_queries_leave_no_group_on_the_sprites(manager, apart):
    a, b = apart
    manager.add_image_sprite(b)
    for _ in range(50):
        manager.sprite_collide_any(a, [a, b])
        manager.sprite_collide_all(a, [a, b])
    assert a.groups() == [] and not a.alive()
    assert b.groups() == [manager._group]


def test_a_failing_query_leaves_no_group_either(manager, apart):
    a, b = apart
    stranger = pygame.sprite.Sprite()  # no rect, no mask
    for query in (manager.sprite_collide_any, manager.sprite_collide_all):
        with pytest.raises(AttributeError):
            query(a, [b, stranger])
    assert b.groups() == [] and stranger.groups() == []


def test_a_replaced_collide_mask_is_used(manager, monkeypatch):
    a = Sprite_image(picture(10, 10), 0, 0)
    b = Sprite_image(picture(10, 10), 5, 5)
    monkeypatch.setattr(pygame.sprite, "collide_mask", lambda left, right: (1, 2))
    assert manager.sprites_collide(a, b) == [1, 2]


def test_a_sprite_without_mask_collides_by_its_image(manager):
    a = Sprite_image(picture(10, 10), 0, 0)
    b = Sprite_image(picture(10, 10), 5, 5)
    del b.mask
    assert manager.sprites_collide(a, b) is not False


class OwnRect(pygame.Rect):
    pass


@pytest.mark.parametrize("rect_class", [pygame.Rect, OwnRect])
@pytest.mark.parametrize("moved,size,collides", [((5, 5), (10, 10), True), ((10, 0), (10, 10), False),
                                                 ((0, -10), (10, 10), False), ((5, 5), (0, 10), False)])
def test_rect_test_agrees_with_pygame(manager, rect_class, moved, size, collides):
    a = Sprite_image(picture(10, 10), 0, 0)
    b = Sprite_image(picture(10, 10), *moved)
    a.rect, b.rect = rect_class(a.rect), rect_class(b.rect.topleft, size)
    assert a.rect.colliderect(b.rect) == collides
    assert (manager.sprites_collide(a, b) is not False) == collides


# ---- collisions done directly, and every replacement still called --------------------


def pygames_any(sprite, sprite_list):
    group = pygame.sprite.Group(sprite_list)
    try:
        return pygame.sprite.spritecollideany(sprite, group, pygame.sprite.collide_mask)
    finally:
        group.empty()


def pygames_all(sprite, sprite_list):
    group = pygame.sprite.Group(sprite_list)
    try:
        return pygame.sprite.spritecollide(sprite, group, False, pygame.sprite.collide_mask)
    finally:
        group.empty()


def pygames_pair(sprite1, sprite2):
    if not sprite1.rect.colliderect(sprite2.rect):
        return False
    point = pygame.sprite.collide_mask(sprite1, sprite2)
    return [point[0] + sprite1.rect.left, point[1] + sprite1.rect.top] if point else False


class Subsprite(Sprite_image):
    pass


RING = {(x, y) for x in range(10) for y in range(10) if x in (0, 9) or y in (0, 9)}
CHECKER = {(x, y) for x in range(10) for y in range(10) if (x + y) % 2}
EDGE = 2**31 - 2  # pygame wraps a mask offset beyond its int: a sprite near one end meets one near the other

LAYOUTS = {  # name: (query sprite, listed sprites) as (picture size, solid pixels, x, y), an index repeats
    "overlapping": ((10, 10, None, 0, 0), [(10, 10, None, 5, 5), (10, 10, None, 50, 50), (10, 10, None, -3, 8)]),
    "touching edges": ((10, 10, None, 0, 0), [(10, 10, None, 10, 0), (10, 10, None, 0, -10), (10, 10, None, -10, 10)]),
    "zero-size": ((0, 0, None, 3, 3), [(0, 10, None, 3, 3), (10, 10, None, 0, 0), (10, 0, None, 3, 3)]),
    "zero-size listed": ((10, 10, None, 0, 0), [(0, 0, None, 3, 3), (0, 10, None, 2, 0), (10, 10, None, 9, 9)]),
    "duplicates": ((10, 10, None, 0, 0), [(10, 10, None, 4, 4), 0, (10, 10, None, 99, 0), 0, (10, 10, None, 2, 2), 2]),
    "itself listed": ((10, 10, None, 0, 0), ["query", (10, 10, None, 1, 1), "query"]),
    "masks with holes": ((10, 10, RING, 0, 0), [(10, 10, RING, 1, 1), (10, 10, CHECKER, 0, 0), (10, 10, CHECKER, 1, 0),
                                                 (4, 4, None, 3, 3), (10, 10, LEFT_HALF, 0, 0), (10, 10, RIGHT_HALF, -5, 0)]),
    "offsets beyond pygame's int": ((10, 10, None, -EDGE, 0), [(10, 10, None, EDGE - 4, 3), (10, 10, None, EDGE, 30)]),
}


def layout(name, kind=Sprite_image):
    def make(shape):
        w, h, solid, x, y = shape
        s = kind(picture(max(w, 1), max(h, 1), solid=solid), x, y)
        if not w * h:  # a sprite cannot show an empty picture: its rect and mask are set
            s.rect, s.mask = pygame.Rect(x, y, w, h), pygame.mask.Mask((w, h), fill=True)
        return s

    query_shape, listed_shapes = LAYOUTS[name]
    query = make(query_shape)
    listed = []
    for shape in listed_shapes:
        listed.append(query if shape == "query" else listed[shape] if isinstance(shape, int) else make(shape))
    return query, listed


@pytest.mark.parametrize("kind", [Sprite_image, Subsprite])
@pytest.mark.parametrize("name", LAYOUTS)
def test_queries_give_what_pygames_own_code_gives(manager, name, kind):
    query, listed = layout(name, kind)
    for sprite_list in (listed, tuple(listed), listed[::-1]):
        assert manager.sprite_collide_any(query, sprite_list) is pygames_any(query, sprite_list)
        assert manager.sprite_collide_all(query, sprite_list) == pygames_all(query, sprite_list)
    for other in listed:
        assert manager.sprites_collide(query, other) == pygames_pair(query, other)
        assert manager.sprites_collide(other, query) == pygames_pair(other, query)
    assert all(s.groups() == [] for s in [query, *listed])


def test_the_wrapped_offset_is_pygames(manager):
    query, listed = layout("offsets beyond pygame's int")
    assert manager.sprite_collide_all(query, listed) == [listed[0]]  # rectangles 2**32 - 8 apart


@pytest.mark.parametrize("sprite_list", [[5], [None], (2j,), [[], 3.5]], ids=repr)
def test_a_list_pygame_refuses_fails_as_in_pygame(manager, sprite_list):
    a = Sprite_image(picture(10, 10), 0, 0)
    with pytest.raises(Exception) as expected:
        pygame.sprite.Group([Sprite_image(picture(10, 10), 0, 0), *sprite_list])
    for query in (manager.sprite_collide_any, manager.sprite_collide_all):
        with pytest.raises(expected.type, match=re.escape(str(expected.value))):
            query(a, [a, *sprite_list])
    assert a.groups() == []


def test_nested_lists_are_flattened_as_pygame_does(manager):
    a, b = Sprite_image(picture(10, 10), 0, 0), Sprite_image(picture(10, 10), 5, 5)
    assert manager.sprite_collide_all(a, [[b], (a, b)]) == pygames_all(a, [[b], (a, b)]) == [b, a]


def record(calls, name, f):
    def recorded(*args, **kwargs):
        calls.append(name)
        return f(*args, **kwargs)
    return recorded


class RecordingMask(pygame.mask.Mask):
    def overlap(self, other, offset):
        RecordingMask.calls.append("overlap")
        return super().overlap(other, offset)


class RecordingRect(pygame.Rect):
    def __getitem__(self, i):
        RecordingRect.calls.append("rect[i]")
        return super().__getitem__(i)


def replace_pygames(monkeypatch, calls, name, owner=pygame.sprite):
    monkeypatch.setattr(owner, name, record(calls, name, getattr(owner, name)))


def replace_class_of(sprite, **members):
    """The sprite becomes an instance of a subclass holding the given members."""
    sprite.__class__ = type("Replaced", (type(sprite),), members)


def instance_value(name):
    return lambda s: s.__dict__[name]


REPLACEMENTS = {  # name: (install(monkeypatch, calls, query sprite, listed sprite), the queries that must call it)
    "pygame.sprite.collide_mask": (lambda mp, calls, a, b: replace_pygames(mp, calls, "collide_mask"), "pair any all"),
    "pygame.sprite.spritecollideany": (lambda mp, calls, a, b: replace_pygames(mp, calls, "spritecollideany"), "any"),
    "pygame.sprite.spritecollide": (lambda mp, calls, a, b: replace_pygames(mp, calls, "spritecollide"), "all"),
    "pygame.sprite.Group": (lambda mp, calls, a, b: mp.setattr(pygame.sprite, "Group", type(
        "Group", (pygame.sprite.Group,), {"__init__": record(calls, "Group", pygame.sprite.Group.__init__)})), "any all"),
    "a method of pygame's Group": (lambda mp, calls, a, b: replace_pygames(
        mp, calls, "add_internal", pygame.sprite.AbstractGroup), "any all"),
    "a property of a Group subclass": (lambda mp, calls, a, b: mp.setattr(pygame.sprite, "Group", type(
        "Group", (pygame.sprite.Group,), {"spritedict": property(record(calls, "spritedict", instance_value("spritedict")),
                                                                 lambda g, v: g.__dict__.__setitem__("spritedict", v))})),
                                       "any all"),
    "pygame.sprite.AbstractGroup, which Group.__init__ calls": (lambda mp, calls, a, b: mp.setattr(
        pygame.sprite, "AbstractGroup", type("AbstractGroup", (pygame.sprite.AbstractGroup,), {
            "__init__": record(calls, "AbstractGroup", pygame.sprite.AbstractGroup.__init__)})), "any all"),
    "add_internal of a subclass": (lambda mp, calls, a, b: replace_class_of(
        b, add_internal=record(calls, "add_internal", pygame.sprite.Sprite.add_internal)), "any all"),
    "remove_internal of the instance": (lambda mp, calls, a, b: setattr(
        b, "remove_internal", record(calls, "remove_internal", b.remove_internal)), "any all"),
    "__hash__ of a subclass": (lambda mp, calls, a, b: replace_class_of(
        b, __hash__=record(calls, "hash", lambda s: id(s) >> 4)), "any all"),
    "mask of a subclass": (lambda mp, calls, a, b: replace_class_of(
        a, mask=property(record(calls, "mask", instance_value("mask")))), "pair any all"),
    "rect of a subclass": (lambda mp, calls, a, b: replace_class_of(
        b, rect=property(record(calls, "rect", instance_value("rect")))), "pair any all"),
    "__getattribute__ of a subclass": (lambda mp, calls, a, b: replace_class_of(
        b, __getattribute__=record(calls, "getattr", object.__getattribute__)), "pair any all"),
    "a mask of another class": (lambda mp, calls, a, b: setattr(a, "mask", RecordingMask(a.mask.get_size(), fill=True)),
                                "pair any all"),
    "a rect of another class": (lambda mp, calls, a, b: setattr(b, "rect", RecordingRect(b.rect)), "pair any all"),
}


@pytest.mark.parametrize("name", REPLACEMENTS)
def test_every_replacement_is_called_as_pygames_own_code_calls_it(manager, monkeypatch, name):
    install, queries = REPLACEMENTS[name]
    a, b = Sprite_image(picture(10, 10), 0, 0), Sprite_image(picture(10, 10), 5, 5)
    ours = {"pair": lambda: manager.sprites_collide(a, b), "any": lambda: manager.sprite_collide_any(a, [b]),
            "all": lambda: manager.sprite_collide_all(a, [a, b])}
    theirs = {"pair": lambda: pygames_pair(a, b), "any": lambda: pygames_any(a, [b]), "all": lambda: pygames_all(a, [a, b])}
    expected = {query: ours[query]() for query in queries.split()}
    calls = RecordingMask.calls = RecordingRect.calls = []
    install(monkeypatch, calls, a, b)
    for query in queries.split():
        assert theirs[query]() == expected[query]
        their_calls = calls[:]
        calls.clear()
        assert ours[query]() == expected[query]
        assert calls == their_calls and calls, query
        calls.clear()
    assert a.groups() == [] and b.groups() == []


# What stood in pygame when the engine was imported proves nothing: a program may have put its
# own functions there first, and its own classes of the sizes of pygame's in place of Rect and
# Mask (put back after the import: pygame needs them). Each program prints what the engine calls.
BEFORE_IMPORT = """
import pygame, pygame.mask, pygame.sprite
calls = []
def recording(name, f):
    def recorded(*args, **kwargs):
        calls.append(name)
        return f(*args, **kwargs)
    return recorded
class Corner:  # a Rect's size
    __slots__ = ("x", "y", "__weakref__")
    topleft = property(lambda self: (0, 0), lambda self, corner: calls.append("topleft"))
class Bits:  # a Mask's size
    __slots__ = ("bits", "data")
owner, name, replacement, put_back = {replaced}
real = getattr(owner, name)
setattr(owner, name, replacement)
from velk_engine import sprite
if put_back:
    setattr(owner, name, real)
picture = pygame.Surface((10, 10))
a, b = sprite.Sprite_image(picture, 0, 0), sprite.Sprite_image(picture, 5, 5)
manager = sprite.Sprite_manager(picture, picture)
{use}
print(calls)
"""

BEFORE_IMPORT_CASES = {  # name: (owner, name, what stood there at the import, put back), the use, what it prints
    "collide_mask": ('pygame.sprite, "collide_mask", recording("collide_mask", pygame.sprite.collide_mask), False',
                     "manager.sprites_collide(a, b); manager.sprite_collide_any(a, [b])",
                     "['collide_mask', 'collide_mask']"),
    "from_surface": ('pygame.mask, "from_surface", recording("from_surface", pygame.mask.from_surface), False',
                     "del calls[:]; a.change_size_pix(8, 8)", "['from_surface', 'from_surface']"),  # the setter's two runs
    "Rect": ("pygame, 'Rect', Corner, True", "a.rect = Corner(); a.move_sprite_to(3, 4)", "['topleft']"),
    "Mask": ("pygame.mask, 'Mask', Bits, True",  # the query fails as pygame's own collide_mask does
             "a.mask = b.mask = Bits()\n"
             "for query in (lambda: manager.sprite_collide_all(a, [b]), lambda: pygame.sprite.collide_mask(a, b)):\n"
             "    try:\n        query()\n    except Exception as e:\n        calls.append(repr(e))\n"
             "calls[:] = [len(calls) == 2 and calls[0] == calls[1]]",
             "[True]"),
}


@pytest.mark.parametrize("name", BEFORE_IMPORT_CASES)
def test_what_stood_in_pygame_at_the_import_is_not_taken_for_pygames_own(python_run, name):
    replaced, use, printed = BEFORE_IMPORT_CASES[name]
    done = python_run(BEFORE_IMPORT.format(replaced=replaced, use=use))
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[-1] == printed


# ---- code run in the middle of an operation ----------------------------------------


class Recording(pygame.sprite.LayeredDirty):
    def __init__(self, log):
        super().__init__()
        self.log = log

    def repaint_rect(self, rect):
        self.log.append(("repaint", self))

    def draw(self, surface, bgd=None):
        self.log.append(("draw", self))


def test_a_new_background_is_repainted_by_the_group_found_after_clear(window):
    """_group.clear(...) then _group.repaint_rect(...): the group is read again after clear,
    whose code may have replaced it."""
    log = []
    m = Sprite_manager(window, background())
    later = Recording(log)

    class Replacing(pygame.sprite.LayeredDirty):
        def clear(self, surface, bgd):
            m._group = later

    m._group = Replacing()
    m._set_background(background())
    assert log == [("repaint", later)]


def test_drawing_finds_the_groups_draw_before_it_reads_the_window(window):
    """self._group.draw(self._window): the group's method is found before the window is read."""
    log = []
    first, second = Recording(log), Recording(log)

    class Reading(Sprite_manager):
        @property
        def _window(self):
            self.__dict__["_group"] = second
            return self.__dict__["window"]

        @_window.setter
        def _window(self, value):
            self.__dict__["window"] = value

    m = Reading(window, background())
    m._group = first
    m.update_sprites()
    assert log == [("draw", first)]
