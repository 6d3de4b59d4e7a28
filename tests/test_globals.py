"""Module-level names are read from the module at call time, as Python reads its globals, so
that mock.patch("velk_engine.<module>.<name>", ...) takes effect; a callee is found before its
arguments are worked out, and the arguments are worked out first to last."""
import types
from unittest import mock

import pygame
import pytest

import velk_engine as ve
from velk_engine import (app, condition_checker, environ_data, event, event_id_pool, id_generator, image_generator,
                         image_utils, message_broker, object_manager, pygame_utils, sprite_of_type, sprite_text,
                         sprite_type, sprite_type_costume_holder, sprite_type_factory, timer, transl, world)


class Reached(Exception):
    """Raised by a stand-in at its first use."""


class Probe:
    """Stands in for a module-level name: any use of it raises Reached."""

    def _reached(self, *args, **kwargs):
        raise Reached

    def __getattribute__(self, name):
        if name == "__class__":  # what isinstance asks
            return object.__getattribute__(self, name)
        raise Reached

    __call__ = __iter__ = __getitem__ = __eq__ = __ne__ = __and__ = __rand__ = _reached
    __hash__ = object.__hash__


class Source:
    """A data source that knows the type "t" with the costume ids given, and no record."""

    def __init__(self, ids=()):
        self.ids = list(ids)

    def get_sprite_types_enumerator(self):
        return ["t"]

    def get_sprite_type_costumes_enumerator(self, name):
        return self.ids

    def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
        return None


def _unset_sprite_of_type():
    # A sprite of a type on an empty type, without the base sprite (which needs a window).
    s = sprite_of_type.Sprite_of_type.__new__(sprite_of_type.Sprite_of_type)
    s.sprite_type = sprite_type.Sprite_type()
    return s


def _pygame_event_type():
    checker = condition_checker.Condition_checker_pygame_event({})
    environ_data.set_active_pygame_event(pygame.event.Event(pygame.KEYDOWN, key=1))
    return event.ConditionalEventType([checker])


def _windowed_world():
    w = world.World()
    w._window = pygame.Surface((8, 8))  # stands in for the window surface
    return w


FONT = {"name": "Arial", "size": 12, "bold": False, "italic": False, "underline": False}
TEXT = {"font_data": FONT, "text": "a", "text_color": (0, 0, 0), "back_color": None}
NOTHING = lambda: None  # noqa: E731

# (module, name, make, call): make() builds what the call needs (or hands over the class it
# calls) before the name is replaced; call(made) must then reach the replacement.
ROWS = [
    ("transl", "gettext", NOTHING, lambda _: transl._update_translation_func()),
    ("transl", "os", NOTHING, lambda _: transl.set_lang("C")),
    ("transl", "_update_translation_func", NOTHING, lambda _: transl.set_translation_directory(None)),
    ("transl", "_translate_func", NOTHING, lambda _: transl.translator("a")),
    ("id_generator", "pygame", NOTHING, lambda _: id_generator.Pygame_event_id_generator()),
    ("id_generator", "Id_generator", lambda: id_generator.Usual_id_generator, lambda cls: cls()),
    ("image_utils", "pygame", NOTHING, lambda _: image_utils.get_not_used_color(pygame.Surface((2, 2)))),
    ("image_utils", "surface_has_color", NOTHING, lambda _: image_utils.get_not_used_color(pygame.Surface((2, 2)))),
    ("object_manager", "id_generator", NOTHING, lambda _: object_manager.Object_manager()),
    ("environ_data", "pygame", NOTHING, lambda _: environ_data.update_data()),
    ("environ_data", "_data", NOTHING, lambda _: environ_data.get_active_pygame_event()),
    ("pygame_utils", "sys", NOTHING, lambda _: pygame_utils.key_list_of_pressed_keys([])),
    ("pygame_utils", "vars", NOTHING, lambda _: pygame_utils.key_list_of_pressed_keys([])),
    ("pygame_utils", "pygame", NOTHING, lambda _: pygame_utils.mouse_button_list_of_pressed_buttons([True])),
    ("pygame_utils", "PYGAME_KMODS", NOTHING, lambda _: pygame_utils.control_key_list_of_pressed_keys(1)),
    ("app", "pygame", NOTHING, lambda _: app.App(None, None)),
    ("message_broker", "inspect", NOTHING, lambda _: message_broker.Subscriber(1, print)),
    ("message_broker", "vars", lambda: message_broker.Subscriber(1, lambda: None),
     lambda s: s.process_event(pygame.event.Event(1))),
    ("event_id_pool", "Pygame_event_id_generator", NOTHING, lambda _: event_id_pool.Event_id_pool(True)),
    ("event_id_pool", "Usual_id_generator", NOTHING, lambda _: event_id_pool.Event_id_pool()),
    ("event_id_pool", "Event_id_pool", lambda: event_id_pool.Event_id_pool, lambda cls: cls.get_pygame_pool()),
    ("condition_checker", "environ_data", NOTHING,
     lambda _: condition_checker.Condition_checker_pressed_keys([1]).confirms()),
    ("condition_checker", "Condition_checker", lambda: condition_checker.Condition_checker_pressed_keys,
     lambda cls: cls([1])),
    ("timer", "pygame", lambda: timer.Timer(10, 0, False), lambda t: t.start()),
    ("timer", "condition_checker", NOTHING, lambda _: timer.Timer(10, 0, False)),
    ("timer", "event_id_pool", NOTHING, lambda _: timer.Timer(10, 0, False)),
    ("timer", "TIMER_STATE_PAUSE", NOTHING, lambda _: timer.Timer(10, 0, False).pause()),
    ("timer", "TIMER_STATE_ACTIVE", lambda: timer.Timer(10, 0, False), lambda t: t.start()),
    ("timer", "TIMER_STATE_FINISHED", lambda: timer.Timer(10, 0, False), lambda t: t.start()),
    ("event", "pygame", lambda: event.ConditionalEventType([]), lambda t: t.make_event()),
    ("event", "event_id_pool", NOTHING, lambda _: event.ConditionalEventType([])),
    ("event", "condition_checker", NOTHING, lambda _: event.EventType()),
    ("event", "environ_data", lambda: event.ConditionalEventType([]), lambda t: t.make_event()),
    ("event", "pygame_utils", lambda: event.ConditionalEventType([]), lambda t: t.make_event()),
    ("event", "vars", _pygame_event_type, lambda t: t.make_event()),
    ("event", "Event", lambda: event.ConditionalEventType([]), lambda t: t.make_event()),
    ("event", "EventType", lambda: event.ConditionalEventType, lambda cls: cls([])),
    ("world", "os", world.World, lambda w: w.create_world(8, 8, 1, 2)),
    ("world", "pygame", NOTHING, lambda _: world.World()),
    ("world", "sprite", _windowed_world, lambda w: w._update_sprite_manager()),
    ("image_generator", "image_modifier", NOTHING, lambda _: image_generator.TextImageGenerator("a")),
    ("image_generator", "pygame", NOTHING, lambda _: image_generator.TextImageGenerator._get_font_by_data(FONT)),
    ("image_generator", "TextImageGenerator", lambda: image_generator.TextImageGenerator,
     lambda cls: cls._modify(None, None, None, TEXT)),
    ("sprite_type_costume_holder", "math_utils", lambda: sprite_type_costume_holder.Sprite_type_costume_loader,
     lambda cls: cls._prepare_image(pygame.Surface((4, 2)), [1, 1], 0, {"width": 2})),
    ("sprite_type_costume_holder", "image_modifier", lambda: sprite_type_costume_holder.Sprite_type_costume_loader,
     lambda cls: cls._prepare_image(pygame.Surface((4, 2)), [1, 1], 0, {"remove_color": True})),
    ("sprite_type_costume_holder", "_", lambda: sprite_type_costume_holder.Sprite_type_costume_loader(Source(), "t", 1),
     lambda loader: loader.get_angle()),
    ("sprite_type_costume_holder", "Sprite_type_costume_loader",
     lambda: sprite_type_costume_holder.Sprite_type_costume_loader,
     lambda cls: cls._extract_costume_data({"image": pygame.Surface((2, 2)), "posx": 0, "posy": 0, "angle": 0,
                                            "process": {}})),
    ("sprite_type_factory", "st", lambda: sprite_type_factory.Sprite_type_factory,
     lambda cls: cls.create_sprite_type_from_data_source("t", Source())),
    ("sprite_type_factory", "sprite_type_costume_holder", lambda: sprite_type_factory.Sprite_type_factory,
     lambda cls: cls.create_sprite_type_from_data_source("t", Source([1]))),
    ("sprite_of_type", "_", lambda: sprite_of_type.Sprite_of_type,
     lambda cls: cls(sprite_type.Sprite_type(), 0, 0)),
    ("sprite_of_type", "exc", _unset_sprite_of_type, lambda s: s.set_costume("a", False)),
    ("sprite_text", "pygame", NOTHING, lambda _: sprite_text.Sprite_text(0, 0, True, "a")),
    ("sprite_text", "sprite", NOTHING, lambda _: sprite_text.Sprite_text(0, 0, True, "a")),
    ("sprite_text", "image_generator", NOTHING, lambda _: sprite_text.Sprite_text(0, 0, True, "a")),
]
NEEDS_WINDOW = {("sprite_text", "image_generator"), ("event", "vars"), ("event", "Event")}  # make_event reads the mouse
BUILTINS = {"vars"}  # names the module does not bind itself: Python finds them in the builtins


@pytest.mark.parametrize("module,name,make,call", ROWS, ids=[f"{m}.{n}" for m, n, _, _ in ROWS])
def test_a_replaced_module_level_name_is_the_one_called(request, snapshot, module, name, make, call):
    pygame.font.init()
    if (module, name) in NEEDS_WINDOW:
        request.getfixturevalue("display")
    made = make()
    with mock.patch(f"velk_engine.{module}.{name}", Probe(), create=name in BUILTINS):
        with pytest.raises(Reached):
            call(made)


def test_the_translation_reads_its_domain_and_directory_at_call_time():
    with mock.patch("velk_engine.transl.gettext") as gettext, mock.patch("velk_engine.transl.TRANSL_DOMAIN", "d"), \
            mock.patch("velk_engine.transl._translation_dir", "/nowhere"):
        transl._update_translation_func()
    gettext.translation.assert_called_once_with(domain="d", localedir="/nowhere", fallback=True)
    transl._update_translation_func()


# ---------------------------------------------------------------- Python's order

def _logged(log, label, real):
    """Stands in for `real`: logs each attribute read and each call under its label, and follows
    what it reads the same way where that is a module, a class or a function."""

    class Logged:
        def __getattribute__(self, name):
            if name == "__class__":  # what isinstance asks
                return object.__getattribute__(self, name)
            log.append(f"{label}.{name}")
            value = getattr(real, name)
            followed = isinstance(value, (types.ModuleType, type)) or callable(value)
            return _logged(log, f"{label}.{name}", value) if followed else value

        def __call__(self, *args, **kwargs):
            log.append(f"{label}()")
            return real(*args, **kwargs)

    return Logged()


class Read(dict):
    """A mapping that logs each entry read under its label."""

    def __init__(self, log, label, data):
        super().__init__(data)
        self.log, self.label = log, label

    def __getitem__(self, key):
        self.log.append(f"{self.label}[{key!r}]")
        return super().__getitem__(key)


class Number(int):
    """An int that logs its conversions and the sums it takes part in."""

    log = None

    def __int__(self):
        self.log.append(f"int({int(self.real)})")
        return int(self.real)

    def __radd__(self, other):
        self.log.append("+")
        return other + int(self.real)

    def __rsub__(self, other):
        self.log.append("-")
        return Number(other - int(self.real))


def _fields(cls, log, *names):
    """A subclass of cls whose named attributes (fields or methods) log each read of them."""

    def field(name):
        def read(self):
            log.append(f"self.{name}")
            if "_" + name in self.__dict__:
                return self.__dict__["_" + name]
            return getattr(super(subclass, self), name)

        def write(self, value):
            self.__dict__["_" + name] = value

        return property(read, write)

    subclass = type("Logged" + cls.__name__, (cls,), {name: field(name) for name in names})
    return subclass


def order_fullscreen_window(log, monkeypatch):
    w = world.World()
    monkeypatch.setattr(world, "pygame", _logged(log, "pygame", pygame))
    w.create_world_fullscreen()
    return ["pygame.display", "pygame.display.set_mode", "pygame.FULLSCREEN", "pygame.display.set_mode()"]


def order_caption(log, monkeypatch):
    w = _fields(world.World, log, "_cap")()
    w._window = pygame.display.set_mode((8, 8))
    monkeypatch.setattr(world, "pygame", _logged(log, "pygame", pygame))
    w._update_caption()
    return ["pygame.display", "pygame.display.set_caption", "self._cap", "pygame.display.set_caption()"]


def order_sprite_manager(log, monkeypatch):
    w = _fields(world.World, log, "_window", "_bkg", "sprite_manager")()
    w._window = pygame.display.set_mode((8, 8))
    monkeypatch.setattr(world, "sprite", _logged(log, "sprite", ve.sprite))
    log.clear()
    w._update_sprite_manager()
    return ["self.sprite_manager", "self._window", "sprite.Sprite_manager", "self._window", "self._bkg",
            "sprite.Sprite_manager()"]


def order_frame_tick(log, monkeypatch):
    a = _fields(app.App, log, "_clock", "fps")(None, None)
    a._clock = _logged(log, "clock", a._clock)
    monkeypatch.setattr(a, "do_frame", lambda: 1 / 0)
    log.clear()
    with pytest.raises(ZeroDivisionError):
        a.start()
    return ["self._clock", "clock.tick", "self.fps", "clock.tick()"]


def order_new_id(log, monkeypatch):
    class Free(list):
        def __getattribute__(self, name):
            log.append(f"free.{name}")
            return super().__getattribute__(name)

    pool = event_id_pool.Event_id_pool()
    pool._free_ids = Free()
    pool._generator = _logged(log, "generator", pool._generator)
    pool.get_id()
    return ["free.append", "generator.get_id", "generator.get_id()", "free.pop"]


def order_timer_start(log, monkeypatch):
    monkeypatch.setattr(pygame.time, "set_timer", lambda *args: None)
    t = _fields(timer.Timer, log, "_pygame_event_id", "delay")(10, 0, False)
    monkeypatch.setattr(timer, "pygame", _logged(log, "pygame", pygame))
    log.clear()
    t.start()
    t.finish()
    return ["pygame.time", "pygame.time.set_timer", "self._pygame_event_id", "self.delay", "pygame.time.set_timer()"]


def order_timer_finish(log, monkeypatch):
    t = _fields(timer.Timer, log, "_pygame_event_id")(10, 0, False)
    monkeypatch.setattr(timer, "event_id_pool", _logged(log, "event_id_pool", event_id_pool))
    log.clear()
    t.finish()
    pool = "event_id_pool.Event_id_pool.get_pygame_pool"
    return ["event_id_pool.Event_id_pool", pool, f"{pool}()", "self._pygame_event_id"]


def order_event_data(log, monkeypatch):
    made = event.ConditionalEventType([])
    monkeypatch.setattr(event, "pygame_utils", _logged(log, "pygame_utils", pygame_utils))
    monkeypatch.setattr(event, "environ_data", _logged(log, "environ_data", environ_data))
    made.make_event()
    keys = "pygame_utils.key_list_of_pressed_keys"
    return [keys, "environ_data.get_data", "environ_data.get_data()", f"{keys}()"]


def order_delivery_check(log, monkeypatch):
    class Event:
        @property
        def type(self):
            log.append("event.type")
            return 1

    subscriber = _fields(message_broker.Subscriber, log, "event_type_id")(1, lambda: None)
    log.clear()
    subscriber.process_event(Event())
    return ["self.event_type_id", "event.type"]


def order_notify(log, monkeypatch):
    class Event:
        @property
        def type(self):
            log.append("event.type")
            return 1

    broker = message_broker.Message_broker()
    for other_id in (5, 6):
        broker.subscribe(message_broker.Subscriber(other_id, lambda: None))
    broker.notify(Event())
    return ["event.type", "event.type"]  # once for each entry, as the walk compares them


def order_font_rule(log, monkeypatch):
    pygame.font.init()
    monkeypatch.setattr(image_generator, "pygame", _logged(log, "pygame", pygame))
    image_generator.TextImageGenerator._get_font_by_data(Read(log, "options", FONT))
    sys_font = "pygame.font.SysFont"
    return ["pygame.font", sys_font, "options['name']", "options['size']", "options['bold']", "options['italic']",
            f"{sys_font}()", "options['underline']", "options['bold']", "options['italic']"]


def order_render_rule(log, monkeypatch):
    pygame.font.init()
    cls = image_generator.TextImageGenerator
    monkeypatch.setattr(image_generator, "TextImageGenerator", _logged(log, "cls", cls))
    cls._modify(None, None, None, Read(log, "data", TEXT))
    return ["cls._get_font_by_data", "data['font_data']", "cls._get_font_by_data()", "data['text']",
            "data['text_color']", "data['back_color']"]


def order_text_sprite(log, monkeypatch):
    pygame.font.init()
    monkeypatch.setattr(sprite_text, "image_generator", _logged(log, "image_generator", image_generator))
    _fields(sprite_text.Sprite_text, log, "_on_text_image_change")(0, 0, True, "a")
    init = "image_generator.TextImageGenerator.__init__"
    return ["image_generator.TextImageGenerator", init, "self._on_text_image_change", f"{init}()"]


def order_costume_fetch(log, monkeypatch):
    loader_class = sprite_type_costume_holder.Sprite_type_costume_loader
    loader = _fields(loader_class, log, "_data_source", "sprite_type_id", "sprite_costume_id")(Source(), "t", 1)
    loader._data_source = _logged(log, "source", loader._data_source)
    monkeypatch.setattr(sprite_type_costume_holder, "_", _logged(log, "_", transl.translator))
    log.clear()
    with pytest.raises(Exception, match=r"Costume loading failed\(1\)!"):
        loader._try_load()
    fetch = "source.get_sprite_type_costume_data"
    return ["self._data_source", fetch, "self.sprite_type_id", "self.sprite_costume_id", f"{fetch}()", "_()",
            "self.sprite_costume_id"]


def order_costume_preparation(log, monkeypatch):
    Number.log = log
    math_utils = types.SimpleNamespace(get_sizes_proportionally=lambda *sizes: [Number(2), Number(1)])
    monkeypatch.setattr(sprite_type_costume_holder, "math_utils", math_utils)
    monkeypatch.setattr(sprite_type_costume_holder, "image_modifier", _logged(log, "stages", ve.image_modifier))
    prepare = Read(log, "prepare", {"width": 2, "remove_color": True, "remove_color_rgb": [0, 0, 0],
                                    "remove_color_thr": 1})
    log.clear()
    sprite_type_costume_holder.Sprite_type_costume_loader._prepare_image(pygame.Surface((4, 2)), [1, 1], 0, prepare)
    resize, remove = "stages.ImageResizer.modify", "stages.ImageColorRemover.modify"
    return ["prepare['width']", "prepare['width']", "stages.ImageResizer", resize, "int(2)", "int(1)", f"{resize}()",
            "prepare['remove_color']", "stages.ImageColorRemover", remove, "prepare['remove_color_rgb']",
            "prepare['remove_color_thr']", f"{remove}()"]


def order_costume_switch(log, monkeypatch):
    Number.log = log
    names = ["a", "b"]

    class Names(list):
        def __getattribute__(self, name):
            log.append(f"names.{name}")
            return super().__getattribute__(name)

        def __getitem__(self, index):
            log.append(f"names[{index}]")
            return super().__getitem__(index)

    sprite_type_of = sprite_type.Sprite_type()
    for name in names:
        sprite_type_of.add_costume(name, ve.sprite_type_costume.Sprite_type_costume_image(pygame.Surface((4, 2)),
                                                                                          [1, 1], 0))
    fields = ("_active_costume_name", "_set_costume_by_name", "set_angle_modification")
    s = _fields(sprite_of_type.Sprite_of_type, log, *fields)(sprite_type_of, 0, 0)
    monkeypatch.setattr(sprite_type_of, "get_costume_names", lambda: Names(names))
    log.clear()
    s.set_costume_by_offset(1, False)
    s._change_costume(pygame.Surface((4, 2)), [1, 1], Number(0), True, True)
    return ["names.index", "self._active_costume_name", "self._set_costume_by_name", "names[1]", "-",
            "self.set_angle_modification", "+"]


def order_missing_costume(log, monkeypatch):
    s = _unset_sprite_of_type()
    monkeypatch.setattr(sprite_of_type, "exc", _logged(log, "exc", ve.exception))
    monkeypatch.setattr(sprite_of_type, "_", _logged(log, "_", transl.translator))
    with pytest.raises(ve.exception.VelkEngineExceprion):
        s.set_costume("x", False)
    return ["exc.VelkEngineExceprion", "_()", "exc.VelkEngineExceprion()"]


ORDERS = [order_fullscreen_window, order_caption, order_sprite_manager, order_frame_tick, order_new_id,
          order_timer_start, order_timer_finish, order_event_data, order_delivery_check, order_notify, order_font_rule,
          order_render_rule, order_text_sprite, order_costume_fetch, order_costume_preparation, order_costume_switch,
          order_missing_costume]


@pytest.mark.usefixtures("display")
@pytest.mark.parametrize("scenario", ORDERS, ids=[f.__name__[len("order_"):] for f in ORDERS])
def test_reads_and_calls_come_in_pythons_order(scenario, monkeypatch):
    log = []
    expected = scenario(log, monkeypatch)
    assert log[:len(expected)] == expected


# ---------------------------------------------------------------- unpacking as the host unpacks

class Window:
    def __init__(self, size):
        self.size = size

    def get_size(self):
        return self.size


class Items(dict):
    def __init__(self, pair):
        super().__init__()
        self.pair = pair

    def items(self):
        return [self.pair]


def _unpack_window_size(value):
    w = world.World()
    w._window = Window(value)
    w._update_bkg()


def _unpack_registry_entry(value):
    registry = object_manager.Object_manager()
    registry._objects = Items(value)
    registry.get_obj_id(None)


def _unpack_extracted_costume(value):
    class Loader(sprite_type_costume_holder.Sprite_type_costume_loader):
        @staticmethod
        def _extract_costume_data(cost_data):
            return value

    class Answering(Source):
        def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
            return {"any": "record"}

    Loader(Answering(), "t", 1)._load_data()


def _unpack_prepared_costume(value):
    loader_class = sprite_type_costume_holder.Sprite_type_costume_loader
    record = {"image": pygame.Surface((2, 2)), "posx": 0, "posy": 0, "angle": 0, "process": {}}
    with mock.patch.object(loader_class, "_prepare_image", lambda *args: value):
        loader_class._extract_costume_data(record)


def _prepare(picture):
    sprite_type_costume_holder.Sprite_type_costume_loader._prepare_image(picture, [0, 0], 0, {"width": 2})


def _unpack_picture_size(value):
    _prepare(Window(value))


def _unpack_proportional_size(value):
    math_utils = types.SimpleNamespace(get_sizes_proportionally=lambda *sizes: value)
    with mock.patch.object(sprite_type_costume_holder, "math_utils", math_utils):
        _prepare(pygame.Surface((2, 2)))


def _unpack_resized_costume(value):
    stages = types.SimpleNamespace(ImageResizer=types.SimpleNamespace(modify=lambda *stage: value))
    with mock.patch.object(sprite_type_costume_holder, "image_modifier", stages):
        _prepare(pygame.Surface((2, 2)))


UNPACKS = [(_unpack_window_size, 2), (_unpack_registry_entry, 2), (_unpack_extracted_costume, 3),
           (_unpack_prepared_costume, 3), (_unpack_picture_size, 2), (_unpack_proportional_size, 2),
           (_unpack_resized_costume, 3)]
# Each makes a value anew: an iterator is used up by one unpacking.
WRONG = [lambda: None, lambda: 7, lambda: [1], lambda: iter([1]), lambda: (1, 2, 3, 4)]


def _host_error(value, count):
    try:
        exec(", ".join(["_"] * count) + " = value", {"value": value})
    except (TypeError, ValueError) as error:
        return type(error), str(error)
    raise AssertionError("the host unpacked it")


@pytest.mark.parametrize("site,count", UNPACKS, ids=[f.__name__[len("_unpack_"):] for f, _ in UNPACKS])
def test_a_wrong_number_of_values_fails_as_the_host_fails(site, count):
    for make in WRONG:
        error_type, message = _host_error(make(), count)
        with pytest.raises(error_type) as raised:
            site(make())
        assert str(raised.value) == message
