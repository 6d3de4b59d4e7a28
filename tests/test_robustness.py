"""Wrong arguments of every kind thrown at the public API: any Python exception is fine,
a crash or a leaked reference is not."""
import functools
import gc
import sys

import pygame
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velk_engine as ve


class Bare:
    """An object without any of the attributes the engine expects."""


BAD = st.one_of(
    st.none(),
    st.text(max_size=4),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.sampled_from([float("nan"), float("inf"), -0.0, 1e308]),
    st.floats(allow_nan=True),
    st.lists(st.integers(-3, 3), max_size=1),
    st.tuples(),
    st.builds(Bare),
    st.builds(lambda: pygame.Surface((0, 0))),
    st.builds(lambda: pygame.Surface((3, 2))),
)


def _tracked(args):
    # Objects whose reference count only this test changes.
    return [a for a in args if isinstance(a, (list, float, Bare, pygame.Surface)) or (type(a) is int and abs(a) > 1000)]


def _windowed_world():
    pygame.display.init()
    world = ve.world.World()
    world.create_world(64, 48)
    return world


def _started_app():
    app = ve.app.App(Bare(), Bare())
    app._started = True  # a second start returns at once
    return app


@pytest.fixture(scope="module", autouse=True)
def small_heap():
    """Sets aside what the session already holds, so that the full collections below walk only
    what the examples make (and gc.get_referrers, which the generator asks, as well)."""
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


def no_crash_no_leak(fn, args):
    def once():
        try:
            fn(*args)
        except Exception:
            pass

    def counts():
        # Garbage cycles (tracebacks, stage callbacks) made by these calls hold references
        # until collected, and every generation may hold a part of one.
        gc.collect()
        return [sys.getrefcount(a) for a in tracked]

    tracked = _tracked(args)
    gc.disable()
    try:
        once()  # a setter may keep one reference
        before = counts()
        for _ in range(10):
            once()
        assert counts() == before
    finally:
        gc.enable()


def _source():
    return ve.image_modifier.ImageSource(pygame.Surface((4, 3)), [1, 1], 0)


def _resizer():
    return ve.image_modifier.ImageResizer(_source(), None, None, None)


def _flipper():
    return ve.image_modifier.ImageFlipper(_source(), None)


def _rotator():
    return ve.image_modifier.ImageRotator(_source(), None)


def _text():
    pygame.font.init()
    return ve.image_generator.TextImageGenerator("a")


# sprite, sprite_text
_SPRITE_METHODS = [
    ("_update_sprite_data", 1), ("_update_rect_from_pos", 1), ("_update_pos_from_rect", 1),
    ("change_image", 3), ("change_pos_offset", 3), ("change_base_angle", 2), ("change_base_image", 5),
    ("_update_inactive_size_from_reality", 1), ("move_sprite_to", 3), ("move_sprite_by", 3),
    ("set_left_to", 2), ("set_right_to", 2), ("set_top_to", 2), ("set_bottom_to", 2), ("set_centerx_to", 2),
    ("set_centery_to", 2), ("set_visible", 2), ("get_sprite_rect", 1), ("_set_size_pix", 3), ("_set_size_proc", 3),
    ("change_size_pix", 3), ("change_width_pix", 2), ("change_height_pix", 2),
    ("change_width_pix_proportionally", 3), ("change_height_pix_proportionally", 3), ("change_size_proc", 3),
    ("change_width_proc", 2), ("change_height_proc", 2), ("change_size_by_proc", 2), ("set_original_size", 1),
    ("set_flipx_reverse", 2), ("set_flipy_reverse", 2), ("set_angle_modification", 2),
    ("calc_point_by_angle_and_distance", 3), ("calc_angle_by_point", 2), ("calc_angle_modification_by_angle", 2),
    ("move_sprite_at_angle", 3), ("move_sprite_to_angle", 2), ("move_sprite_to_point", 3), ("rotate_to_angle", 2),
    ("rotate_to_point", 2), ("collide_point_rect", 3), ("collide_point_mask", 3),
]


def _sprite():
    return ve.sprite.Sprite_image(pygame.Surface((6, 4)), 10, 10, True, 3, 2, 30)


def _manager():
    manager = ve.sprite.Sprite_manager(pygame.Surface((20, 20)), pygame.Surface((20, 20)))
    manager.add_image_sprite(_sprite())
    return manager


def _bounded(fn):
    """Calls fn with pygame refusing the sizes at which pygame itself gives out: pictures of
    more than a million pixels (really allocated) and fonts of absurd sizes (pygame 2.6
    crashes rendering an empty text at about 2e7 points)."""
    def run(*args):
        real_scale, real_font = pygame.transform.scale, pygame.font.SysFont

        def scale(surface, size, *rest):
            if abs(size[0] * size[1]) > 10**6:
                raise ValueError("too large for this test")
            return real_scale(surface, size, *rest)

        def sys_font(name, size, *rest):
            if not -10**4 < size < 10**4:
                raise ValueError("too large for this test")
            return real_font(name, size, *rest)

        pygame.transform.scale, pygame.font.SysFont = scale, sys_font
        try:
            return fn(*args)
        finally:
            pygame.transform.scale, pygame.font.SysFont = real_scale, real_font
    return run


def _windowed(fn):
    """Calls fn with a window open and the fonts ready."""
    def run(*args):
        pygame.display.set_mode((8, 8))
        pygame.font.init()
        try:
            return fn(*args)
        finally:
            pygame.display.quit()
    return run


def _text_sprite_change(*args):
    """A text stage result of any kind handed to the text sprite."""
    s = ve.sprite_text.Sprite_text(0, 0, True, "a")
    s._changed_image, s._changed_pos, s._changed_angle = (list(args) + [None] * 3)[:3]
    s._on_text_image_change()


# (name, factory, most arguments): the factory makes a fresh callable to hammer.
TARGETS = [
    ("Usual_id_generator", lambda: ve.id_generator.Usual_id_generator, 2),
    ("Usual_id_generator.get_id", lambda: ve.id_generator.Usual_id_generator().get_id, 2),
    ("Pygame_event_id_generator.get_id", lambda: ve.id_generator.Pygame_event_id_generator().get_id, 2),
    ("Id_generator.get_id", lambda: ve.id_generator.Id_generator().get_id, 2),
    ("VelkEngineExceprion", lambda: ve.exception.VelkEngineExceprion, 3),
    # image_modifier, image_generator
    *[
        (f"{cls}.{name}", (lambda c=cls, n=name: getattr(getattr(ve.image_modifier, c), n)), most)
        for cls, name, most in [
            ("ImageModifier", "__call__", 3),
            ("ImageModifier", "_modify", 5),
            ("ImageSource", "__call__", 4),
            ("ImageSource", "_modify", 5),
            ("ImageResizer", "_get_final_size", 3),
            ("ImageResizer", "_modify", 5),
            ("ImageResizer", "modify", 6),
            ("ImageRotator", "_modify", 5),
            ("ImageFlipper", "_modify", 5),
            ("ImageColorRemover", "_modify", 5),
            ("ImageColorRemover", "modify", 6),
        ]
    ],
    *[
        (f"{cls} on a source", (lambda c=cls: functools.partial(getattr(ve.image_modifier, c), _source())), most)
        for cls, most in [("ImageResizer", 5), ("ImageRotator", 2), ("ImageFlipper", 6), ("ImageColorRemover", 4)]
    ],
    *[
        (f"{make.__name__}.{name}", (lambda m=make, n=name: _bounded(getattr(m(), n))), most)
        for make, name, most in [
            (_source, "change_image", 2),
            (_source, "change_pos", 2),
            (_source, "change_angle", 2),
            (_source, "change_all", 4),
            (_source, "change_callback", 2),
            (_resizer, "change_size_pix", 3),
            (_resizer, "change_size_proc", 3),
            (_resizer, "change_size_priority", 2),
            (_flipper, "set_flips", 5),
            (_flipper, "set_flipx", 3),
            (_flipper, "set_flipy", 3),
            (_rotator, "change_angle", 2),
            (_rotator, "reflect_flip_once", 3),
            (_text, "change_data", 8),
            (_text, "change_back_color", 2),
            (_text, "change_pos", 2),
            (_text, "change_angle", 2),
        ]
    ],
    ("TextImageGenerator", lambda: _bounded(ve.image_generator.TextImageGenerator), 12),
    ("TextImageGenerator._get_font_by_data",
     lambda: _bounded(ve.image_generator.TextImageGenerator._get_font_by_data), 2),
    ("TextImageGenerator._modify", lambda: ve.image_generator.TextImageGenerator._modify, 5),
    # environ_data, pygame_utils, condition_checker, event_id_pool, timer
    ("set_active_pygame_event", lambda: _keeping_snapshot(ve.environ_data.set_active_pygame_event), 2),
    ("update_data", lambda: _keeping_snapshot(ve.environ_data.update_data), 1),
    ("get_data", lambda: ve.environ_data.get_data, 1),
    ("is_active_pygame_event_set", lambda: ve.environ_data.is_active_pygame_event_set, 1),
    ("key_list_of_pressed_keys", lambda: ve.pygame_utils.key_list_of_pressed_keys, 2),
    ("control_key_list_of_pressed_keys", lambda: ve.pygame_utils.control_key_list_of_pressed_keys, 2),
    ("mouse_button_list_of_pressed_buttons", lambda: ve.pygame_utils.mouse_button_list_of_pressed_buttons, 2),
    ("Condition_checker.confirms", lambda: ve.condition_checker.Condition_checker().confirms, 1),
    *[(f"{name}.confirms", (lambda name=name: _confirming(getattr(ve.condition_checker, name))), 2)
      for name in ["Condition_checker_pygame_event", "Condition_checker_pressed_keys",
                   "Condition_checker_pressed_control_keys", "Condition_checker_mouse_buttons_pressed"]],
    *[(f"{name} with a bad snapshot", (lambda key=key, checker=checker: _keeping_snapshot(
        lambda *a: _sampled(key, a, checker().confirms))), 1)
      for name, key, checker in [
          ("pygame_event", "active_pygame_event", lambda: ve.condition_checker.Condition_checker_pygame_event(
              {"type": 2, "key": [97]})),
          ("pressed_keys", "keys_pressed", lambda: ve.condition_checker.Condition_checker_pressed_keys([97, 2**40])),
          ("control_keys", "modifier_keys_pressed",
           lambda: ve.condition_checker.Condition_checker_pressed_control_keys([1, 64])),
          ("mouse_buttons", "mouse_buttons_pressed",
           lambda: ve.condition_checker.Condition_checker_mouse_buttons_pressed([0, 4])),
          ("key_list", "keys_pressed", lambda: _KeyList())]],
    ("Event_id_pool", lambda: ve.event_id_pool.Event_id_pool, 2),
    ("Event_id_pool.get_id", lambda: ve.event_id_pool.Event_id_pool().get_id, 2),
    ("Event_id_pool.free_id", lambda: lambda *a: ve.event_id_pool.Event_id_pool().free_id(*a), 2),
    ("Event_id_pool.is_id_used_free_or_busy", lambda: ve.event_id_pool.Event_id_pool().is_id_used_free_or_busy, 2),
    ("Event_id_pool.get_usual_pool", lambda: ve.event_id_pool.Event_id_pool.get_usual_pool, 1),
    ("Timer", lambda: _timer_lifecycle, 4),
    # world, app (no window sizes: a huge one would really be allocated)
    ("World", lambda: ve.world.World, 2),
    ("World.set_caption", lambda: ve.world.World().set_caption, 2),
    ("World.set_icon", lambda: ve.world.World().set_icon, 2),
    ("World.set_world_background_image", lambda: ve.world.World().set_world_background_image, 3),
    ("World.set_world_background_color", lambda: _windowed_world().set_world_background_color, 2),
    ("World.get_world_size", lambda: ve.world.World().get_world_size, 1),
    ("World.get_world_fullscreen", lambda: _windowed_world().get_world_fullscreen, 1),
    ("World.update", lambda: _windowed_world().update, 1),
    ("App", lambda: ve.app.App, 3),
    ("App.set_fps", lambda: ve.app.App(Bare(), Bare()).set_fps, 2),
    ("App.do_frame", lambda: ve.app.App(ve.world.World(), Bare()).do_frame, 2),
    ("App.start", lambda: _started_app().start, 2),
    # sprite, sprite_text
    ("Sprite_image", lambda: ve.sprite.Sprite_image, 8),
    ("Sprite_image.normalize_angle", lambda: ve.sprite.Sprite_image.normalize_angle, 2),
    *[(f"Sprite_image.{name}", (lambda n=name: _bounded(getattr(_sprite(), n))), most)
      for name, most in _SPRITE_METHODS],
    ("Sprite_manager", lambda: ve.sprite.Sprite_manager, 3),
    *[(f"Sprite_manager.{name}", (lambda n=name: getattr(_manager(), n)), most)
      for name, most in [("_set_background", 2), ("update_sprites", 1), ("add_image_sprite", 2),
                         ("remove_image_sprite", 2), ("sprites_collide", 3), ("sprite_collide_any", 3),
                         ("sprite_collide_all", 3)]],
    ("Sprite_text", lambda: _windowed(_bounded(ve.sprite_text.Sprite_text)), 14),
    ("Sprite_text._on_text_image_change", lambda: _windowed(_text_sprite_change), 1),
    # event, message_broker, event_generator
    ("Event", lambda: ve.event.Event, 3),
    ("EventType", lambda: ve.event.EventType, 1),
    ("ConditionalEventType", lambda: ve.event.ConditionalEventType, 2),
    ("ConditionalEventType.confirms", lambda: lambda *a: ve.event.ConditionalEventType(a).confirms(), 3),
    ("ConditionalEventType.make_event", lambda: _keeping_snapshot(lambda *a: _Confirming(a).make_event()), 3),
    ("Message_broker", lambda: ve.message_broker.Message_broker, 1),
    *[(f"Message_broker.{name}", (lambda name=name: getattr(_broker(), name)), 2)
      for name in ["subscribe", "ubsubscribe", "ubsubscribe_by_event_type_id", "notify"]],
    ("Subscriber", lambda: ve.message_broker.Subscriber, 4),
    ("Subscriber.process_event",
     lambda: ve.message_broker.Subscriber(1, lambda type, pos_x: None).process_event, 2),
    ("Event_generator", lambda: ve.event_generator.Event_generator, 2),
    *[(f"Event_generator.{name}", (lambda name=name: _keeping_snapshot(_generator_call(name))), most)
      for name, most in [("start_event_notification", 8), ("stop_event_notification", 2), ("_get_timer", 4),
                         ("_clean_timers", 1), ("process_events", 2)]],
    # sprite_type, sprite_type_costume, sprite_type_costume_holder, sprite_type_factory
    *[
        (f"{cls}.{op}", (lambda cls=cls, op=op: getattr(getattr(ve.sprite_type, cls)(), op)), 3)
        for cls, ops in (
            ("Sprite_type", ("add_costume", "get_costume_by_name", "has_costume_name", "remove_costume_by_name")),
            ("Sprite_types_manager", ("add_sprite_type", "get_sprite_type_by_name", "remove_sprite_type_by_name")),
        )
        for op in ops
    ],
    ("Sprite_type_costume_image", lambda: ve.sprite_type_costume.Sprite_type_costume_image, 4),
    ("Sprite_type_costume.get_pos", lambda: ve.sprite_type_costume.Sprite_type_costume().get_pos, 2),
    ("Sprite_type_costume_loader", lambda: _Loader(), 5),
    ("Sprite_type_costume_loader record", lambda: _load_record, 2),
    ("Sprite_type_costume_loader process", lambda: _load_processed, 2),
    ("Sprite_type_costume_loader._prepare_image", lambda: _Loader()._prepare_image, 5),
    ("Sprite_type_costume_loader._extract_costume_data", lambda: _Loader()._extract_costume_data, 2),
    ("Sprite_type_factory", lambda: _create, 4),
    ("Sprite_type_factory source", lambda: _factory_over, 3),
    # sprite_of_type
    ("Sprite_of_type", lambda: ve.sprite_of_type.Sprite_of_type, 6),
    ("Sprite_of_type on a type", lambda: _sprite_on_type, 4),
    *[
        (f"Sprite_of_type.{op}", (lambda op=op: lambda *a: getattr(_sprite_of_type(), op)(*a)), most)
        for op, most in (("set_costume", 4), ("set_costume_by_offset", 4), ("_change_costume", 6))
    ],
]


def _keeping_snapshot(fn):
    """Runs fn, then puts the input snapshot back as it was."""
    def run(*args):
        data = ve.environ_data.get_data()
        saved = dict(data)
        try:
            return fn(*args)
        finally:
            data.clear()
            data.update(saved)
    return run


def _sampled(key, args, confirms):
    data = ve.environ_data.get_data()
    data.update(active_pygame_event=pygame.event.Event(pygame.KEYDOWN, key=97), keys_pressed=[True] * 200,
                modifier_keys_pressed=0xFFFF, mouse_buttons_pressed=(True,) * 5)
    if args:
        data[key] = args[0]
    return confirms()


def _confirming(cls):
    """Builds the checker from the arguments and asks it under a snapshot where everything is held."""
    return _keeping_snapshot(lambda *a: _sampled(None, (), cls(*a).confirms))


class _KeyList:
    def confirms(self):
        return ve.pygame_utils.key_list_of_pressed_keys(ve.environ_data.get_data()["keys_pressed"])


def _timer_lifecycle(*args):
    """A timer built from the arguments, through every method, without running pygame timers."""
    real = pygame.time.set_timer
    pygame.time.set_timer = lambda *a: None
    t = ve.timer.Timer.__new__(ve.timer.Timer)
    try:
        ve.timer.Timer.__init__(t, *args)
        for method in ("on", "confirms", "off", "pause", "start", "get_state"):
            try:
                getattr(t, method)()
            except Exception:
                pass
    finally:
        if "_pygame_event_id" in vars(t):
            t.finish()
        pygame.time.set_timer = real


# math_utils, transl, image_utils, object_manager
def _keeping_translation(fn):
    """fn, with the language and catalogue directory put back after each call."""

    def call(*args):
        lang, folder = ve.transl.os.environ.get("LANG"), ve.transl._translation_dir
        try:
            return fn(*args)
        finally:
            if lang is not None:
                ve.transl.os.environ["LANG"] = lang
            ve.transl.set_translation_directory(folder)

    return call


TARGETS += [
    (name, (lambda name=name: getattr(ve.math_utils, name)), 5)
    for name in (
        "get_point_on_circle",
        "get_point_on_circle_right_top",
        "get_point_on_circle_right_bottom",
        "get_point_on_circle_left_top",
        "get_point_on_circle_left_bottom",
        "get_point_by_angle",
        "get_angle_by_point",
        "get_angle_by_point_right_top",
        "get_angle_by_point_left_bottom",
        "get_angle_by_point_right_bottom",
        "get_angle_by_point_left_top",
        "calc_size_proportionally",
        "get_sizes_proportionally",
    )
] + [
    ("translator", lambda: ve.transl.translator, 2),
    ("set_lang", lambda: _keeping_translation(ve.transl.set_lang), 2),
    ("set_translation_directory", lambda: _keeping_translation(ve.transl.set_translation_directory), 2),
    ("_update_translation_func", lambda: ve.transl._update_translation_func, 1),
    ("surface_has_color", lambda: ve.image_utils.surface_has_color, 3),
    ("get_not_used_color", lambda: ve.image_utils.get_not_used_color, 2),
    ("Object_manager", lambda: ve.object_manager.Object_manager, 1),
] + [
    ("Object_manager." + name, (lambda name=name: getattr(ve.object_manager.Object_manager(), name)), 2)
    for name in (
        "_get_obj_id",
        "add_object",
        "remove_by_id",
        "get_obj_id",
        "get_obj_by_id",
        "get_obj_list_by_id_list",
        "get_id_list_by_obj_list",
    )
]


class _Confirming(ve.event.ConditionalEventType):
    def confirms(self):
        return True


def _broker():
    broker = ve.message_broker.Message_broker()
    for typeid in (1, 2):
        broker.subscribe(ve.message_broker.Subscriber(typeid, lambda type, keys: None))
    return broker


def _generator_call(method):
    """Calls the method of a generator that holds a notification with a timer and a queued key press,
    then drops every notification so that the timers finish; no pygame timer runs."""
    def call(*args):
        real = pygame.time.set_timer
        pygame.time.set_timer = lambda *a: None
        pygame.display.init()
        g = ve.event_generator.Event_generator(_broker())
        g.start_event_notification(500, event_filter={"type": pygame.KEYDOWN}, key_codes=[97])
        pygame.event.post(pygame.event.Event(pygame.KEYDOWN, key=97))
        try:
            getattr(g, method)(*args)
        finally:
            g._event_types = {}
            g._clean_timers()
            pygame.event.clear()
            pygame.time.set_timer = real
    return call


@pytest.mark.parametrize("name,factory,most", TARGETS, ids=[t[0] for t in TARGETS])
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_wrong_arguments(name, factory, most, data):
    args = data.draw(st.lists(BAD, max_size=most))
    no_crash_no_leak(factory(), args)


# image_modifier: callback loops end in RecursionError, and linked stages are collectable.
def test_a_stage_that_calls_itself_back_raises_recursion_error():
    src = ve.image_modifier.ImageSource(pygame.Surface((2, 2)), [0, 0], 0)
    flipper = ve.image_modifier.ImageFlipper(src, None)
    flipper.change_callback(src.update)
    with pytest.raises(RecursionError):
        src.change_angle(1)


def test_linked_stages_are_collected():
    import weakref

    src = ve.image_modifier.ImageSource(pygame.Surface((2, 2)), [0, 0], 0)
    flipper = ve.image_modifier.ImageFlipper(src, None)
    refs = [weakref.ref(src), weakref.ref(flipper)]
    del src, flipper
    gc.collect()
    assert [r() for r in refs] == [None, None]
# Helpers of the sprite_type_costume_holder and sprite_type_factory targets.
class _Source:
    """A data source that answers whatever it was given, for every question."""

    def __init__(self, answer):
        self.answer = answer

    def get_sprite_types_enumerator(self):
        return self.answer

    def get_sprite_type_costumes_enumerator(self, name):
        return self.answer

    def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
        return self.answer


def _Loader():
    return ve.sprite_type_costume_holder.Sprite_type_costume_loader


def _create(*args):
    return ve.sprite_type_factory.Sprite_type_factory.create_sprite_type_from_data_source(*args)


def _load(answer):
    _Loader()(_Source(answer), "t", 1, False).get_image()


def _load_record(*args):
    _load(args[0] if args else None)


def _load_processed(*args):
    _load({"image": pygame.Surface((4, 2)), "posx": None, "posy": 1, "angle": 0, "process": args[0] if args else {}})


def _factory_over(*args):
    answer = args[0] if args else None
    _create(answer, _Source(answer), *args[1:])


# Helpers of the sprite_of_type targets.
def _costume_type(*names):
    sprite_type = ve.sprite_type.Sprite_type()
    for name in names:
        costume = ve.sprite_type_costume.Sprite_type_costume_image(pygame.Surface((4, 2)), [2, 1], 0)
        sprite_type.add_costume(name, costume)
    return sprite_type


def _sprite_of_type():
    return ve.sprite_of_type.Sprite_of_type(_costume_type("a", "b", "c"), 1, 2)


def _sprite_on_type(*args):
    ve.sprite_of_type.Sprite_of_type(_costume_type(*args[:1]), 1, 2, *args[1:])
