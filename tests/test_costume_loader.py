"""The costume loader over a data source, and the sprite-type factory built on it."""
import pygame
import pytest

from costume_source import CostumeSource, catalogue, record  # noqa: F401 (catalogue is a fixture)
from velk_engine import image_modifier, transl
from velk_engine import sprite_type_costume_holder as holder
from velk_engine.sprite_type_costume import Sprite_type_costume
from velk_engine.sprite_type_factory import Sprite_type_factory

Loader = holder.Sprite_type_costume_loader
create = Sprite_type_factory.create_sprite_type_from_data_source


def loader_for(answer, load_later=True, costume_id=7):
    source = CostumeSource({"t": {costume_id: answer}})
    return source, Loader(source, "t", costume_id, load_later)


def test_lazy_loader_asks_once_on_first_use():
    source, loader = loader_for(record(4, 2, 1, 1, 30))
    assert isinstance(loader, Sprite_type_costume)
    assert list(vars(loader)) == [
        "_data_source", "sprite_type_id", "sprite_costume_id", "_data_loaded", "_image", "_pos", "_angle"
    ]
    assert source.calls == [] and loader._data_loaded is False and loader._image is None
    assert loader.get_angle() == 30
    assert loader.get_pos() == [1, 1] and loader.get_image().get_size() == (4, 2)
    assert source.data_calls() == [7]


def test_eager_loader_asks_in_its_constructor():
    source, loader = loader_for(record(4, 2), load_later=False)
    assert source.data_calls() == [7] and loader._data_loaded is True
    loader.get_image()
    assert source.data_calls() == [7]
    with pytest.raises(Exception, match=r"^Costume loading failed\(x\)!$"):
        loader_for(None, load_later=False, costume_id="x")


def test_failed_loads_are_retried_until_a_record_comes():
    source, loader = loader_for([None, {}, False, record(8, 6)])
    for _ in range(3):
        with pytest.raises(Exception) as failure:
            loader.get_pos()
        assert type(failure.value) is Exception
        assert str(failure.value) == "Costume loading failed(7)!"
        assert loader._data_loaded is False
    assert loader.get_pos() == [4.0, 3.0]
    loader.get_image(), loader.get_angle()
    assert source.data_calls() == [7, 7, 7, 7]


def test_getters_hand_out_fresh_copies():
    _, loader = loader_for(record(4, 2, 1, 1))
    picture, pos = loader.get_image(), loader.get_pos()
    picture.fill((0, 0, 0))
    pos.append(5)
    assert loader.get_image().get_at((0, 0))[:3] == (200, 40, 40)
    assert loader.get_image() is not loader.get_image()
    assert loader.get_pos() == [1, 1]


def test_worked_example():
    _, loader = loader_for(record(200, 100, angle=90, process={"width": 50}))
    assert loader.get_image().get_size() == (50, 25)
    assert loader.get_pos() == [25, 12]
    assert loader.get_angle() == 90


@pytest.mark.parametrize(
    "size,posx,posy,anchor",
    [((101, 40), None, None, [50.5, 20.0]), ((100, 40), 0, None, [0, 20.0]), ((6, 4), 2, 3.5, [2, 3.5])],
)
def test_default_anchor_is_half_the_picture(size, posx, posy, anchor):
    _, loader = loader_for(record(*size, posx=posx, posy=posy))
    pos = loader.get_pos()
    assert pos == anchor
    assert [type(p) for p in pos] == [type(a) for a in anchor]


@pytest.mark.parametrize(
    "size,process,result",
    [
        ((60, 40), {"height": 30}, (45, 30)),
        ((61, 40), {"height": 40}, (61, 40)),
        ((60, 40), {"width": 10.9, "height": 20.2}, (10, 20)),
        ((60, 40), {"remove_color": 0, "width": 30}, (30, 20)),
    ],
)
def test_resize_follows_the_picture_proportions(size, process, result):
    rec = record(*size, process=process)
    _, loader = loader_for(rec)
    assert loader.get_image().get_size() == result
    assert loader._image is not rec["image"]


@pytest.mark.parametrize("process", [{}, {"width": None, "height": None, "other": 1}, {"remove_color": False}])
def test_no_preparation_keeps_the_record_picture(process):
    rec = record(60, 40, process=process)
    _, loader = loader_for(rec)
    assert loader.get_image().get_size() == (60, 40)
    assert loader._image is rec["image"]


def test_resize_comes_before_the_colour_removal(monkeypatch):
    steps = []

    def spy(name, real):
        def modify(image, pos, angle, *rest):
            steps.append((name, image.get_size(), list(pos), rest))
            return real(image, pos, angle, *rest)

        return staticmethod(modify)

    for cls in (image_modifier.ImageResizer, image_modifier.ImageColorRemover):
        monkeypatch.setattr(cls, "modify", spy(cls.__name__, cls.modify))
    process = {"remove_color": True, "remove_color_rgb": [200, 40, 40], "remove_color_thr": 5, "width": 10}
    _, loader = loader_for(record(20, 10, 4, 2, process=process))
    picture = loader.get_image()
    assert steps == [
        ("ImageResizer", (20, 10), [4, 2], (10, 5)),
        ("ImageColorRemover", (10, 5), [2, 1], ([200, 40, 40], 5)),
    ]
    assert picture.get_size() == (10, 5)
    assert picture.get_colorkey() is not None or picture.get_at((0, 0)).a == 0
    assert loader.get_pos() == [2, 1]


@pytest.mark.parametrize(
    "answer,error",
    [
        ({"posx": 0, "posy": 0, "angle": 0}, KeyError),
        ({key: value for key, value in record(4, 4).items() if key != "posy"}, KeyError),
        ({key: value for key, value in record(4, 4).items() if key != "angle"}, KeyError),
        (record(4, 4, process={"remove_color": True, "remove_color_thr": 3}), KeyError),
        (record(4, 4, process=None), TypeError),
        (record(0, 4, process={"width": 2}), ZeroDivisionError),
        (record(4, 4, process={"width": -3}), ValueError),
    ],
    ids=["no image", "no posy", "no angle", "no colour", "process None", "zero width", "negative width"],
)
def test_bad_records_pass_their_error_out_and_leave_the_loader_unloaded(answer, error):
    source, loader = loader_for(answer)
    for attempt in (1, 2):
        with pytest.raises(error):
            loader.get_image()
        assert loader._data_loaded is False and loader._image is None
        assert loader._costume_data is answer
        assert source.data_calls() == [7] * attempt


def test_data_source_without_the_operation():
    loader = Loader(object(), "t", 1)
    with pytest.raises(AttributeError):
        loader.get_angle()
    assert loader._data_loaded is False


def test_forced_reload_replaces_or_keeps_the_parts():
    source, loader = loader_for([record(4, 2, angle=1), record(6, 6, angle=2), None])
    assert loader._load_data() is True and loader._load_data() is True
    assert loader._load_data(force_reload=True) is True
    assert loader.get_angle() == 2 and loader.get_image().get_size() == (6, 6)
    assert loader._load_data(True) is False
    assert loader.get_angle() == 2 and loader._data_loaded is True
    assert source.data_calls() == [7, 7, 7]


def test_extraction_is_reached_through_the_object_and_preparation_through_the_class(monkeypatch):
    seen = []

    class Custom(Loader):
        def _extract_costume_data(self, cost_data):
            seen.append("extract")
            return Loader._extract_costume_data(cost_data)

        @staticmethod
        def _prepare_image(*args):
            seen.append("subclass prepare")

    def prepare(orig_image, orig_pos, orig_angle, prepare_data):
        seen.append(("prepare", prepare_data))
        return (orig_image, [0, 0], 45)

    monkeypatch.setattr(Loader, "_prepare_image", staticmethod(prepare))
    custom = Custom(CostumeSource({"t": {1: record(4, 4, process={"p": 1})}}), "t", 1)
    assert custom.get_pos() == [0, 0] and custom.get_angle() == 45
    assert seen == ["extract", ("prepare", {"p": 1})]


@pytest.mark.parametrize("result", [[1, 2], (1, 2, 3, 4), 5])
def test_extraction_result_must_be_three_items(result):
    class Custom(Loader):
        def _extract_costume_data(self, cost_data):
            return result

    loader = Custom(CostumeSource({"t": {1: record(4, 4)}}), "t", 1)
    with pytest.raises((ValueError, TypeError)):
        loader.get_image()
    assert loader._data_loaded is False


# ---- translation of the failure message ------------------------------------------


def test_failure_message_is_translated_before_it_is_filled(catalogue):
    assert holder._ is transl.translator
    _, loader = loader_for(None)
    with pytest.raises(Exception, match="^Kostüm 7 nicht geladen!$"):
        loader.get_image()
    with pytest.raises(Exception, match="^Kostüm x nicht geladen!$"):
        loader_for(None, load_later=False, costume_id="x")


# ---- factory --------------------------------------------------------------------


@pytest.fixture
def source():
    return CostumeSource(
        {"hero": {"a": record(4, 4), "b": [None, record(4, 4)], "c": record(4, 4)}, "empty": {}}
    )


def test_factory_returns_false_for_an_unknown_type(source):
    assert create("nobody", source) is False
    assert source.calls == [("types",)]


def test_factory_builds_lazy_loaders_in_costume_order(source):
    sprite_type = create(data_source=source, name="hero")
    assert source.calls == [("types",), ("ids", "hero")]
    assert sprite_type.get_costume_names() == ["a", "b", "c"]
    loaders = [sprite_type.get_costume_by_name(n) for n in "abc"]
    assert all(type(l) is Loader and l.sprite_type_id == "hero" and l._data_source is source for l in loaders)
    assert [l.sprite_costume_id for l in loaders] == ["a", "b", "c"]
    assert create("empty", source).get_costume_names() == []


def test_factory_preload_asks_in_order_and_stops_at_a_failure(source):
    with pytest.raises(Exception, match=r"^Costume loading failed\(b\)!$"):
        create("hero", source, True)
    assert source.data_calls() == ["a", "b"]
    sprite_type = create("hero", source, preload_data="yes")
    assert source.data_calls() == ["a", "b", "a", "b", "c"]
    assert all(sprite_type.get_costume_by_name(n)._data_loaded for n in "abc")


def test_factory_repeated_id_keeps_its_first_place():
    answers = {"a": [record(1, 1), record(2, 2)], "b": record(3, 3)}
    source = CostumeSource({"t": answers}, ids={"t": ["a", "b", "a"]})
    sprite_type = create("t", source, preload_data=1)
    assert sprite_type.get_costume_names() == ["a", "b"]
    assert source.data_calls() == ["a", "b", "a"]
    assert sprite_type.get_costume_by_name("a").get_image().get_size() == (2, 2)


def test_factory_calls_are_independent(source):
    first, second = create("hero", source), create("hero", source)
    assert first is not second
    assert first.get_costume_by_name("a") is not second.get_costume_by_name("a")
    first.get_costume_by_name("a").get_image()
    assert second.get_costume_by_name("a")._data_loaded is False
    assert source.calls.count(("types",)) == 2


def test_factory_passes_data_source_errors_out():
    class Broken(CostumeSource):
        def get_sprite_type_costumes_enumerator(self, name):
            raise LookupError(name)

    with pytest.raises(LookupError):
        create("hero", Broken({"hero": {}}))
    with pytest.raises(AttributeError):
        create("hero", object())
