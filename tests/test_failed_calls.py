"""A call that fails leaves its sprite, text sprite or sprite of a type as it was: every getter,
the picture, rectangle and mask, each stage's settings and result, the very objects held, and
the change mark. The next ordinary call then gives what it gives on a twin that never saw the
failure. A picture too large for pygame's masks or its flip is refused before the sprite changes."""
import mmap
import os
from decimal import Decimal

import pygame
import pytest

import velk_engine as ve

Sprite_image = ve.sprite.Sprite_image
TextImageGenerator = ve.image_generator.TextImageGenerator
NAN, INF = float("nan"), float("inf")
to_bytes = getattr(pygame.image, "tobytes", None) or pygame.image.tostring


@pytest.fixture(autouse=True)
def window():
    """A window (text sprites and new base pictures are converted for it); the display is left
    as it was found, its video system on where it was on."""
    was_on = pygame.display.get_init()
    pygame.display.init()
    pygame.display.set_mode((320, 240))
    pygame.font.init()
    yield
    pygame.display.quit()
    if was_on:
        pygame.display.init()


class Unbooled:
    """Asking its truth fails."""

    def __bool__(self):
        raise ZeroDivisionError("truth asked")


class Uncompared:
    """True, but comparing it fails."""

    def __bool__(self):
        return True

    def __eq__(self, other):
        raise ZeroDivisionError("compared")

    __ne__ = __eq__
    __hash__ = object.__hash__


class Unloadable(ve.sprite_type_costume.Sprite_type_costume):
    """A costume whose picture cannot be had."""

    def get_image(self):
        raise RuntimeError("cannot load")

    def get_pos(self):
        return [0, 0]

    def get_angle(self):
        return 0


def picture(w=40, h=30):
    image = pygame.Surface((w, h), pygame.SRCALPHA)
    image.fill((200, 40, 40, 255))
    if w > 4 and h > 4:
        image.fill((0, 0, 0, 0), (0, 0, w // 3, h // 3))  # a clear corner: any turn or mirror shows
    return image


def settled(s):
    """Every stage holds something of its own, and the change mark is cleared."""
    s.change_size_proc(150, 120)
    s.set_angle_modification(20.5)
    s.set_flipx_reverse(True)
    s.dirty = 0
    return s


def image_sprite(cls=Sprite_image):
    return settled(cls(picture(), 100, 80, True, 10, 5, 30))


def text_sprite():
    return settled(ve.sprite_text.Sprite_text(120, 60, True, "hello", back_color=(0, 0, 60)))


def typed_sprite():
    kind = ve.sprite_type.Sprite_type()
    make = ve.sprite_type_costume.Sprite_type_costume_image
    for name, image, angle in [("a", picture(), 0), ("b", picture(20, 30), 90), ("zero", picture(0, 0), 45)]:
        kind.add_costume(name, make(image, [5, 5], angle))
    kind.add_costume("broken", Unloadable())
    s = ve.sprite_of_type.Sprite_of_type(kind, 100, 80)
    s.set_flipy_reverse(True)
    return settled(s)


class Unplaced(Sprite_image):
    """Its placements fail once armed: the engine's own part of a move or an edge setter is put back."""

    armed = False

    def _update_rect_from_pos(self):
        if self.armed:
            raise RuntimeError("unplaced")
        Sprite_image._update_rect_from_pos(self)

    def _update_pos_from_rect(self):
        if self.armed:
            raise RuntimeError("unplaced")
        Sprite_image._update_pos_from_rect(self)


def unplaced_sprite():
    s = image_sprite(Unplaced)
    s.armed = True
    return s


# ---- what a sprite shows and holds


def picture_of(image):
    return image.get_size(), to_bytes(image, "RGBA")


def stages(s):
    line = [s._orig_modifier, s._size_modifier, s._flipper_angle, s._rotator]
    return line + [s] if isinstance(s, TextImageGenerator) else line


def settings_of(stage):
    data = stage._modification_data
    if isinstance(data, list):  # the source: its own picture, anchor and angle
        return [picture_of(data[0]), data[1], data[2]]
    if isinstance(data, dict) and "font" in data:  # the text stage: its font by what it draws
        font = data["font"]
        return dict(data, font=(font.get_underline(), font.get_bold(), font.get_italic(), font.get_linesize()))
    return data


GETTERS = ("get_start_angle", "get_angle_modification", "get_final_angle", "get_original_size", "get_size_pix",
           "get_real_size", "get_applied_size_pix", "get_size_proc", "get_sprite_pos", "get_sprite_rect",
           "get_flipx_reverse", "get_flipy_reverse", "get_visible", "get_sprite_costume", "get_text", "get_text_color",
           "get_back_color", "get_font_name", "get_font_size", "get_font_bold", "get_font_italic",
           "get_font_underline", "get_pos", "get_angle")


def looks(s):
    """Everything readable, compared by value (repr: a NaN stored equals itself)."""
    readable = {name: getattr(s, name)() for name in GETTERS if hasattr(s, name)}
    mask = (s.mask.get_size(), s.mask.count(), s.mask.centroid())
    results = [(picture_of(st.get_modified_image()), st.get_modified_pos(), st.get_modified_angle())
               for st in stages(s)]
    return repr((readable, picture_of(s.image), s.rect, mask, s.dirty, [settings_of(st) for st in stages(s)], results))


def held(s):
    """The objects the sprite and its stages hold, compared by identity."""
    objects = [s.image, s.rect, s.mask, s._pos]
    for st in stages(s):
        objects += [st._modification_data, st._changed_image, st._changed_pos, st._changed_angle]
    return objects


# ---- one table: (object, failing call, error, ordinary call after it)

GROW = ("image", image_sprite, lambda s: s.change_size_pix(30, 20))
RETEXT = ("text", text_sprite, lambda t: t.change_data(text="ok"))
SWITCH = ("typed", typed_sprite, lambda s: s.set_costume("b", True))
UNPLACED = ("unplaced", unplaced_sprite, lambda s: s.get_sprite_pos())


def rows(kind, failures):
    name, make, ordinary = kind
    return [pytest.param(make, fail, error, ordinary, id=f"{name}:{label}") for label, fail, error in failures]


CASES = rows(GROW, [
    ("change_image(0 x 0)", lambda s: s.change_image(picture(0, 0)), ZeroDivisionError),
    ("change_image(str)", lambda s: s.change_image("x"), AttributeError),  # after the priority's own run
    ("change_image(apply_proc_size unbooled)", lambda s: s.change_image(picture(), Unbooled()), ZeroDivisionError),
    ("change_pos_offset(nan)", lambda s: s.change_pos_offset(NAN, 0), ValueError),
    ("change_base_angle(Decimal)", lambda s: s.change_base_angle(Decimal(1)), TypeError),
    ("change_base_image(0 x 0)", lambda s: s.change_base_image(picture(0, 0)), ZeroDivisionError),
    ("change_base_image(pos nan)", lambda s: s.change_base_image(pos=[NAN, 0]), ValueError),
    ("change_size_pix(nan)", lambda s: s.change_size_pix(NAN, NAN), ValueError),
    ("change_size_pix(2**31)", lambda s: s.change_size_pix(2**31, 2**31), ValueError),
    ("change_width_pix(10**30)", lambda s: s.change_width_pix(10**30), TypeError),
    ("change_height_pix(10**30)", lambda s: s.change_height_pix(10**30), TypeError),
    ("change_width_pix_proportionally(nan)", lambda s: s.change_width_pix_proportionally(NAN), ValueError),
    ("change_height_pix_proportionally(inf)", lambda s: s.change_height_pix_proportionally(INF), OverflowError),
    ("change_size_proc(nan)", lambda s: s.change_size_proc(NAN, 50), ValueError),
    ("change_width_proc(1e300)", lambda s: s.change_width_proc(1e300), TypeError),
    ("change_height_proc(nan)", lambda s: s.change_height_proc(NAN), ValueError),
    ("change_size_by_proc(nan)", lambda s: s.change_size_by_proc(NAN), ValueError),
    ("_set_size_pix(nan)", lambda s: s._set_size_pix(NAN, 1), ValueError),
    ("_set_size_proc(nan)", lambda s: s._set_size_proc(1, NAN), ValueError),
    ("set_flipx_reverse(unbooled)", lambda s: s.set_flipx_reverse(Unbooled()), ZeroDivisionError),
    ("set_flipy_reverse(uncompared)", lambda s: s.set_flipy_reverse(Uncompared()), ZeroDivisionError),  # after the flip
    ("set_angle_modification(nan)", lambda s: s.set_angle_modification(NAN), pygame.error),
    ("set_angle_modification(inf)", lambda s: s.set_angle_modification(INF), pygame.error),
    ("set_angle_modification(1e308)", lambda s: s.set_angle_modification(1e308), pygame.error),
    ("rotate_to_angle(nan)", lambda s: s.rotate_to_angle(NAN), pygame.error),
    ("rotate_to_point(nan)", lambda s: s.rotate_to_point([NAN, 0]), TypeError),
    ("move_sprite_to(2**40)", lambda s: s.move_sprite_to(2**40, 0), TypeError),
    ("move_sprite_by(2**40)", lambda s: s.move_sprite_by(0, 2**40), TypeError),
    ("move_sprite_at_angle(2**40)", lambda s: s.move_sprite_at_angle(0, 2**40), TypeError),
    ("move_sprite_to_angle(2**40)", lambda s: s.move_sprite_to_angle(2**40), TypeError),
    ("move_sprite_to_point(2**40)", lambda s: s.move_sprite_to_point([0, 0], 2**40), TypeError),
    ("set_left_to(inf)", lambda s: s.set_left_to(INF), TypeError),
    ("set_centery_to(2**40)", lambda s: s.set_centery_to(2**40), TypeError),
]) + rows(UNPLACED, [
    ("move_sprite_to", lambda s: s.move_sprite_to(5, 6), RuntimeError),
    ("move_sprite_by", lambda s: s.move_sprite_by(5, 6), RuntimeError),
    ("set_left_to", lambda s: s.set_left_to(5), RuntimeError),
    ("set_centery_to", lambda s: s.set_centery_to(5), RuntimeError),
]) + rows(RETEXT, [
    ("change_data(text=5)", lambda t: t.change_data(text=5), TypeError),
    ("change_data(text_color)", lambda t: t.change_data(text_color=(-1, 0, 0)), ValueError),
    ("change_data(font_name=5)", lambda t: t.change_data(font_name=5), TypeError),
    ("change_data(font_size='x')", lambda t: t.change_data(font_size="x"), TypeError),
    ("change_data(bold unbooled)", lambda t: t.change_data(bold=Unbooled()), ZeroDivisionError),
    ("change_data(italic unbooled)", lambda t: t.change_data(italic=Unbooled()), ZeroDivisionError),
    ("change_data(underline unbooled)", lambda t: t.change_data(underline=Unbooled()), ZeroDivisionError),
    # the kept font's underline is switched on before the render fails
    ("change_data(underline, text_color)", lambda t: t.change_data(underline=True, text_color="nope"), ValueError),
    ("change_data(font_size, underline, text)", lambda t: t.change_data(font_size=30, underline=True, text=5),
     TypeError),
    ("change_back_color('nope')", lambda t: t.change_back_color("nope"), ValueError),
    ("change_pos(nan)", lambda t: t.change_pos([NAN, 3]), ValueError),
    ("change_angle('x')", lambda t: t.change_angle("x"), TypeError),
    ("change_size_proc(nan)", lambda t: t.change_size_proc(NAN, 50), ValueError),
    ("set_angle_modification(inf)", lambda t: t.set_angle_modification(INF), pygame.error),
]) + rows(SWITCH, [
    ("set_costume(0 x 0)", lambda s: s.set_costume("zero", True), ZeroDivisionError),  # after the turn that keeps it
    ("set_costume(unloadable)", lambda s: s.set_costume("broken", False), RuntimeError),
    ("set_costume(save_moving_angle unbooled)", lambda s: s.set_costume("b", Unbooled()), ZeroDivisionError),
    ("set_costume_by_offset(onto 0 x 0)", lambda s: s.set_costume_by_offset(2, True, False), ZeroDivisionError),
    ("set_costume(missing)", lambda s: s.set_costume("missing", True), ve.exception.VelkEngineExceprion),
    ("change_size_pix(nan)", lambda s: s.change_size_pix(NAN, NAN), ValueError),
])


@pytest.mark.parametrize("make,fail,error,ordinary", CASES)
def test_a_failed_call_changes_nothing_and_the_next_call_works(make, fail, error, ordinary):
    s, twin = make(), make()
    before, objects = looks(s), held(s)
    with pytest.raises(error):
        fail(s)
    assert looks(s) == before
    assert all(now is then for now, then in zip(held(s), objects))
    ordinary(s)
    ordinary(twin)
    assert looks(s) == looks(twin)


class OnceUnderlined:
    """A font whose underline switch works once: putting it back fails."""

    def __init__(self):
        self.font, self.switched = pygame.font.SysFont("Arial", 20), 0

    def set_underline(self, on):
        self.switched += 1
        if self.switched > 1:
            raise RuntimeError("switched twice")

    def render(self, *args):
        return self.font.render(*args)


class FlakyFontText(TextImageGenerator):
    @staticmethod
    def _get_font_by_data(font_options):
        return OnceUnderlined()


def test_a_put_back_that_fails_keeps_the_calls_own_error():
    stage = FlakyFontText("a")
    with pytest.raises(ValueError, match="^invalid color argument$") as failure:
        stage.change_data(underline=True, text_color="nope")
    assert failure.value.__context__ is None and failure.value.__cause__ is None
    assert stage._modification_data["font"].switched == 2 and stage.get_font_underline() is False


# A failing call whose own replacement lets go of everything the call keeps (a size setter: the
# stages from the resizer on): the put-back brings it all back, under the debug allocator (a
# freed object used would stop the process).
DROPPING = """
import gc, pygame
from velk_engine import sprite

class Dropping(sprite.Sprite_image):
    armed = False

    def _update_size_proc_from_reality(self):
        if not self.armed:
            return sprite.Sprite_image._update_size_proc_from_reality(self)
        stages = [self._size_modifier, self._flipper_angle, self._rotator]
        for stage in stages:
            if isinstance(stage._modification_data, (dict, list)):
                stage._modification_data.clear()
            for name in ("_modification_data", "_changed_image", "_changed_pos", "_changed_angle"):
                delattr(stage, name)
        for name in ("image", "rect", "mask", "dirty", "_size_modifier", "_flipper_angle", "_rotator"):
            delattr(self, name)
        del stages, stage
        gc.collect()
        raise RuntimeError("dropped")

s, twin = Dropping(pygame.Surface((40, 30)), 10, 10), Dropping(pygame.Surface((40, 30)), 10, 10)
s.armed = True
try:
    s.change_size_pix(30, 20)
except RuntimeError as e:
    print(e)
s.armed = False
for sprite_ in (s, twin):
    sprite_.change_size_proc(50, 50)
print(s.get_size_pix(), s.get_size_proc(), s.rect == twin.rect, s.image.get_size())
"""


def test_a_put_back_survives_a_call_that_let_go_of_everything(python_run, monkeypatch):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    done = python_run(DROPPING)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[-2:] == ["dropped", "(20, 15) [50, 50] True (20, 15)"]


# ---- a picture too large for pygame's masks (and its flip)
# Each picture has 2 GiB of pixels (32 bits, 23171 x 23171), on which pygame's masks and its flip
# crash; they lie in an anonymous map that nothing touches, so it costs no memory. A stage of the
# sprite hands one on at its next run. Where a refusal could fail, the process would crash: those
# cases run in a fresh interpreter.

SIDE = 23171
TOO_LARGE = f"picture of {SIDE} x {SIDE} pixels is too large"
BIG = f"""
import mmap, pygame
big = pygame.image.frombuffer(mmap.mmap(-1, {SIDE} * {SIDE} * 4), ({SIDE}, {SIDE}), "RGBX")
"""


def handing(s, stage, image):
    """The sprite's stage `stage` hands `image` on at its next run."""
    getattr(s, stage).get_modified_image = lambda: image
    return s


REFUSED = BIG + f"""
import sys
sys.path.insert(0, {os.path.dirname(__file__)!r})
from test_failed_calls import handing, held, image_sprite, looks

# a setter whose run ends in the picture update, the update called on its own, and a flip
for stage, update in [("_final_modifier", lambda s: s.set_angle_modification(10)),
                      ("_final_modifier", lambda s: s._update_sprite_data()),
                      ("_size_modifier", lambda s: s.set_flipy_reverse(True))]:
    s, twin = image_sprite(), image_sprite()
    before, objects = looks(s), held(s)
    try:
        update(handing(s, stage, big))
    except pygame.error as e:
        print(type(e) is pygame.error, e)
    del getattr(s, stage).get_modified_image
    unchanged = looks(s) == before and all(now is then for now, then in zip(held(s), objects))
    s.change_size_pix(30, 20)
    twin.change_size_pix(30, 20)
    print(unchanged, looks(s) == looks(twin))
"""


def test_a_picture_too_large_for_a_mask_or_a_flip_is_refused_and_the_sprite_stays(python_run, monkeypatch):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    done = python_run(REFUSED)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[-6:] == [f"True {TOO_LARGE} for a mask", "True True"] * 2 + [
        f"True {TOO_LARGE} to flip", "True True"]


@pytest.mark.parametrize("module,name,stage,update,made", [
    (pygame.mask, "from_surface", "_final_modifier", lambda s: s._update_sprite_data(), lambda: pygame.Mask((1, 1))),
    (pygame.transform, "flip", "_size_modifier", lambda s: s.set_flipy_reverse(True), lambda: picture(4, 4)),
])
def test_a_replacement_gets_the_picture_as_before(monkeypatch, module, name, stage, update, made):
    seen = []
    too_large = pygame.image.frombuffer(mmap.mmap(-1, SIDE * SIDE * 4), (SIDE, SIDE), "RGBX")
    s = handing(image_sprite(), stage, too_large)
    monkeypatch.setattr(module, name, lambda image, *flags: seen.append(image) or made())
    update(s)
    assert seen[0] is too_large


# pygame's own from_surface put back while the update runs (here by a property on the change
# mark, set between the picture and the mask): the picture is still refused, not handed to it.
PUT_BACK_DURING = BIG + """
from velk_engine import sprite

own = pygame.mask.from_surface

class Swapping(sprite.Sprite_image):
    @property
    def dirty(self):
        return self.__dict__.get("mark", 1)

    @dirty.setter
    def dirty(self, value):
        self.__dict__["mark"] = value
        pygame.mask.from_surface = own

s = Swapping(pygame.Surface((4, 4)), 0, 0)
pygame.mask.from_surface = lambda image, threshold: own(image, threshold)
s._final_modifier.get_modified_image = lambda: big
try:
    s._update_sprite_data()
except pygame.error as e:
    print(e)
"""


def test_pygames_own_from_surface_put_back_during_the_update_never_gets_the_picture(python_run, monkeypatch):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    done = python_run(PUT_BACK_DURING)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[-1] == f"{TOO_LARGE} for a mask"
