"""The demo game: a ship collects spinning gems. It drives the engine the way an interface
layer would: a World with background, caption and icon; sprite types from a data source;
sprites of a type, text sprites; notifications on keys, modifiers, the mouse and a timer;
mask collisions; and the App's frame loop."""
import os
import random

import pygame

import velk_engine as ve
from demo_data import Demo_data_source

WIDTH, HEIGHT = 640, 480
ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assets")
BACKGROUND = (16, 18, 40)  # shows below the background picture, behind the hint
FONT = "dejavusans"
HINT = "arrows: turn and fly   shift: faster   click: face the pointer   esc: quit"
TURN_STEP = 4  # degrees per frame
SPEED = 3  # pixels per frame; shift doubles it
GEM_COUNT = 8
GEM_POINTS = 10
GEM_SPIN_MS = 120


class Quit(Exception):
    """Leaves the frame loop: the engine itself never ends it."""


class Demo_game:
    def __init__(self, seed=1, gem_places=None, window_pos=(None, None)):
        self._random = random.Random(seed)
        self.world = self._open_world(window_pos)
        self.broker = ve.message_broker.Message_broker()
        self.events = ve.event_generator.Event_generator(self.broker)
        self.app = ve.app.App(self.world, self.events)
        self.app.set_fps(60)
        self.data_source = Demo_data_source()
        self.sprite_types = self._load_sprite_types(self.data_source)
        self.gems = self._make_gems(gem_places)
        self.player = ve.sprite_of_type.Sprite_of_type(self.sprite_types.get_sprite_type_by_name("player"),
                                                      WIDTH // 2, HEIGHT // 2)
        self.score = 0
        self.score_text = ve.sprite_text.Sprite_text(12, 10, True, "Score: 0", font_name=FONT, font_size=24,
                                                     bold=True, text_color=(255, 255, 255), pos=[0, 0])
        hint = ve.sprite_text.Sprite_text(WIDTH // 2, HEIGHT - 30, True, HINT, font_name=FONT, font_size=15,
                                          text_color=(190, 190, 220))
        for sprite in [*self.gems, self.player, self.score_text, hint]:  # drawn in this order
            self.world.sprite_manager.add_image_sprite(sprite)
        self.frames = 0
        self._notifications = []
        self._clear_intent()
        self._listen()

    # Set-up

    @staticmethod
    def _open_world(window_pos):
        world = ve.world.World()
        world.set_world_background_color(BACKGROUND)
        world.set_world_background_image(os.path.join(ASSETS, "background.png"))
        world.set_caption("velk_engine demo")
        world.set_icon(os.path.join(ASSETS, "icon.png"))
        world.create_world(WIDTH, HEIGHT, *window_pos)
        return world

    @staticmethod
    def _load_sprite_types(data_source):
        manager = ve.sprite_type.Sprite_types_manager()
        factory = ve.sprite_type_factory.Sprite_type_factory
        for name in data_source.get_sprite_types_enumerator():
            manager.add_sprite_type(factory.create_sprite_type_from_data_source(name, data_source), name)
        return manager

    def _make_gems(self, places):
        gem_type = self.sprite_types.get_sprite_type_by_name("gem")
        places = places if places is not None else [self._free_place() for _ in range(GEM_COUNT)]
        gems = []
        for i, (x, y) in enumerate(places):
            names = gem_type.get_costume_names()
            gem = ve.sprite_of_type.Sprite_of_type(gem_type, x, y, names[i % len(names)])
            gem.drift = [self._random.choice((-1, 1)) * 0.5, self._random.choice((-1, 1)) * 0.25]
            gems.append(gem)
        return gems

    def _free_place(self, away_from=(WIDTH // 2, HEIGHT // 2)):
        while True:
            x, y = self._random.randrange(30, WIDTH - 30), self._random.randrange(60, HEIGHT - 80)
            if abs(x - away_from[0]) + abs(y - away_from[1]) > 120:
                return x, y

    def _on(self, callback, **conditions):
        type_id = self.events.start_event_notification(**conditions)
        self.broker.subscribe(ve.message_broker.Subscriber(type_id, callback))
        self._notifications.append(type_id)

    def _listen(self):
        # Callbacks receive the event's data by parameter name, so they are plain functions: a
        # default would be overwritten, and a bound method's receiver would be asked for too.
        self._on(self._intent(turn=-1), key_codes=[pygame.K_LEFT])
        self._on(self._intent(turn=1), key_codes=[pygame.K_RIGHT])
        self._on(self._intent(forward=1), key_codes=[pygame.K_UP])
        self._on(self._intent(forward=-1), key_codes=[pygame.K_DOWN])
        self._on(self._intent(boost=True), key_codes=[pygame.K_UP, pygame.K_DOWN],
                 control_keys=[pygame.KMOD_SHIFT])
        self._on(lambda pos: self.player.rotate_to_point(pos),
                 event_filter={"type": pygame.MOUSEBUTTONDOWN, "button": pygame.BUTTON_LEFT})
        self._on(self._quit, event_filter={"type": pygame.QUIT})
        self._on(self._quit, event_filter={"type": pygame.KEYDOWN, "key": pygame.K_ESCAPE})
        self._on(lambda: self._spin_gems(), delay=GEM_SPIN_MS)

    # What the notifications do. Held keys fire once per processed event and once more at the
    # end of the frame, so they only state an intent; the frame applies it once.

    def _clear_intent(self):
        self._turn, self._forward, self._boost = 0, 0, False

    def _intent(self, **intent):
        def state():
            for name, value in intent.items():
                setattr(self, "_" + name, value)

        return state

    @staticmethod
    def _quit():
        raise Quit

    def _spin_gems(self):
        for gem in self.gems:
            gem.set_costume_by_offset(1, False)

    # The frame

    def run(self, frames=None, on_frame=None):
        """Runs the frame loop until Quit or, when given, for that many frames."""
        self._frame_limit, self._on_frame = frames, on_frame
        try:
            self.app.start(self._tick)
        except Quit:
            pass

    def _tick(self):
        self.frames += 1
        if self._frame_limit is not None and self.frames >= self._frame_limit:
            raise Quit
        self._fly()
        self._drift_gems()
        self._collect()
        if self._on_frame is not None:
            self._on_frame(self)

    def _fly(self):
        player = self.player
        if self._turn:
            player.set_angle_modification(player.get_angle_modification() + self._turn * TURN_STEP)
        if self._forward:
            player.move_sprite_to_angle(self._forward * SPEED * (2 if self._boost else 1))
            x, y = player.get_sprite_pos()
            player.move_sprite_to(x % WIDTH, y % HEIGHT)
        costume = "thrust" if self._forward > 0 else "idle"
        if player.get_sprite_costume() != costume:
            player.set_costume(costume, True)
        self._clear_intent()

    def _drift_gems(self):
        for gem in self.gems:
            x, y = gem.get_sprite_pos()
            gem.move_sprite_to((x + gem.drift[0]) % WIDTH, (y + gem.drift[1]) % HEIGHT)

    def _collect(self):
        caught = self.world.sprite_manager.sprite_collide_all(self.player, self.gems)
        for gem in caught:
            gem.move_sprite_to(*self._free_place(self.player.get_sprite_pos()))
        if caught:
            self.score += GEM_POINTS * len(caught)
            self.score_text.change_data(text="Score: %d" % self.score)

    def close(self):
        """Stops every notification, which finishes the timers."""
        for type_id in self._notifications:
            self.events.stop_event_notification(type_id)
            self.broker.ubsubscribe_by_event_type_id(type_id)
        self._notifications = []
