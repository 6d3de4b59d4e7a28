"""The hook table: Python code planted inside the lookups that the engine's fast paths make,
crossed with what that code does, run on each fast path. A case's expected outcome is what the
ordinary Python call gives: the exception it raises (or None) and, for some paths, a value read
afterwards.

Hook kinds:
- prop: a property for the field on the engine class that holds it;
- sub: the same property on a user subclass, the owner's class switched to it;
- inst, cls, base: a key whose hash is the name's and whose __eq__ runs the action, planted ahead
  of the name in the owner's instance dict, its class dict or its base class's dict;
- key: such a key in a module dict;
- fn: a module function replaced by one that changes its second argument before or after it
  calls the original;
- del: a value that the call drops, whose __del__ runs the action;
- restore: a position item that a failed move puts back, dropping the item made by the move;
- rebind: a position item whose subtraction gives the sprite a new list without it, so that the
  old list and the item die where the caller lets go of the list; the item's __del__ runs the action.
Targets read `owner.field` (the sprite, a sprite stage O, S, F or R, the listed sprite of a
collision, or `a`, the sprite it is tested against, the event generator `gen` or its event type
`cet`), `module:name` for a module key, and
`function:before` or `function:after` for a replaced math_utils function.

Actions, run by the first hook that fires (the hooks are disarmed then):
- interrupt: raise KeyboardInterrupt;
- relink: the sprite's flipper and rotator are unlinked and replaced by new equal stages, so the
  old ones lose their last references;
- drop: a sprite gets new equal stages (all four), position list, rect and mask; in a collision
  every sprite renews its rect and mask and the list, their only holder, is emptied; the event
  generator's map, the only holder of its event types, is emptied;
- clear, pop: the list being walked (the sprite's position, the sprite list of a collision, the
  caller's point) is emptied or shortened;
- clear_arg, pop_arg: the replaced function's argument is emptied or shortened;
- repos: the sprite's position becomes a new list, [300, 300];
- far_a, far_b: in a collision, a's or b's rect becomes a new one far from the other sprites.

`python hook_cases.py GROUP [FIRST]` runs the group's cases from index FIRST on and prints, for
each case, {"start": index} before it and {"id": ..., "exc": ...} after it (with "value" where
one was read), flushed: after a crash the last case started is the one that crashed.
"""
import copy
import gc
import json
import sys
import weakref
from collections import namedtuple

import pygame

import velk_engine  # noqa: F401  (binds the modules below)
from velk_engine import event_generator, image_modifier, math_utils, message_broker, sprite

KI = "KeyboardInterrupt"
Case = namedtuple("Case", "id setup call kind target action allowed read value")


# ---- the one hook action that has not run yet ------------------------------------------


class Trap:
    action = None  # run once by the first hook that fires, then disarmed
    arg = None  # the argument a replaced function hands to its action


def fire():
    action, Trap.action = Trap.action, None
    if action is not None:
        action()


def field_property(name):
    """A data descriptor for a field kept in the instance dict: every read fires first."""

    def get(self):
        fire()
        try:
            return self.__dict__[name]
        except KeyError:
            raise AttributeError(name) from None

    def put(self, value):
        self.__dict__[name] = value

    return property(get, put)


class SameHash:
    """Found by a dict lookup of `name` on its way to the real entry: its __eq__ runs."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        fire()
        return False


def plant(d, name, key=None):
    """Puts a key of name's hash (a SameHash by default) ahead of `name` in the dict's probe
    sequence; returns the key."""
    key = SameHash(name) if key is None else key
    if name in d:
        value = d.pop(name)  # the key takes the name's slot, the name goes behind it
        d[key] = None
        d[name] = value
    else:
        d[key] = None
    return key


def touch(cls):
    # The host caches class lookups; a change made through the class refreshes its cache.
    setattr(cls, "_x", 1)
    delattr(cls, "_x")


def plant_in_class(cls, name):
    d = gc.get_referents(cls.__dict__)[0]
    key = plant(d, name)
    touch(cls)

    def undo():
        del d[key]
        touch(cls)

    return undo


def class_attr(cls, name, value):
    setattr(cls, name, value)
    return lambda: delattr(cls, name)


class Dying(int):
    """A number whose release fires."""

    def __del__(self):
        fire()


class DyingList(list):
    """A list whose release fires."""

    def __del__(self):
        fire()


class Growing(int):
    """A position item whose sum is a Dying: the item a move by makes."""

    def __add__(self, other):
        return Dying(int(self) + other)


class Rebinding(Dying):
    """A position item whose subtraction gives its sprite (held weakly) a new list of the same
    numbers, without it."""

    def __sub__(self, other):
        d = self.sprite().__dict__
        d["_pos"] = [int(v) for v in d["_pos"]]
        return int(self) - other


MODULES = {"sprite": sprite, "math_utils": math_utils, "image_modifier": image_modifier}


def install(c, kind, target):
    """Plants the hook; returns its undo, or None where it dies with the case's objects. No
    hook keeps a reference to the object it is planted on."""
    if kind == "key":
        module, name = target.split(":")
        d = MODULES[module].__dict__
        key = plant(d, name)
        return lambda: d.pop(key)
    if kind == "fn":
        name, when = target.split(":")
        return replace_function(name, when)
    where, name = target.split(".", 1)
    owner = c.owner(where)
    if kind == "prop":
        return class_attr(type(owner), name, field_property(name))
    if kind == "sub":
        owner.__class__ = type("User" + type(owner).__name__, (type(owner),), {name: field_property(name)})
    elif kind == "inst":
        plant(owner.__dict__, name)
    elif kind in ("cls", "base"):
        return plant_in_class(type(owner).__mro__[kind == "base"], name)
    elif kind == "del" and name == "_pos[0]":
        owner._pos[0] = Dying(owner._pos[0])
    elif kind == "del":
        owner.__dict__[name] = DyingList(owner.__dict__[name])
    elif kind == "restore":
        owner._pos[0] = Growing(owner._pos[0])
    elif kind == "rebind":
        item = Rebinding(owner._pos[0])
        item.sprite = weakref.ref(owner)
        owner._pos[0] = item
    return None


def replace_function(name, when):
    original = getattr(math_utils, name)

    def changing(arg):
        Trap.arg = arg
        fire()

    def replacement(*args):
        if when == "before":
            changing(args[1])
        result = original(*args)
        if when == "after":
            changing(args[1])
        return result

    setattr(math_utils, name, replacement)
    return lambda: setattr(math_utils, name, original)


# ---- what the sprite's stages are replaced with --------------------------------------

STAGES = ("_orig_modifier", "_size_modifier", "_flipper_angle", "_rotator")


def restage(s, first):
    """Replaces the sprite's stages from STAGES[first] on by new ones with the same settings.
    The old ones are unlinked, so that they lose their last references with the sprite's fields."""
    d = s.__dict__
    old = [d[name] for name in STAGES]
    for stage in old[first:]:
        stage.change_callback(None)
    made = []
    prev = old[first - 1] if first else None
    for i in range(first, len(STAGES)):
        data = old[i].__dict__["_modification_data"]
        if i == 0:
            stage = image_modifier.ImageSource(data[0], data[1], data[2])
        elif i == 1:
            stage = image_modifier.ImageResizer(prev, None, None, None)
            stage.__dict__["_modification_data"] = copy.deepcopy(data)
            stage.update()
        elif i == 2:
            flags = [data[k] for k in ("flipx", "flipy", "reverse_angle_x", "reverse_angle_y")]
            stage = image_modifier.ImageFlipper(prev, None, *flags)
        else:
            stage = image_modifier.ImageRotator(prev, None)
            stage.change_angle(data)
        made.append(stage)
        prev = stage
    prev.change_callback(s._update_sprite_data)
    for name, stage in zip(STAGES[first:], made):
        d[name] = stage
    d["_final_modifier"] = prev


def renew(s):
    """The sprite's position list, rectangle and mask become equal new objects."""
    d = s.__dict__
    d["_pos"] = list(d["_pos"])
    d["rect"] = d["rect"].copy()
    d["mask"] = d["mask"].copy()


def act_interrupt(c):
    raise KeyboardInterrupt


ACTIONS = {
    "interrupt": act_interrupt,
    "relink": lambda c: restage(c.s, 2),  # the flipper and the rotator
    "drop": lambda c: c.drop(),
    "clear": lambda c: c.walked().clear(),
    "pop": lambda c: c.walked().pop(),
    "clear_arg": lambda c: Trap.arg.clear(),
    "pop_arg": lambda c: Trap.arg.pop(),
    "repos": lambda c: c.s.__dict__.__setitem__("_pos", [300, 300]),
    "far_a": lambda c: setattr(c.a, "rect", pygame.Rect(500, 500, 10, 10)),
    "far_b": lambda c: setattr(c.listed[0], "rect", pygame.Rect(500, 500, 10, 10)),
}


# ---- the objects of each path -------------------------------------------------------


def picture(w, h):
    image = pygame.Surface((w, h), pygame.SRCALPHA)
    image.fill((200, 0, 0, 255))
    return image


STAGE_OF = {"O": "_orig_modifier", "S": "_size_modifier", "F": "_flipper_angle", "R": "_rotator"}


class SpriteCase:
    """A 40 x 30 sprite at (100, 100); targets name the sprite or one of its stages (STAGE_OF)."""

    def __init__(self):
        self.s = sprite.Sprite_image(picture(40, 30), 100, 100)

    def owner(self, where):
        return self.s if where == "sprite" else self.s.__dict__[STAGE_OF[where]]

    def walked(self):
        return self.s.__dict__["_pos"]

    def drop(self):
        restage(self.s, 0)
        renew(self.s)


class CollisionCase:
    """a collides with b (the first listed sprite, held by the list alone); c is far away."""

    def __init__(self):
        self.manager = sprite.Sprite_manager(picture(8, 8), picture(8, 8))
        self.a = self.named("a", 0, 0)
        self.listed = [self.named("b", 5, 5), self.named("c", 100, 100)]

    @staticmethod
    def named(name, x, y):
        s = sprite.Sprite_image(picture(10, 10), x, y)
        s.name = name
        return s

    def owner(self, where):
        return self.a if where == "a" else self.listed[0]

    def walked(self):
        return self.listed

    def drop(self):
        for s in [self.a] + self.listed:
            renew(s)
        self.listed.clear()


class PointCase:
    def __init__(self, point):
        self.point = point

    def walked(self):
        return self.point


class TimerCase:
    """Two notifications share a timer; stopping the first leaves it held by the second."""

    def __init__(self):
        self.gen = event_generator.Event_generator(message_broker.Message_broker())
        self.first = self.gen.start_event_notification(delay=10**6)
        self.second = self.gen.start_event_notification(delay=10**6)

    def owner(self, where):
        return self.gen if where == "gen" else self.gen.__dict__["_event_types"][self.second]

    def drop(self):
        self.gen.__dict__["_event_types"].clear()  # the event types' last holder

    def close(self):
        self.gen.stop_event_notification(self.second)


# ---- the table ---------------------------------------------------------------------


def expected(action, kind, reads, cleared):
    """What the ordinary call gives. `reads`: whether it reads the hooked name at all;
    `cleared`: what it raises once the walked list is emptied where the hook fires."""
    if action == "interrupt":
        if kind == "del":
            return {None}  # an exception in __del__ is only reported
        if kind in ("cls", "base") or not reads:
            # survives, any of {None, KI}: the host's class lookup clears what a key raises, and
            # how often a field is read (here: at all) is the engine's business
            return {None, KI}
        return {KI}
    if action == "clear":
        # del: survives, any of {None, cleared}: when a dropped value dies is the host's business
        return {None, cleared} if kind == "del" else {cleared}
    return {None}


FIELD_KINDS = ("prop", "sub", "inst", "cls", "base")
SPRITE_ACTIONS = ("interrupt", "relink", "drop", "clear")


def everywhere(call, target):
    return True


def kinds_of(target):
    return ("key",) if ":" in target else FIELD_KINDS


def no_value(call, target, action):
    return None


def table(calls, setup, targets, actions, reads, cleared, read=None, value=no_value):
    """Every call crossed with its targets, their hook kinds and the actions."""
    for name, call in calls.items():
        for target in targets(name):
            for kind in kinds_of(target):
                for action in actions:
                    allowed = expected(action, kind, reads(name, target), cleared(name, kind, target))
                    yield Case(f"{name}/{kind}/{target}/{action}", setup, call, kind, target, action, allowed,
                               read, value(name, target, action))


def listed(calls, setup, specs, read=None, value=no_value):
    """Rows given one by one: (call names, kind, target, action, allowed)."""
    for names, kind, target, action, allowed in specs:
        for name in names:
            yield Case(f"{name}/{kind}/{target}/{action}", setup, calls[name], kind, target, action, allowed,
                       read, value(name, target, action))


# Moves: the Python form sets the position items, then reads the anchor through
# _final_modifier and places the rectangle: `self.rect.topleft = [self._pos[0] - ax, ...]`
# evaluates the position before it reads `rect`; the edge setters read `rect` first. A move by
# direction finds math_utils.get_point_by_angle (and get_angle_by_point) before it copies or
# reads the position for their arguments.
MOVES = {
    "move_sprite_to": lambda c: c.s.move_sprite_to(50, 60),
    "move_sprite_by": lambda c: c.s.move_sprite_by(3, 4),
    "move_sprite_at_angle": lambda c: c.s.move_sprite_at_angle(30, 10),
    "move_sprite_to_angle": lambda c: c.s.move_sprite_to_angle(10),
    "move_sprite_to_point": lambda c: c.s.move_sprite_to_point([200, 100], 10),
    "set_left_to": lambda c: c.s.set_left_to(5),
    "set_centery_to": lambda c: c.s.set_centery_to(40),
}
EDGES = ("set_left_to", "set_centery_to")
BY_DIRECTION = ("move_sprite_at_angle", "move_sprite_to_angle", "move_sprite_to_point")
BEYOND_RECT = {"move_sprite_by_beyond_rect": lambda c: c.s.move_sprite_by(2**40, 0)}


def move_targets(call):
    targets = ["sprite._pos", "sprite._final_modifier", "sprite.rect", "R._changed_pos"]
    if call == "move_sprite_to_angle":
        targets.append("R._changed_angle")
    if call in BY_DIRECTION:
        targets += ["sprite:math_utils", "math_utils:get_point_by_angle"]
    if call == "move_sprite_to_point":
        targets.append("math_utils:get_angle_by_point")
    return targets


def move_rows():
    def cleared(call, kind, target):
        return None if target == "sprite.rect" and call not in EDGES else "IndexError"

    yield from table(MOVES, SpriteCase, move_targets, SPRITE_ACTIONS, everywhere, cleared)
    yield from listed(MOVES, SpriteCase, [
        (MOVES, "del", "sprite._pos[0]", action, expected(action, "del", True, "IndexError"))
        for action in SPRITE_ACTIONS] + [
        (BY_DIRECTION, "fn", "get_point_on_circle:before", "clear_arg", {"IndexError"}),
    ])
    # Finding the fold may run code that gives the sprite a new position: the Python form works
    # the direction out from the position it reads after that.
    yield from listed(MOVES, SpriteCase, [(("move_sprite_to_point",), "inst", "sprite.normalize_angle", "repos", {None})],
                      lambda c, result: c.s._pos, lambda *row: [295, 291])
    # A corner beyond the rectangle's int fails with TypeError, whatever putting the old
    # position back drops on the way (the Python form puts nothing back); nothing leaks.
    yield from listed(BEYOND_RECT, SpriteCase, [
        (BEYOND_RECT, "restore", "sprite._pos[0]", action, {"TypeError"}) for action in ("pop", "clear")
    ], value=lambda *row: "no leak")


# Turns: the rotator runs (reading the flipper's result, its own angle, and math_utils through
# image_modifier's global), the sprite stores its new `rect` and then places it as a move does.
# get_final_angle reads _final_modifier and its angle only.
TURNS = {
    "set_angle_modification": lambda c: c.s.set_angle_modification(30),
    "rotate_to_angle": lambda c: c.s.rotate_to_angle(45),
    "rotate_to_point": lambda c: c.s.rotate_to_point([200, 100]),
    "get_final_angle": lambda c: c.s.get_final_angle(),
}
TURNING = ("set_angle_modification", "rotate_to_angle", "rotate_to_point")


def turn_targets(call):
    if call == "get_final_angle":
        return ["sprite._final_modifier", "R._changed_angle"]
    targets = ["sprite._rotator", "sprite._final_modifier", "sprite._pos", "sprite.rect", "R._modification_data",
               "R._changed_pos", "F._changed_angle", "image_modifier:math_utils", "math_utils:get_point_on_circle"]
    if call == "rotate_to_point":
        targets += ["sprite:math_utils", "math_utils:get_angle_by_point"]
    return targets


def turn_cleared(call, kind, target):
    if call == "get_final_angle":
        return None
    # A property fires where `rect` is read, after the position was; a key fires already where
    # the sprite stores its new rect.
    if target == "sprite.rect" and kind in ("prop", "sub"):
        return None
    return "IndexError"


def corner_source(c, result):
    """The position after the call, and whether the rect's y corner came from it."""
    ay = c.s._final_modifier.get_modified_pos()[1]
    return [c.s._pos, "y from it" if c.s.rect.y == int(c.s._pos[1] - ay) else "y from an earlier one"]


def turn_rows():
    yield from table(TURNS, SpriteCase, turn_targets, SPRITE_ACTIONS, everywhere, turn_cleared)
    # As for moves: the direction from the position read after the fold was found.
    yield from listed(TURNS, SpriteCase, [(("rotate_to_point",), "inst", "sprite.normalize_angle", "repos", {None})],
                      lambda c, result: c.s.get_final_angle(), lambda *row: -26.56505117707799)
    # Placing the turned picture: the x corner's subtraction gives the sprite a new list; the
    # old one, and with it the item, die before the Python form reads the position for y.
    yield from listed(TURNS, SpriteCase, [(("set_angle_modification", "rotate_to_angle"), "rebind", "sprite._pos[0]",
                                           "repos", {None})], corner_source, lambda *row: [[300, 300], "y from it"])
    yield from listed(TURNS, SpriteCase, [
        (TURNING, "del", "R._changed_pos", action, expected(action, "del", True, "IndexError"))
        for action in SPRITE_ACTIONS] + [
        # the rotator passes copies of the centre and the anchor and reads neither afterwards
        (TURNING, "fn", "get_point_on_circle:before", "clear_arg", {"IndexError"}),
        (TURNING, "fn", "get_point_on_circle:after", "clear_arg", {None}),
    ])


# Sizes: each setter runs the resizer, flipper and rotator twice (priority, then target), each
# run ending in the sprite taking the picture and placing its rectangle; then it recomputes the
# other target, reading _orig_modifier only for the percent target (the pixel setters).
SIZES = {
    "change_size_pix": lambda c: c.s.change_size_pix(30, 20),
    "change_width_pix": lambda c: c.s.change_width_pix(30),
    "set_original_size": lambda c: c.s.set_original_size(),
    "change_size_proc": lambda c: c.s.change_size_proc(50, 50),
    "change_size_by_proc": lambda c: c.s.change_size_by_proc(200),
}
IN_PROC = ("change_size_proc", "change_size_by_proc")
SIZE_TARGETS = ["sprite._size_modifier", "sprite._orig_modifier", "sprite._final_modifier", "sprite._pos",
                "sprite.rect", "S._modification_data", "S._callback", "S._changed_pos", "O._changed_image",
                "R._changed_pos"]
# The target in force after the call, read back once the hooks are gone.
SIZE_VALUES = {"change_size_pix": [30, 20], "change_width_pix": [30, None], "set_original_size": [None, None],
               "change_size_proc": [50, 50], "change_size_by_proc": [200.0, 200.0]}


def size_value(call, target, action):
    if (call, target, action) == ("change_size_proc", "S._modification_data", "drop"):
        # The hook fires where change_size_priority reads the settings to store the new priority:
        # the new resizer copies the old pixel priority and keeps it; the pixel target follows
        # its picture, of the original size.
        return [40, 30]
    return SIZE_VALUES[call]


def target_in_force(c, result):
    resizer = c.s.__dict__["_size_modifier"]
    return resizer.get_size_pix() if resizer.is_size_priority_pix() else resizer.get_size_proc()


def size_rows():
    def reads(call, target):
        return not (target == "sprite._orig_modifier" and call in IN_PROC)

    def cleared(call, kind, target):
        return None if target == "sprite._orig_modifier" else "IndexError"

    yield from table(SIZES, SpriteCase, lambda call: SIZE_TARGETS, SPRITE_ACTIONS, reads, cleared,
                     target_in_force, size_value)
    yield from listed(SIZES, SpriteCase, [
        (SIZES, "del", "S._changed_pos", action, expected(action, "del", True, "IndexError"))
        for action in SPRITE_ACTIONS], target_in_force, size_value)


# Collisions: the Python form builds the temporary group from the list before it reads any rect
# or mask, and every query reads b's rect and mask. drop renews every rect and mask and empties
# the list, whose listed sprites then have no other holder.
COLLISIONS = {
    "sprites_collide": lambda c: c.manager.sprites_collide(c.a, c.listed[0]),
    "sprite_collide_any": lambda c: c.manager.sprite_collide_any(c.a, c.listed),
    "sprite_collide_all": lambda c: c.manager.sprite_collide_all(c.a, c.listed),
}
COLLISION_VALUES = {"sprites_collide": "a point", "sprite_collide_any": "b", "sprite_collide_all": ["b"]}


def found(c, result):
    if isinstance(result, list) and result and not hasattr(result[0], "name"):
        return "a point"
    if isinstance(result, list):
        return [s.name for s in result]
    return getattr(result, "name", result)


MISSED_VALUES = {"sprites_collide": False, "sprite_collide_any": None, "sprite_collide_all": []}


def collision_rows():
    for case in table(COLLISIONS, CollisionCase, lambda call: ["sprite.rect", "sprite.mask"],
                      ("interrupt", "drop", "clear"), everywhere, lambda call, kind, target: None,
                      found, lambda call, target, action: COLLISION_VALUES[call]):
        if not (case.id.startswith("sprites_collide/") and case.action == "clear"):  # no list
            yield case
    # A key in one sprite's dict moves the other far away. The Python form reads b's
    # _Sprite__g (Group.add) before any rect, and collide_mask reads b.rect and a.rect before
    # a.mask and b.mask: what it read before the key ran is not read again, what it reads after is.
    yield from listed(COLLISIONS, CollisionCase, [
        (("sprite_collide_any", "sprite_collide_all"), "inst", "sprite._Sprite__g", "far_a", {None}),
        (COLLISIONS, "inst", "sprite.rect", "far_a", {None}),
        (COLLISIONS, "inst", "a.mask", "far_b", {None}),
    ], found, lambda call, target, action: MISSED_VALUES[call] if action == "far_a" else COLLISION_VALUES[call])


# Geometry: the Python forms read their points before they look up the next function and again
# inside it: get_point_by_angle reads the start point after it looked up `round`, and the
# quadrant functions read their points after get_point_on_circle and get_angle_by_point found
# them; `math` is read only after the points, and the moved point of get_point_by_angle is
# indexed once more after get_point_on_circle returns.
GEOMETRY = {
    "get_point_by_angle": (lambda: [100, 100], lambda c: math_utils.get_point_by_angle(c.point, 30, 10)),
    "get_point_on_circle": (lambda: [3, -4], lambda c: math_utils.get_point_on_circle([0, 0], c.point, 90)),
    "get_angle_by_point": (lambda: [150, 50], lambda c: math_utils.get_angle_by_point([100, 100], c.point)),
}
GEOMETRY_KEYS = {  # name: what clearing the caller's point there gives
    "get_point_by_angle": {"get_point_on_circle": None, "round": "IndexError", "math": None},
    "get_point_on_circle": {"get_point_on_circle_right_top": "IndexError", "math": None},
    "get_angle_by_point": {"get_angle_by_point_right_top": "IndexError", "math": None},
}


def geometry_specs(call):
    for name, cleared in GEOMETRY_KEYS[call].items():
        yield "key", f"math_utils:{name}", "interrupt", {KI}
        yield "key", f"math_utils:{name}", "clear", {cleared}
    if call == "get_point_by_angle":
        for when in ("before", "after"):
            for action in ("clear_arg", "pop_arg"):
                yield "fn", f"get_point_on_circle:{when}", action, {"IndexError"}
    else:
        step = next(iter(GEOMETRY_KEYS[call]))
        yield "fn", f"{step}:before", "clear_arg", {"IndexError"}
        yield "fn", f"{step}:after", "clear_arg", {None}


def geometry_rows():
    for call, (point, run_call) in GEOMETRY.items():
        setup = lambda point=point: PointCase(point())  # noqa: E731
        yield from listed({call: run_call}, setup, [([call], *spec) for spec in geometry_specs(call)])


# Timer clean-up: the Python form reads the generator's _event_types to filter it and asks the
# collector about each timer; it reads no event type's _checkers.
def timer_rows():
    calls = {"stop_event_notification": lambda c: c.gen.stop_event_notification(c.first)}
    for case in table(calls, TimerCase, lambda call: ["cet._checkers", "gen._event_types"], ("interrupt", "drop"),
                      lambda call, target: target == "gen._event_types", lambda *a: None):
        if not (case.kind == "base" and case.target.startswith("gen.")):  # its base is object
            yield case


GROUPS = {"moves": move_rows, "turns": turn_rows, "sizes": size_rows, "collisions": collision_rows,
          "geometry": geometry_rows, "timer": timer_rows}


def cases(group):
    return list(GROUPS[group]())


# ---- running ------------------------------------------------------------------------


def run(case):
    c = case.setup()
    undo = install(c, case.kind, case.target)
    action = ACTIONS[case.action]
    Trap.action = lambda: action(c)
    result = None
    try:
        result = case.call(c)
        exc = None
    except BaseException as e:  # KeyboardInterrupt is an outcome here
        exc = type(e).__name__
    finally:
        Trap.action = Trap.arg = None
        if undo:
            undo()
    record = {"id": case.id, "exc": exc}
    if exc is None and case.read:
        record["value"] = case.read(c, result)
    if hasattr(c, "close"):
        c.close()
    return record


def type_error_holds():
    """References to TypeError and live TypeError objects: what a leaked error keeps (the
    type, before 3.12, whose errors stay unnormalized; the error object from 3.12 on)."""
    return sys.getrefcount(TypeError) + sum(type(o) is TypeError for o in gc.get_objects())


def leaks(case, runs=20):
    """Whether every run of the case keeps its TypeError."""
    for _ in range(3):
        run(case)
    gc.collect()
    before = type_error_holds()
    for _ in range(runs):
        run(case)
    gc.collect()
    return type_error_holds() - before >= runs


def main(group, first):
    for index, case in enumerate(cases(group)):
        if index < first:
            continue
        print(json.dumps({"start": index}), flush=True)
        record = run(case)
        if case.kind == "restore" and record["exc"] == "TypeError":
            record["value"] = "leak" if leaks(case) else "no leak"
        print(json.dumps(record), flush=True)
        if index % 64 == 0:
            gc.collect()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
