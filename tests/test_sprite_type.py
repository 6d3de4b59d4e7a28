"""Sprite types, the registry of sprite types, the costume interface and picture costumes."""
import pygame
import pytest

from velk_engine import sprite_type as st
from velk_engine import sprite_type_costume as stc


class Registry:
    """One face for both registries, whose adding operations take their arguments in opposite orders."""

    def __init__(self, cls, add, get, has, remove, names):
        self.obj = cls()
        self._add, self._get, self._has, self._remove, self._names = add, get, has, remove, names

    def add(self, name, value):
        self._add(self.obj, name, value)

    def get(self, name):
        return getattr(self.obj, self._get)(name)

    def has(self, name):
        return getattr(self.obj, self._has)(name)

    def remove(self, name):
        return getattr(self.obj, self._remove)(name)

    def names(self):
        return getattr(self.obj, self._names)()


@pytest.fixture(
    params=[
        ("Sprite_type", lambda r, n, v: r.add_costume(n, v), "costume"),
        ("Sprite_types_manager", lambda r, n, v: r.add_sprite_type(v, n), "sprite_type"),
    ],
    ids=lambda p: p[0],
)
def registry(request):
    cls_name, add, item = request.param
    return Registry(
        getattr(st, cls_name),
        add,
        f"get_{item}_by_name",
        f"has_{item}_name",
        f"remove_{item}_by_name",
        f"get_{item}_names",
    )


def test_empty_registry_knows_no_name(registry):
    assert registry.names() == []
    assert registry.has("a") is False
    assert registry.get("a") is None
    assert registry.remove("a") is None
    assert registry.names() == []


def test_registry_keeps_first_insertion_order_and_replaces_silently(registry):
    a, b, c, a2 = object(), object(), object(), object()
    for name, value in (("a", a), ("b", b), ("c", c)):
        assert registry.add(name, value) is None
    assert registry.names() == ["a", "b", "c"]
    registry.add("a", a2)
    assert registry.names() == ["a", "b", "c"]
    assert registry.get("a") is a2 and registry.get("b") is b
    registry.remove("a")
    assert registry.has("a") is False and registry.get("a") is None
    registry.add("a", a)
    assert registry.names() == ["b", "c", "a"]
    assert registry.has("a") is True


def test_name_list_is_a_snapshot(registry):
    registry.add("a", 1)
    names = registry.names()
    names.append("zz")
    names.remove("a")
    assert registry.names() == ["a"]
    registry.add(0, 2)
    assert names == ["zz"]
    assert registry.names() == ["a", 0]


def test_names_are_compared_by_equality_and_not_converted(registry):
    registry.add(1, "one")
    assert registry.has(1.0) and registry.get(True) == "one"
    assert registry.has("1") is False
    registry.add(1.0, "float one")
    assert registry.names() == [1] and type(registry.names()[0]) is int
    with pytest.raises(TypeError):
        registry.has([])


def test_argument_orders_and_keywords():
    t = st.Sprite_type()
    t.add_costume(costume="c", name="n")
    assert t.get_costume_by_name(name="n") == "c"
    m = st.Sprite_types_manager()
    m.add_sprite_type(t, "hero")
    m.add_sprite_type(name="villain", sprite_type=t)
    assert m.get_sprite_type_by_name("villain") is t is m.get_sprite_type_by_name("hero")
    assert vars(st.Sprite_type()) == {"_costumes": {}}
    assert vars(st.Sprite_types_manager()) == {"_sprite_types": {}}


# ---- costumes ----------------------------------------------------------------

ABSTRACT = "method is abstract and must be overriden"


class OnlyImage(stc.Sprite_type_costume):
    def get_image(self):
        return "picture"


@pytest.mark.parametrize("getter", ["get_pos", "get_angle"])
def test_costume_interface_is_abstract(getter):
    costume = OnlyImage()
    assert costume.get_image() == "picture"
    with pytest.raises(AssertionError, match=f"^{ABSTRACT}$"):
        getattr(costume, getter)()
    with pytest.raises(AssertionError, match=f"^{ABSTRACT}$"):
        stc.Sprite_type_costume().get_image()


def test_costume_interface_yields_none_under_O(python_run):
    code = (
        "import velk_engine.sprite_type_costume as m\n"
        "c = m.Sprite_type_costume()\n"
        "print([c.get_image(), c.get_pos(), c.get_angle()])\n"
    )
    done = python_run(code, "-O")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == "[None, None, None]"


@pytest.fixture
def picture():
    surf = pygame.Surface((6, 4))
    surf.fill((10, 20, 30))
    return surf


def test_picture_costume_hands_out_fresh_copies(picture):
    pos = [3, 4]
    angle = 12.5
    costume = stc.Sprite_type_costume_image(picture, pos, angle)
    assert list(vars(costume)) == ["_image", "_pos", "_angle"]
    picture.fill((255, 255, 255))
    pos.append(9)
    first = costume.get_image()
    assert first is not picture and first.get_at((0, 0))[:3] == (10, 20, 30)
    first.fill((0, 0, 0))
    assert costume.get_image().get_at((0, 0))[:3] == (10, 20, 30)
    got = costume.get_pos()
    assert got == [3, 4]
    got[0] = 99
    assert costume.get_pos() == [3, 4] and costume.get_pos() is not costume.get_pos()
    assert costume.get_angle() is angle


def test_picture_costume_takes_any_sequence_and_keywords(picture):
    costume = stc.Sprite_type_costume_image(angle=90, pos=(3, 4), image=picture)
    assert costume.get_pos() == [3, 4] and type(costume.get_pos()) is list
    assert costume.get_angle() == 90
    assert isinstance(costume, stc.Sprite_type_costume)
    assert costume.get_image().get_size() == (6, 4)


@pytest.mark.parametrize(
    "image,pos,error",
    [(object(), [0, 0], AttributeError), (pygame.Surface((1, 1)), 5, TypeError)],
    ids=["image without copy", "anchor not iterable"],
)
def test_picture_costume_passes_errors_on(image, pos, error):
    with pytest.raises(error):
        stc.Sprite_type_costume_image(image, pos, 0)
