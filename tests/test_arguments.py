"""Engine functions take their arguments as Python functions do: by position or by name,
with defaults, and with the host's TypeErrors for wrong calls."""
import pygame
import pytest

import velk_engine as ve


# Python functions with the engine's signatures and qualified names.
class App:
    def set_fps(self, fps):
        pass

    def do_frame(self, generate_events=True):
        pass


class Subscriber:
    def __init__(self, event_type_id, func, orig_func=None):
        pass


class Sprite_type_costume_loader:
    def __init__(self, data_source, sprite_type_id, sprite_costume_id, load_later=True):
        pass


class Sprite_type_factory:
    @staticmethod
    def create_sprite_type_from_data_source(name, data_source, preload_data=False):
        pass


def engine_and_twin(name):
    app = ve.app.App(None, None)
    factory = ve.sprite_type_factory.Sprite_type_factory.create_sprite_type_from_data_source
    return {
        "set_fps": (app.set_fps, App().set_fps),
        "do_frame": (app.do_frame, App().do_frame),
        "Subscriber": (ve.message_broker.Subscriber, Subscriber),
        "Loader": (ve.sprite_type_costume_holder.Sprite_type_costume_loader, Sprite_type_costume_loader),
        "factory": (factory, Sprite_type_factory.create_sprite_type_from_data_source),
    }[name]


WRONG_CALLS = [
    ("set_fps", (), {}),
    ("set_fps", (1, 2), {}),
    ("set_fps", (1,), {"fps": 2}),
    ("set_fps", (), {"fps": 1, "speed": 2}),
    ("do_frame", (1, 2), {}),
    ("do_frame", (), {"frames": 1}),
    ("Subscriber", (), {}),
    ("Subscriber", (1, 2, 3, 4), {}),
    ("Subscriber", (), {"func": print}),
    ("Subscriber", (1, print), {"func": print}),
    ("Loader", (), {}),
    ("Loader", (None,), {"sprite_costume_id": 1}),
    ("factory", (), {}),
    ("factory", (1, 2, 3, 4), {}),
    ("factory", (1,), {"name": 1, "data_source": 2}),
]


@pytest.mark.parametrize("name,args,kwargs", WRONG_CALLS)
def test_wrong_calls_raise_the_hosts_type_error(name, args, kwargs):
    engine, twin = engine_and_twin(name)
    with pytest.raises(TypeError) as expected:
        twin(*args, **kwargs)
    with pytest.raises(TypeError) as raised:
        engine(*args, **kwargs)
    # Equal where the host names the class too (3.10 on); before, the host names only the function.
    assert str(raised.value).endswith(str(expected.value))


def test_keywords_fill_any_slot_and_omitted_ones_take_their_defaults():
    pygame.font.init()
    stage = ve.image_generator.TextImageGenerator(angle=30, text="x", text_color=[1, 2, 3])
    assert (stage.get_text(), stage.get_angle(), stage.get_text_color()) == ("x", 30, [1, 2, 3])
    defaults = (stage.get_font_size(), stage.get_font_bold(), stage.get_back_color(), stage.get_pos())
    assert defaults == (20, False, None, None)
