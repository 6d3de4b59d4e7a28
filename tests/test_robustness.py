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


def no_crash_no_leak(fn, args):
    def once():
        try:
            fn(*args)
        except Exception:
            pass

    def grows(collect):
        # Cycles (tracebacks, stage callbacks) hold references until collected: the
        # quick pass runs with the collector off, the careful one collects around the loop.
        if collect:
            gc.collect()
        before = [sys.getrefcount(a) for a in tracked]
        for _ in range(10):
            once()
        if collect:
            gc.collect()
        return [sys.getrefcount(a) for a in tracked] != before

    once()  # a setter may keep one reference
    tracked = _tracked(args)
    gc.disable()
    try:
        assert not (grows(collect=False) and grows(collect=True))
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
        (f"{make.__name__}.{name}", (lambda m=make, n=name: getattr(m(), n)), most)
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
            (_text, "change_data", 8),
            (_text, "change_back_color", 2),
            (_text, "change_pos", 2),
            (_text, "change_angle", 2),
        ]
    ],
    ("TextImageGenerator", lambda: ve.image_generator.TextImageGenerator, 12),
    ("TextImageGenerator._get_font_by_data", lambda: ve.image_generator.TextImageGenerator._get_font_by_data, 2),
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


@pytest.mark.parametrize("name,factory,most", TARGETS, ids=[t[0] for t in TARGETS])
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_wrong_arguments(name, factory, most, data):
    args = data.draw(st.lists(BAD, max_size=most))
    no_crash_no_leak(factory(), args)
