"""The collector's hook table: Python code run by a collection of the cyclic collector that
starts inside a fast path, crossed with what that code does, over every fast path.

Any allocation of an object the collector tracks may start a collection, and a collection runs
gc.callbacks (and finalisers, weakref callbacks): any Python code, between a check that chose a
fast path and the work done on its strength. Here the code is a gc callback that acts when a
collection starts, under one of three modes:
- short: threshold 1, the generation-0 count one short of it as the call begins, so the first
  tracked allocation of the call starts no collection;
- at: threshold 1, the count at it, so the first tracked allocation starts one;
- each: every tracked allocation of the call starts one (after each collection the callback
  puts the count back over the threshold).
The small free lists (tuples, lists, dicts) are emptied before the call (a full collection
empties them) and, in mode each, after every collection (by objects that take what they hold),
so that an allocation is a tracked allocation and not a reuse. What the imports made is frozen,
which keeps the full collections cheap.

A row is a call crossed with an action. A row that acts at the n-th collection first counts the
collections its call makes in a mode without acting, then runs once for every n up to that
count; a row that acts at every collection runs once per mode.

Actions, on the objects of the scene, looked up when the action runs:
- new:O.F   the field F of O becomes an equal new object (the sprite's stage fields: new equal
            stages from that one on, linked as the engine links them); the old one is dropped;
- del:O.F   the field is deleted;
- key:O.F   a key of F's hash is planted ahead of F in O's instance dict (or module O's dict,
            written key:O:F); its __eq__ raises Boom;
- run:O.F   such a key whose __eq__ deletes the field, once, and answers False;
- clear:O.F the list or dict at the field is emptied in place; clear:O empties the walked
            list O itself (a collision's sprite list, a geometry call's point);
- items:O   the walked point's items become equal new numbers;
- drop      every stage, position list, rectangle and mask becomes an equal new one;
- reinit:pic the searched picture is initialised again as a small one, which frees its pixels;
- draw:pic  black is drawn on it (into its palette, for a palette picture).
O names the sprite `s`, its stages O S F R (source, resizer, flipper, rotator) or an object of
the scene (collisions: a, b (the first listed sprite), list; timers and dispatch: gen, broker,
cet (an event type), chk (its pygame event checker), sub (a subscriber); frame: app, world,
manager and s, a sprite of the world).

A row passes when no run crashes or raises SystemError (any other exception is an ordinary
outcome: the outcome need not be the one of the plain Python call) and nothing the actions
dropped outlives the row: weakrefs to it die after gc.collect(). Lists, dicts and numbers take
no weak reference and are not watched; the count of allocated memory blocks is no measure of them
either: the host's and pygame's caches fill over some hundred runs of a row, more than a row
makes. Nor is a debug interpreter's sys.gettotalrefcount(): pygame's wheel, built for the release
interpreter, leaves it out of its own increments.
A colour search's row also gives what the plain Python call gives, and raises Differs where not.

`python gc_hook_cases.py GROUP [ROW [MODE N]]` runs the group's rows from ROW on (of that row,
the runs after MODE, N: the one that crashed) and prints, flushed, {"start": [row, mode, n]} before each run, then
{"run": [row, mode, n], "exc": ..., "fired": ...}, and {"row": row, "alive": [...]}
after each row: after a crash the last run started is the one that crashed.
"""
import gc
import json
import sys
import weakref
from collections import namedtuple

import pygame

import velk_engine  # noqa: F401  (binds the modules below)
from velk_engine import (app, environ_data, event, event_generator, image_modifier, math_utils, message_broker,
                         sprite, world)
from velk_engine import image_utils
import hook_cases
import plain_image_utils
from hook_cases import STAGE_OF, STAGES, CollisionCase, picture, plant, restage

MODES = ("short", "at", "each")
Row = namedtuple("Row", "id setup call action every modes")
MODULES = {"sprite": sprite, "math_utils": math_utils, "image_modifier": image_modifier,
           "environ_data": environ_data, "event_generator": event_generator}


# ---- the collector's hook -----------------------------------------------------------


class Pad:
    """A tracked object that no free list serves: each one made counts towards a collection."""


def drain(size):
    """Objects that take what the small free lists hold (up to `size` of each), and make what
    they lack afresh."""
    kept = []
    keep = kept.append
    for i in range(size):
        keep((i,))
        keep((i, i))
        keep((i, i, i))
        keep((i, i, i, i))
    for _ in range(min(size, 80)):
        keep([])
        keep({})
    return kept


class Hook:
    """The gc callback: counts the collections that start during the call and runs the action at
    the n-th one (or at every one)."""

    def __init__(self, mode, action, n, every):
        self.mode, self.action, self.n, self.every = mode, action, n, every
        self.count = self.fired = 0
        self.pads = []
        self.live = False

    def __call__(self, phase, info):
        if not self.live:
            return
        if phase == "start":
            self.count += 1
            if self.action and (self.every or self.count == self.n):
                self.fired += 1
                self.action()
        elif self.mode == "each":
            # The count goes back over the threshold, and the free lists are empty again: the
            # call's next tracked allocation starts the next collection.
            self.pads.append([Pad() for _ in range(4)])
            self.pads.append(drain(6))


# ---- what actions plant and drop ------------------------------------------------------


class Boom(Exception):
    pass


class Key:
    """A key of name's hash: its __eq__ raises Boom once armed, or runs `then` once."""

    def __init__(self, name, then=None):
        self.name, self.then, self.raises, self.armed = name, then, then is None, False

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if not self.armed:
            return False
        if self.raises:
            raise Boom(self.name)
        then, self.then = self.then, None
        if then:
            then()
        return False


def equal_new(old):
    """An equal object that is not `old`."""
    if isinstance(old, list):
        return list(old)
    if isinstance(old, dict):
        return dict(old)
    if isinstance(old, pygame.mask.Mask):  # Mask.copy leaves a block behind on some pygames
        made = pygame.mask.Mask(old.get_size())
        made.draw(old, (0, 0))
        return made
    if isinstance(old, (pygame.Rect, pygame.Surface)):
        return old.copy()
    if hasattr(old, "__self__") and hasattr(old, "__name__"):  # a bound method: bound anew
        # by an interned name: the host's lookup cache would keep a new str for a while
        return getattr(old.__self__, sys.intern(old.__name__))
    if isinstance(old, (int, float)) and not isinstance(old, bool):
        return float(old) + 0.0 if isinstance(old, float) else old + 0.0
    if isinstance(old, message_broker.Message_broker):
        made = message_broker.Message_broker()
        made._subscribers = list(old._subscribers)
        return made
    if isinstance(old, pygame.sprite.AbstractGroup):
        return type(old)(*old.sprites())
    return old


class Scene:
    """The objects of a call. `watch` keeps weakrefs to what actions drop; `undo` what a module
    key needs to go away again."""

    def __init__(self, watch):
        self.watch, self.undo, self.keys = watch, [], []

    def dropped(self, label, obj):
        if self.watch is None:
            return
        try:
            self.watch.append((label, weakref.ref(obj)))
        except TypeError:
            pass  # lists, dicts, numbers

    def owner(self, where):
        return getattr(self, where)

    def replace(self, owner, name):
        d = owner.__dict__
        if name in d:
            old = d[name]
            d[name] = equal_new(old)
            self.dropped(name, old)

    def renew(self, s):
        """The sprite's position list, rectangle and mask become equal new objects."""
        for name in ("_pos", "rect", "mask"):
            Scene.replace(self, s, name)

    def drop(self):
        raise NotImplementedError

    def close(self):
        pass


class SpriteScene(Scene):
    """A 40 x 30 sprite at (100, 100), turned and resized once, so every stage holds work."""
    cls = sprite.Sprite_image

    def __init__(self, watch):
        super().__init__(watch)
        self.s = self.cls(picture(40, 30), 100, 100)
        self.s.set_angle_modification(10)

    def owner(self, where):
        return self.s.__dict__[STAGE_OF[where]] if where in STAGE_OF else getattr(self, where)

    def replace(self, owner, name):
        if owner is self.s and name in STAGES + ("_final_modifier",):
            d = self.s.__dict__
            old = [d.get(n) for n in STAGES]
            restage(self.s, STAGES.index(name) if name in STAGES else 3)
            for n, stage in zip(STAGES, old):
                if d.get(n) is not stage:
                    self.dropped(n, stage)
        else:
            Scene.replace(self, owner, name)  # FrameScene borrows this method

    def drop(self):
        self.replace(self.s, STAGES[0])
        self.renew(self.s)


class UserSprite(sprite.Sprite_image):
    """A user's subclass, which adds nothing."""


class UserSpriteScene(SpriteScene):
    cls = UserSprite


class CollisionScene(Scene, CollisionCase):
    """The hook table's collision: the listed sprites are `list` to the actions."""

    def __init__(self, watch):
        Scene.__init__(self, watch)
        CollisionCase.__init__(self)

    @property
    def list(self):
        return self.listed

    def owner(self, where):
        return self.listed[0] if where == "b" else getattr(self, where)

    def drop(self):
        for s in [self.a] + self.listed:
            self.renew(s)
        for s in self.listed:
            self.dropped(s.name, s)
        self.listed.clear()


class PointScene(Scene):
    def __init__(self, watch, point):
        super().__init__(watch)
        self.point = point


class Differs(Exception):
    """A colour search found what the Python form finds on the picture neither before nor after
    the actions."""


PALETTE_WITH_BLACK = [(0, 0, 0), (1, 1, 1)] + [(255, 255, 255)] * 254


class PictureScene(Scene):
    """A picture without black that the action `verb` gives black. With black, the first probe
    of the search finds a pixel: the search's result is the Python form's on the picture before
    or after, and the first probe decides which. Its pixels take more than the C allocator keeps
    of what is freed (32 MiB): initialised again as a small picture, they are unmapped, and a
    read of them fails."""

    def __init__(self, watch, depth, verb):
        super().__init__(watch)
        self.depth = depth
        self.searching = True  # the actions act while true
        self.pic = self.made((6000, 6000) if depth == 8 else (3000, 3000))
        # The Python form's answers, on small pictures of the same kind: the size decides nothing.
        before, after = self.made((3, 2)), self.made((3, 2))
        self.change(after, verb)
        self.answers = [plain_image_utils.get_not_used_color(p) for p in (before, after)]
        assert self.answers[0] != self.answers[1]  # or no result would tell them apart

    def made(self, size):
        pic = pygame.Surface(size, 0, self.depth)
        if self.depth == 8:
            pic.set_palette([(9, 9, 9)] + [(200, 200, 200)] * 255)
        else:
            pic.fill((5, 5, 5))
        return pic

    def change(self, pic, verb):
        if not self.searching:
            return
        if verb == "reinit":
            pygame.Surface.__init__(pic, (3, 2), 0, self.depth)  # black pixels
        if self.depth == 8:
            pic.set_palette(PALETTE_WITH_BLACK)  # where a palette picture's colours are
        elif verb == "draw":
            pic.fill((0, 0, 0), (0, 0, 1, 1))

    def check(self, found):
        if found not in self.answers:
            raise Differs(f"{found}, where the Python form finds one of {self.answers}")

    def removed(self):
        """The colour remover's result, the actions kept to its colour search: pygame's
        from_threshold, which the remover calls first, crashes where a collection inside it
        initialises the picture again (so does the Python form)."""
        search = image_utils.get_not_used_color

        def searching(pic):
            self.searching = True
            try:
                return search(pic)
            finally:
                self.searching = False

        self.searching = False
        image_utils.get_not_used_color = searching
        try:
            return image_modifier.ImageColorRemover.modify(self.pic, [0, 0], 0, (9, 9, 9), 1)[0]
        finally:
            image_utils.get_not_used_color = search

    def check_key(self, removed):
        """The colour key of the remover's result maps one of the answers."""
        keys = [removed.unmap_rgb(removed.map_rgb(answer)) for answer in self.answers]
        if removed.get_colorkey() not in keys:
            raise Differs(f"key {removed.get_colorkey()}, where the Python form keys one of {keys}")


LONG = 10**6  # a delay whose ticks never come during a row


class TimerScene(Scene):
    """Two notifications share a timer; stopping the first leaves it held by the second."""

    def __init__(self, watch):
        super().__init__(watch)
        self.gen = event_generator.Event_generator(message_broker.Message_broker())
        self.first = self.gen.start_event_notification(delay=LONG)
        self.second = self.gen.start_event_notification(delay=LONG)
        self.cet = self.gen._event_types[self.second]
        self.timers = list(self.gen._timers.values())

    def drop(self):
        for id_, et in list(self.gen.__dict__["_event_types"].items()):
            self.dropped("event type", et)
        self.gen.__dict__["_event_types"].clear()  # the event types' last holder
        self.cet = None

    def close(self):
        for id_ in list(self.gen.__dict__.get("_event_types", {})):
            try:
                self.gen.stop_event_notification(id_)
            except Exception:
                pass
        for t in self.timers:
            t.finish()  # its pygame id goes back to the pool


def key_down(key):
    return pygame.event.Event(pygame.KEYDOWN, key=key, mod=0, unicode="", scancode=0)


class DispatchScene(TimerScene):
    """Three notifications with a subscriber each (a key press event, a held key and a timer),
    a queued key press and a queued tick of the timer."""

    def __init__(self, watch):
        Scene.__init__(self, watch)
        pygame.event.clear()
        self.broker = message_broker.Message_broker()
        self.gen = event_generator.Event_generator(self.broker)
        self.log = []
        ids = [self.gen.start_event_notification(event_filter={"type": pygame.KEYDOWN, "key": [pygame.K_a]}),
               self.gen.start_event_notification(key_codes=[pygame.K_a, pygame.K_b]),
               self.gen.start_event_notification(delay=LONG)]
        for id_ in ids:
            self.broker.subscribe(message_broker.Subscriber(id_, self.heard))
        self.cet = self.gen._event_types[ids[0]]
        self.chk = self.cet._checkers[0]
        self.sub = self.broker._subscribers[0]
        self.timers = list(self.gen._timers.values())
        tick = next(iter(self.gen._timers))
        pygame.event.post(key_down(pygame.K_a))
        pygame.event.post(pygame.event.Event(tick))
        environ_data.set_active_pygame_event(key_down(pygame.K_a))
        self.event = event.Event(ids[0], {"key": pygame.K_a, "type": pygame.KEYDOWN})

    def heard(self, type, key):
        self.log.append((type, key))

    def close(self):
        environ_data.set_active_pygame_event(None)
        super().close()
        pygame.event.clear()


class FrameScene(DispatchScene):
    """A 64 x 48 world with three sprites in its manager, one of them moved and turned by the
    key press subscriber, driven by an App's frame."""

    def __init__(self, watch):
        super().__init__(watch)
        self.world = world.World()
        self.world.create_world(64, 48)
        self.app = app.App(self.world, self.gen)
        self.manager = self.world.sprite_manager
        self.sprites = [sprite.Sprite_image(picture(10, 8), 10 + 15 * i, 20) for i in range(3)]
        for s in self.sprites:
            self.manager.add_image_sprite(s)
        self.s = self.sprites[0]
        self.broker.subscribe(message_broker.Subscriber(self.cet.id, self.steer))

    def steer(self):
        self.s.move_sprite_by(1, 1)
        self.s.rotate_to_point([40, 40])

    owner = SpriteScene.owner
    replace = SpriteScene.replace
    drop = SpriteScene.drop


def act(c, spec):
    """Runs one action on the scene."""
    verb, _, target = spec.partition(":")
    if verb == "drop":
        return c.drop()
    if verb in ("reinit", "draw"):
        return c.change(c.pic, verb)
    if verb == "key" and ":" in target:  # a module's dict
        module, name = target.split(":")
        d = MODULES[module].__dict__
        key = Key(name)
        plant(d, name, key)
        key.armed = True
        c.keys.append(key)
        c.undo.append((d, key))
        return None
    where, _, name = target.partition(".")
    owner = c.owner(where)
    if not name:  # the walked list itself
        if verb == "clear":
            owner.clear()
        elif verb == "items":
            owner[:] = [x + 0.0 for x in owner]
        return None
    d = owner.__dict__
    if verb == "new":
        c.replace(owner, name)
    elif verb == "del":
        if name in d:
            c.dropped(name, d.pop(name))
    elif verb == "clear":
        if hasattr(d.get(name), "clear"):
            d[name].clear()
    elif verb in ("key", "run"):
        key = Key(name, None if verb == "key" else (lambda: c.dropped(name, d.pop(name, None))))
        plant(d, name, key)
        key.armed = True
        c.keys.append(key)
    return None


# ---- the table ----------------------------------------------------------------------

SPRITE_FIELDS = ("s._pos", "s.rect", "s.mask") + tuple("s." + f for f in STAGES) + ("s._final_modifier",)
STAGE_FIELDS = tuple(f"{st}.{f}" for st in "OSFR" for f in ("_changed_pos", "_callback")) + (
    "O._changed_image", "S._modification_data", "R._modification_data")
WALKED_LISTS = ("s._pos", "O._changed_pos", "S._changed_pos", "R._changed_pos")


def sprite_actions(fields=SPRITE_FIELDS + STAGE_FIELDS, lists=WALKED_LISTS, modules=()):
    """(action, every): an equal new object at every collection; a deletion, a planted key or an
    emptied list at the n-th."""
    yield "drop", True
    for f in fields:
        yield f"new:{f}", True
    for f in fields:
        yield f"del:{f}", False
        yield f"key:{f}", False
    for f in ("s._pos", "R._callback"):
        yield f"run:{f}", False
    for f in lists:
        yield f"clear:{f}", False
    for m in modules:
        yield f"key:{m}", False


def rows(calls, setup, actions, modes=MODES):
    actions = list(actions)
    for name, call in calls.items():
        for action, every in actions:
            yield Row(f"{name}/{action}", setup, call, action, every, modes)


# The hook table's moves, with a float among the numbers a move adds or places.
MOVES = dict(hook_cases.MOVES, move_sprite_to=lambda c: c.s.move_sprite_to(50.5, 60),
             move_sprite_by=lambda c: c.s.move_sprite_by(3, 4.5))
TURNS = {
    "set_angle_modification": lambda c: c.s.set_angle_modification(30),
    "rotate_to_angle": lambda c: c.s.rotate_to_angle(45),
    "rotate_to_point": lambda c: c.s.rotate_to_point([200, 100]),
    "get_final_angle": lambda c: c.s.get_final_angle(),
    "set_flipx_reverse": lambda c: c.s.set_flipx_reverse(True),
}
SIZES = {
    "change_size_pix": lambda c: c.s.change_size_pix(30, 20),
    "change_width_pix": lambda c: c.s.change_width_pix(30),
    "change_width_proc": lambda c: c.s.change_width_proc(50),
    "change_height_pix_proportionally": lambda c: c.s.change_height_pix_proportionally(15),
    "set_original_size": lambda c: c.s.set_original_size(),
    "change_size_proc": lambda c: c.s.change_size_proc(50, 50),
    "change_size_by_proc": lambda c: c.s.change_size_by_proc(200),
}
GEOMETRY_MODULE_NAMES = ("math", "round", "get_point_on_circle", "get_point_on_circle_left_top",
                         "get_point_on_circle_right_bottom", "get_angle_by_point", "get_angle_by_point_right_top",
                         "calc_size_proportionally")


def move_rows():
    modules = ("sprite:math_utils", "math_utils:get_point_by_angle", "math_utils:get_angle_by_point")
    yield from rows(MOVES, SpriteScene, sprite_actions(modules=modules))


def turn_rows():
    modules = ("image_modifier:math_utils", "image_modifier:pygame", "math_utils:get_point_on_circle")
    yield from rows(TURNS, SpriteScene, sprite_actions(modules=modules))


# A user's subclass takes the setters of one axis, both, none, and a scale.
USER_SIZES = ("change_size_pix", "change_width_proc", "set_original_size", "change_size_proc", "change_size_by_proc")


def size_rows(scene, calls):
    def make():
        modules = ("image_modifier:ImageResizer", "image_modifier:pygame", "sprite:pygame")
        yield from rows({name: SIZES[name] for name in calls}, scene, sprite_actions(modules=modules))
    return make


COLLISIONS = {
    "sprites_collide": lambda c: c.manager.sprites_collide(c.a, c.list[0]),
    "sprite_collide_any": lambda c: c.manager.sprite_collide_any(c.a, c.list),
    "sprite_collide_all": lambda c: c.manager.sprite_collide_all(c.a, c.list),
}


def collision_rows():
    fields = ("a.rect", "a.mask", "b.rect", "b.mask", "b._Sprite__g")
    actions = [("drop", True), ("clear:list", False), ("clear:b._Sprite__g", False)]
    actions += [(f"new:{f}", True) for f in fields]
    actions += [(f"{verb}:{f}", False) for f in fields for verb in ("del", "key", "run")]
    for name, call in COLLISIONS.items():
        for action, every in actions:
            if name == "sprites_collide" and action in ("drop", "clear:list"):
                continue  # no list
            yield Row(f"{name}/{action}", CollisionScene, call, action, every, MODES)


GEOMETRY = {
    "get_point_by_angle": (lambda: [100, 100.5], lambda c: math_utils.get_point_by_angle(c.point, 30, 10)),
    "get_point_on_circle": (lambda: [3, -4.5], lambda c: math_utils.get_point_on_circle([0, 0], c.point, 90)),
    "get_angle_by_point": (lambda: [150, 50.5], lambda c: math_utils.get_angle_by_point([100, 100], c.point)),
    "get_sizes_proportionally": (lambda: [40, 30], lambda c: math_utils.get_sizes_proportionally(*c.point, 20, None)),
}


def geometry_rows():
    actions = [("clear:point", False), ("items:point", True)]
    actions += [(f"key:math_utils:{name}", False) for name in GEOMETRY_MODULE_NAMES]
    for name, (point, call) in GEOMETRY.items():
        setup = lambda watch, point=point: PointScene(watch, point())  # noqa: E731
        for action, every in actions:
            yield Row(f"{name}/{action}", setup, call, action, every, MODES)


def map_actions(fields):
    """A field given as (name, verbs): new at every collection, the others at the n-th."""
    for name, verbs in fields:
        for verb in verbs.split():
            yield f"{verb}:{name}", verb == "new"


GEN_FIELDS = (("gen._event_types", "new clear del key"), ("gen._timers", "new clear del key"))


def timer_rows():
    actions = [("drop", False)] + list(map_actions(GEN_FIELDS + (("cet._checkers", "new clear del key"),)))
    calls = {"stop_event_notification": lambda c: c.gen.stop_event_notification(c.first)}
    yield from rows(calls, TimerScene, actions)


DISPATCH_FIELDS = GEN_FIELDS + (("gen.message_broker", "new del"), ("broker._subscribers", "new clear key"),
                                ("cet._checkers", "new clear del"), ("chk._filter", "new clear key"),
                                ("sub.func_arglist", "clear del"), ("sub.func", "new key"))
DISPATCH = {
    "process_events": lambda c: c.gen.process_events(),
    "notify": lambda c: c.broker.notify(c.event),
    "confirms": lambda c: c.cet.confirms(),
}


def dispatch_rows():
    actions = [("drop", False), ("key:environ_data:_data", False), ("key:event_generator:environ_data", False)]
    actions += list(map_actions(DISPATCH_FIELDS))
    yield from rows(DISPATCH, DispatchScene, actions)


def frame_rows():
    # Drawing runs pygame's own Python code: every tracked allocation collecting is left to the
    # rows that act at every collection.
    fields = ("s._pos", "s.rect", "s.mask", "s._final_modifier", "s._rotator", "s.image", "manager._group",
              "gen._event_types", "R._changed_pos", "R._callback")
    actions = [(f"new:{f}", True) for f in fields] + [("drop", True)]
    nth = [(f"{verb}:{f}", False) for f in fields + ("world.sprite_manager", "app.world", "app.event_generator")
           for verb in ("del", "key")]
    calls = {"do_frame": lambda c: c.app.do_frame()}
    yield from rows(calls, FrameScene, actions)
    yield from rows(calls, FrameScene, nth, ("short", "at"))


def outcome(call):
    """The call, whose Python form raises nothing here: any exception differs."""
    def checked(c):
        try:
            call(c)
        except Differs:
            raise
        except Exception as e:
            raise Differs(repr(e)) from e
    return checked


SEARCHES = {
    "get_not_used_color": outcome(lambda c: c.check(image_utils.get_not_used_color(c.pic))),
    "ImageColorRemover.modify": outcome(lambda c: c.check_key(c.removed())),
}


def colour_rows():
    for depth in (8, 32):
        for verb in ("reinit", "draw"):
            setup = lambda watch, depth=depth, verb=verb: PictureScene(watch, depth, verb)  # noqa: E731
            for name, call in SEARCHES.items():
                yield Row(f"{name}/{depth}-bit/{verb}:pic", setup, call, f"{verb}:pic", True, MODES)
            if verb == "reinit":  # once, at each collection in turn: also after the pixels were read
                yield Row(f"get_not_used_color/{depth}-bit/reinit:pic at the n-th", setup,
                          SEARCHES["get_not_used_color"], "reinit:pic", False, MODES)


GROUPS = {"moves": move_rows, "turns": turn_rows, "sizes": size_rows(SpriteScene, SIZES),
          "user_sizes": size_rows(UserSpriteScene, USER_SIZES), "collisions": collision_rows, "geometry": geometry_rows,
          "timer": timer_rows, "dispatch": dispatch_rows, "frame": frame_rows, "colours": colour_rows}


def table(group):
    return list(GROUPS[group]())


# ---- running ------------------------------------------------------------------------


def run(row, mode, n, watch, acting=True):
    """One call of the row's under the hook; returns (exception name or None, collections, fired)."""
    c = row.setup(watch)
    hook = Hook(mode, (lambda: act(c, row.action)) if acting else None, n, row.every)
    thresholds = gc.get_threshold()
    gc.callbacks.append(hook)
    gc.collect()  # a full collection empties the free lists and sets the generation-0 count to 0
    hook.live = True
    gc.set_threshold(1)
    if mode != "short":
        hook.pads.append(Pad())  # the count at the threshold
    try:
        row.call(c)
        exc = None
    except Exception as e:
        exc = type(e).__name__
    finally:
        hook.live = False
        gc.set_threshold(*thresholds)
        gc.callbacks.remove(hook)
    for key in c.keys:
        key.armed = False
    for d, key in c.undo:
        d.pop(key, None)
    try:
        c.close()
    except Exception:
        pass  # what a row broke may stop its clean-up; the row's outcome is its call's
    return exc, hook.count, hook.fired


COUNTS = {}  # (call, mode): the collections that the call makes in the mode, with no action


def runs_of(row, watch):
    """(mode, n) of every run of the row: n counted in the mode where the row acts at the n-th."""
    for mode in row.modes:
        if row.every:
            yield mode, 0
            continue
        key = (row.id.split("/")[0], row.setup, mode)
        if key not in COUNTS:
            COUNTS[key] = run(row, mode, 0, watch, acting=False)[1]
        for n in range(1, COUNTS[key] + 1):
            yield mode, n


def report(pending):
    """The rows' records, once a collection has had its chance at what their actions dropped."""
    gc.collect()
    for index, watch in pending:
        alive = sorted({label for label, ref in watch if ref() is not None})
        print(json.dumps({"row": index, "alive": alive}), flush=True)
    pending.clear()


def main(group, first=0, crashed=None):
    """Runs the rows from `first` on; of that row, only the runs after the one that `crashed`."""
    pygame.init()
    gc.collect()
    gc.freeze()  # what the imports made stays out of the many collections below
    pending = []
    for index, row in enumerate(table(group)):
        if index < first:
            continue
        watch = []
        for mode, n in list(runs_of(row, watch)):
            if crashed and index == first and (MODES.index(mode), n) <= (MODES.index(crashed[0]), crashed[1]):
                continue
            print(json.dumps({"start": [index, mode, n]}), flush=True)
            exc, count, fired = run(row, mode, n, watch, True)
            print(json.dumps({"run": [index, mode, n], "exc": exc, "fired": fired}), flush=True)
        pending.append((index, watch))
        if len(pending) == 25:
            report(pending)
    report(pending)


if __name__ == "__main__":
    args = sys.argv[1:]
    main(args[0], int(args[1]) if len(args) > 1 else 0, (args[2], int(args[3])) if len(args) > 3 else None)
