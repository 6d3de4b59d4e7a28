"""The text stage: settings, font rebuilds and rendering through pygame's fonts."""
import pygame
import pytest

import velk_engine as ve

TextImageGenerator = ve.image_generator.TextImageGenerator
to_bytes = getattr(pygame.image, "tobytes", None) or pygame.image.tostring


@pytest.fixture(autouse=True)
def fonts():
    pygame.font.init()


class Counter:
    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1


def font_of(stage):
    return stage._modification_data["font"]


def rendered_as(stage, text, color, back):
    """The stage's picture is what its own font renders for these values."""
    expected = font_of(stage).render(text, True, color, back)
    image = stage.get_modified_image()
    return image.get_size() == expected.get_size() and to_bytes(image, "RGBA") == to_bytes(expected, "RGBA")


def test_defaults():
    stage = TextImageGenerator("Tx")
    assert (stage.get_font_name(), stage.get_font_size()) == ("Arial", 20)
    assert (stage.get_font_bold(), stage.get_font_italic(), stage.get_font_underline()) == (False,) * 3
    assert stage.get_text() == "Tx" and stage.get_text_color() == (0, 0, 0) and type(stage.get_text_color()) is tuple
    assert stage.get_back_color() is None and stage.get_pos() is None and stage.get_angle() is None
    font = font_of(stage)
    assert (font.underline, font.bold, font.italic) == (False,) * 3
    image = stage.get_modified_image()
    assert image.get_flags() & pygame.SRCALPHA and image.get_at((0, 0)).a == 0
    w, h = image.get_size()
    assert stage.get_modified_pos() == [w / 2, h / 2] and all(type(v) is float for v in stage.get_modified_pos())
    assert stage.get_modified_angle() == 0 and type(stage.get_modified_angle()) is int
    assert rendered_as(stage, "Tx", (0, 0, 0), None)
    assert stage._orig_image_modifier is None and list(stage._modification_data) == [
        "font_data", "font", "text", "text_color", "back_color", "pos", "angle"]


def test_constructor_keeps_the_callers_colours_and_copies_the_anchor():
    text_color, back_color, pos = [1, 2, 3], (9, 9, 9), (3, 4)
    stage = TextImageGenerator("a", "Dejavu Sans", 12, True, True, True, text_color, back_color, pos, 15)
    assert stage.get_text_color() is text_color and stage.get_back_color() is back_color
    assert stage._modification_data["pos"] == [3, 4] and stage.get_modified_pos() == [3, 4]
    assert stage.get_modified_angle() == 15
    font = font_of(stage)
    assert (font.underline, font.bold, font.italic) == (True,) * 3
    assert stage._modification_data["font_data"] == dict(name="Dejavu Sans", size=12, bold=True, italic=True,
                                                          underline=True)


def test_callback_once_per_constructor_and_setter():
    cb = Counter()
    stage = TextImageGenerator("a", callback=cb)
    assert cb.calls == 1
    for change in (lambda: stage.change_data(), lambda: stage.change_back_color(None),
                   lambda: stage.change_pos(None), lambda: stage.change_angle(None)):
        before = stage.get_modified_image()
        change()
        assert stage.get_modified_image() is not before
    assert cb.calls == 5


@pytest.mark.parametrize(
    "changes,rebuilt",
    [
        ({}, False),
        ({"underline": True}, False),
        ({"text": "b", "text_color": (255, 0, 0)}, False),
        ({"font_name": "Arial"}, True),
        ({"font_size": 20}, True),
        ({"bold": False}, True),
        ({"italic": 0}, True),
    ],
)
def test_font_rebuild_rules(changes, rebuilt):
    stage = TextImageGenerator("a")
    font = font_of(stage)
    stage.change_data(**changes)
    assert (font_of(stage) is not font) is rebuilt
    for key, getter in [("font_name", "get_font_name"), ("font_size", "get_font_size"), ("bold", "get_font_bold"),
                        ("italic", "get_font_italic"), ("underline", "get_font_underline")]:
        if key in changes:
            assert getattr(stage, getter)() is changes[key]


def test_underline_after_a_rebuild_goes_to_the_new_font():
    stage = TextImageGenerator("ab")
    old = font_of(stage)
    stage.change_data(font_size=30, underline=True)
    new = font_of(stage)
    assert new is not old and new.underline and not old.underline
    assert stage.get_font_size() == 30 and stage.get_font_underline() is True
    assert rendered_as(stage, "ab", (0, 0, 0), None)


def test_underline_alone_switches_the_kept_font():
    stage = TextImageGenerator("ab")
    font = font_of(stage)
    stage.change_data(underline=True)
    assert font_of(stage) is font and font.underline and stage.get_font_underline() is True


def test_change_data_colour_and_text():
    stage = TextImageGenerator("a")
    stage.change_data(text="b", text_color=(255, 0, 0))
    assert stage.get_text() == "b" and stage.get_text_color() == [255, 0, 0]
    assert type(stage.get_text_color()) is list
    assert rendered_as(stage, "b", (255, 0, 0), None)


def test_anchor():
    stage = TextImageGenerator("abc")
    stage.change_pos((3, 4))
    assert stage.get_modified_pos() == [3, 4]
    got = stage.get_pos()
    assert got == [3, 4] and stage.get_pos() is not got
    got.append(1)
    stage.change_angle(0)
    assert stage.get_modified_pos() == [3, 4]
    stage.change_pos(None)
    w, h = stage.get_modified_image().get_size()
    assert stage.get_pos() is None and stage.get_modified_pos() == [w / 2, h / 2]


def test_angle_is_handed_on_not_applied():
    stage = TextImageGenerator("abc")
    size = stage.get_modified_image().get_size()
    stage.change_angle(45)
    assert stage.get_modified_angle() == 45 and stage.get_modified_image().get_size() == size
    stage.change_angle(None)
    assert stage.get_modified_angle() == 0 and stage.get_angle() is None


def test_background():
    stage = TextImageGenerator("abc")
    stage.change_back_color((255, 255, 255))
    assert stage.get_back_color() == [255, 255, 255]
    assert tuple(stage.get_modified_image().get_at((0, 0)))[:3] == (255, 255, 255)
    assert rendered_as(stage, "abc", (0, 0, 0), (255, 255, 255))
    stage.change_back_color(None)
    assert stage.get_back_color() is None and stage.get_modified_image().get_at((0, 0)).a == 0


def test_render_rule_on_a_record_without_font():
    font_data = dict(name="Arial", size=14, bold=False, italic=False, underline=False)
    record = {"font_data": font_data, "text": "a", "text_color": (0, 0, 0), "back_color": None}
    out = TextImageGenerator._modify(None, None, None, record)
    w, h = out[0].get_size()
    assert out[1:] == [[w / 2, h / 2], 0] and "font" not in record


@pytest.mark.parametrize("missing", ["text", "text_color", "back_color", "font"])
def test_render_rule_needs_its_keys(missing):
    record = {"font": pygame.font.SysFont("Arial", 10), "text": "a", "text_color": (0, 0, 0), "back_color": None}
    del record[missing]
    with pytest.raises(KeyError):
        TextImageGenerator._modify(None, None, None, record)


@pytest.mark.parametrize(
    "changes,error",
    [({"font_size": "x"}, TypeError), ({"text": 5}, TypeError), ({"text_color": "not a colour"}, ValueError)],
)
def test_a_failing_change_leaves_the_settings_and_the_cache(changes, error):
    cb = Counter()
    stage = TextImageGenerator("a", callback=cb)
    font, image = font_of(stage), stage.get_modified_image()
    with pytest.raises(error):
        stage.change_data(**changes)
    assert stage.get_modified_image() is image and cb.calls == 1
    assert (stage.get_font_size(), stage.get_text(), stage.get_text_color()) == (20, "a", (0, 0, 0))
    assert font_of(stage) is font


def test_runs_the_stage_even_where_another_update_comes_first():
    class Other:
        def update(self):
            raise AssertionError("the other update ran")

    class Mixed(Other, TextImageGenerator):
        def __init__(self, text):
            TextImageGenerator.__init__(self, text)

    stage = Mixed("a")
    first = stage.get_modified_image()
    stage.change_data(text="b")
    assert stage.get_modified_image() is not first and stage.get_text() == "b"


def test_a_following_stage_takes_the_rendered_picture():
    stage = TextImageGenerator("abc", pos=(1, 2), angle=10)
    flipper = ve.image_modifier.ImageFlipper(stage, None, False, False)
    stage.change_data(text="abcd")
    assert flipper.get_modified_image().get_size() == stage.get_modified_image().get_size()
    assert flipper.get_modified_angle() == 10
