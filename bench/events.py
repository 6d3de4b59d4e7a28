"""One frame of event dispatch: 100 queued key and mouse events, 20 notifications (held keys,
modifiers, mouse buttons, event filters) and 40 subscribers, through the engine against the
same dispatch written in plain Python on pygame."""
import inspect
import os
import sys
import timeit

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import environ_data, event_generator, message_broker, pygame_utils  # noqa: E402

import pygame  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shared  # noqa: E402
from input import key_list_python  # noqa: E402

# ---- the same dispatch in plain Python ----

_data = {"active_pygame_event": None, "keys_pressed": [], "modifier_keys_pressed": 0, "mouse_buttons_pressed": []}
KMODS = [getattr(pygame, "KMOD_" + n) for n in
         "LSHIFT RSHIFT SHIFT LCTRL RCTRL CTRL LALT RALT ALT LMETA RMETA META CAPS NUM MODE".split()]
DISPATCHED = [pygame.KEYDOWN, pygame.KEYUP, pygame.MOUSEMOTION, pygame.MOUSEBUTTONDOWN, pygame.MOUSEBUTTONUP,
              pygame.QUIT]
key_list_calls = [0]


def update_data():
    _data["keys_pressed"] = pygame.key.get_pressed()
    _data["modifier_keys_pressed"] = pygame.key.get_mods()
    _data["mouse_buttons_pressed"] = pygame.mouse.get_pressed(num_buttons=5)


def key_list(keys_pressed):
    key_list_calls[0] += 1
    return key_list_python(keys_pressed)


def button_list(buttons):
    names = [pygame.BUTTON_LEFT, pygame.BUTTON_MIDDLE, pygame.BUTTON_RIGHT]
    return [names[i] for i in range(3) if i < len(buttons) and buttons[i]]


class FilterChecker:
    def __init__(self, pygame_event_filter):
        self._filter = pygame_event_filter

    def confirms(self):
        e = _data["active_pygame_event"]
        if e is None:
            return False
        for key in self._filter:
            wanted = self._filter[key]
            if not hasattr(e, key):
                return False
            value = getattr(e, key)
            if hasattr(wanted, "__iter__"):
                if value not in wanted:
                    return False
            elif value != wanted:
                return False
        return True


class KeysChecker:
    def __init__(self, codes):
        self._pressed_keys_filter = codes

    def confirms(self):
        keys = _data["keys_pressed"]
        for code in self._pressed_keys_filter:
            try:
                if keys[code]:
                    return True
            except (IndexError, KeyError):
                pass
        return False


class ModsChecker:
    def __init__(self, masks):
        self._pressed_keys_filter = masks

    def confirms(self):
        return any(m & _data["modifier_keys_pressed"] for m in self._pressed_keys_filter)


class ButtonsChecker:
    def __init__(self, positions):
        self._pressed_buttons_filter = positions

    def confirms(self):
        buttons = _data["mouse_buttons_pressed"]
        return any(0 <= p < len(buttons) and buttons[p] for p in self._pressed_buttons_filter)


class Event:
    def __init__(self, typeid, data):
        self.type = typeid
        for key in data:
            setattr(self, key, data[key])


class EventType:
    def __init__(self, typeid, checkers):
        self.id, self._checkers = typeid, list(checkers)

    def confirms(self):
        return all(c.confirms() for c in self._checkers)

    def make_event(self):
        assert self.confirms(), "EventType must confirm to generate event"
        data = {"keys": key_list(_data["keys_pressed"]),
                "control_keys": [k for k in KMODS if k & _data["modifier_keys_pressed"]],
                "mouse_buttons": button_list(_data["mouse_buttons_pressed"]), "pos": pygame.mouse.get_pos()}
        if FilterChecker in [c.__class__ for c in self._checkers] and _data["active_pygame_event"] is not None:
            data.update(vars(_data["active_pygame_event"]))
        data["pos_x"], data["pos_y"] = data["pos"][0], data["pos"][1]
        return Event(self.id, data)


class Subscriber:
    def __init__(self, event_type_id, func):
        self.event_type_id, self.func = event_type_id, func
        self.func_arglist = list(inspect.getfullargspec(func).args)

    def process_event(self, event):
        attributes = vars(event)
        self.func(**{n: attributes[n] if n in attributes else "NOT_DEFINED" for n in self.func_arglist})


class Broker:
    def __init__(self):
        self._subscribers = []

    def subscribe(self, subscriber):
        if subscriber not in self._subscribers:
            self._subscribers.append(subscriber)

    def notify(self, event):
        for s in self._subscribers:
            if s.event_type_id == event.type:
                s.process_event(event)


class Generator:
    def __init__(self, message_broker):
        self.message_broker, self._event_types, self._timers = message_broker, {}, {}

    def start_event_notification(self, event_filter=None, key_codes=None, control_keys=None, mouse_buttons=None):
        checkers = []
        for cls, arg in ((FilterChecker, event_filter), (KeysChecker, key_codes), (ModsChecker, control_keys),
                         (ButtonsChecker, mouse_buttons)):
            if arg is not None:
                checkers.append(cls(dict(arg) if cls is FilterChecker else list(arg)))
        t = EventType(len(self._event_types), checkers)
        self._event_types[t.id] = t
        return t.id

    def _ask(self, event_types):
        for t in event_types.values():
            if t.confirms():
                self.message_broker.notify(t.make_event())

    def process_events(self):
        queued = pygame.event.get()
        event_types = dict(self._event_types)
        for e in queued:
            if e.type not in DISPATCHED:
                continue
            update_data()
            _data["active_pygame_event"] = e
            self._ask(event_types)
            for t in self._timers.values():
                t.off()
            _data["active_pygame_event"] = None
        self._ask(event_types)


# ---- the frame ----

NOTIFICATIONS = [
    *({"key_codes": codes} for codes in
      ([pygame.K_a], [pygame.K_a, pygame.K_b], [pygame.K_LEFT], [pygame.K_SPACE, pygame.K_a], [pygame.K_z])),
    *({"control_keys": masks} for masks in
      ([pygame.KMOD_SHIFT], [pygame.KMOD_CTRL], [pygame.KMOD_LSHIFT], [pygame.KMOD_ALT],
       [pygame.KMOD_SHIFT | pygame.KMOD_CTRL])),
    *({"mouse_buttons": positions} for positions in ([0], [1], [2], [0, 2], [3])),
    {"event_filter": {"type": pygame.KEYDOWN, "key": [pygame.K_a, pygame.K_b]}},
    {"event_filter": {"type": pygame.MOUSEBUTTONDOWN, "button": 1}},
    {"event_filter": {"type": pygame.MOUSEMOTION}},
    {"event_filter": {"type": pygame.KEYUP}},
    {"event_filter": {"type": [pygame.MOUSEBUTTONDOWN, pygame.MOUSEBUTTONUP]}},
]


def on_input(type, keys, pos_x, pos_y):
    pass


def on_key(key, pos, control_keys, mouse_buttons):
    pass


def register(generator, broker, subscriber):
    for kwargs in NOTIFICATIONS:
        event_type_id = generator.start_event_notification(**kwargs)
        broker.subscribe(subscriber(event_type_id, on_input))
        broker.subscribe(subscriber(event_type_id, on_key))


def queue_events():
    for i in range(20):
        pygame.event.post(pygame.event.Event(pygame.KEYDOWN, key=pygame.K_a + i % 3, mod=0, unicode="a", scancode=4))
        pygame.event.post(pygame.event.Event(pygame.KEYUP, key=pygame.K_a + i % 3, mod=0, unicode="a", scancode=4))
        pygame.event.post(pygame.event.Event(pygame.MOUSEMOTION, pos=(i, 2 * i), rel=(1, 2), buttons=(1, 0, 0)))
        pygame.event.post(pygame.event.Event(pygame.MOUSEBUTTONDOWN, pos=(i, i), button=1 + i % 3))
        pygame.event.post(pygame.event.Event(pygame.MOUSEBUTTONUP, pos=(i, i), button=1 + i % 3))


def frame_ms(generator, repeat=15):
    best = float("inf")
    for _ in range(repeat):
        queue_events()
        best = min(best, timeit.timeit(generator.process_events, number=1))
    return best * 1e3


def hold_input(*codes):
    """pygame reports these keys, left shift and the left mouse button as held."""
    scancode_of = pygame.key.ScancodeWrapper(range(512))
    raw = [False] * 512
    for code in codes:
        raw[scancode_of[code]] = True
    keys = pygame.key.ScancodeWrapper(raw)
    pygame.key.get_pressed = lambda: keys
    pygame.key.get_mods = lambda: pygame.KMOD_LSHIFT
    pygame.mouse.get_pressed = lambda num_buttons=3: (True, False, False, False, False)[:num_buttons]


def compare(label):
    engine_broker, plain_broker = message_broker.Message_broker(), Broker()
    engine = event_generator.Event_generator(engine_broker)
    plain = Generator(plain_broker)
    register(engine, engine_broker, message_broker.Subscriber)
    register(plain, plain_broker, Subscriber)
    engine_ms, plain_ms = frame_ms(engine), frame_ms(plain)
    print(f"one frame, 100 events, 20 notifications, 40 subscribers, {label}: engine {engine_ms:.2f} ms, "
          f"plain Python {plain_ms:.2f} ms: {shared.versus(engine_ms, plain_ms)}")

    key_list_calls[0] = 0
    queue_events()
    plain.process_events()
    per_event = key_list_calls[0] / 100
    environ_data.update_data()
    keys = environ_data.get_data()["keys_pressed"]
    engine_us = min(timeit.repeat(lambda: pygame_utils.key_list_of_pressed_keys(keys), number=2000, repeat=5))
    plain_us = min(timeit.repeat(lambda: key_list(keys), number=2000, repeat=5))
    engine_us, plain_us = engine_us / 2000 * 1e6, plain_us / 2000 * 1e6
    print(f"  key_list_of_pressed_keys, {per_event:.1f} calls per event: engine {engine_us * per_event:.1f} us "
          f"per event ({engine_us:.2f} us per call), plain Python {plain_us * per_event:.1f} us ({plain_us:.2f})")


def main():
    pygame.display.init()
    hold_input(pygame.K_a)
    compare("key A held")
    hold_input()
    compare("no key held")


main()
