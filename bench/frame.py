"""Frames per second of one busy scene: 500 sprites of a type moving, 100 of them turning every
frame, 30 text sprites, 20 notifications (10 on timers, 10 on held keys and pygame events).
Once through the engine's frame loop, once as plain Python on pygame, with the frame rate
uncapped and the dummy video driver, three rounds taken in turn. Prints the best of each and
their ratio.

It also prints what the engine's frame costs against the work it cannot do without, as a
ratio of measured times (a share found by subtraction could fall to zero or below in the noise).
On the engine's own scene, a bare frame makes only the pygame calls that the scene cannot do
without (event.get, key.get_pressed, rotate and mask.from_surface for each turned sprite,
LayeredDirty.draw of the moved sprites, display.flip), and the game's own loop runs once more over
stand-in sprites whose methods are C builtins that do next to nothing."""
import operator
import os
import random
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
import velk_engine as ve  # noqa: E402

import pygame  # noqa: E402

import shared  # noqa: E402

WIDTH, HEIGHT = 800, 600
FRAMES, WARM_UP, ROUNDS = 600, 30, 3
MOVING, TURNING, TEXTS, TIMERS, INPUT_NOTIFICATIONS = 500, 100, 30, 10, 10
KEY = (255, 0, 255)


def picture():
    surface = pygame.Surface((32, 32))
    surface.fill(KEY)
    pygame.draw.polygon(surface, (60, 220, 255), [(16, 0), (31, 31), (0, 31)])
    return surface


def places(seed=5):
    rnd = random.Random(seed)
    return [(rnd.randrange(20, WIDTH - 20), rnd.randrange(20, HEIGHT - 20), rnd.choice((-2, -1, 1, 2)),
             rnd.choice((-2, -1, 1, 2))) for _ in range(MOVING)]


def bounce(x, y, v):
    if not 0 < x < WIDTH:
        v[0] = -v[0]
    if not 0 < y < HEIGHT:
        v[1] = -v[1]


class Source:
    def get_sprite_types_enumerator(self):
        return ["arrow"]

    def get_sprite_type_costumes_enumerator(self, name):
        return ["a"]

    def get_sprite_type_costume_data(self, sprite_type_id, sprite_costume_id):
        process = {"width": 24, "remove_color": True, "remove_color_rgb": KEY, "remove_color_thr": 10}
        return {"image": picture(), "posx": None, "posy": None, "angle": 0, "process": process}


def timed(frame, count=FRAMES):
    """Seconds per frame."""
    for _ in range(WARM_UP):
        frame()
    begin = time.perf_counter()
    for _ in range(count):
        frame()
    return (time.perf_counter() - begin) / count


def game_loop(sprites):
    """The game's own work of a frame, around the engine's calls."""
    for sprite in sprites:
        sprite.move_sprite_by(*sprite.velocity)
        bounce(*sprite.get_sprite_pos(), sprite.velocity)
    for sprite in sprites[:TURNING]:
        sprite.set_angle_modification(sprite.get_angle_modification() + 3)


class Stand_in:
    """A sprite whose methods are C builtins that do next to nothing, to time the game's loop alone."""
    move_sprite_by, get_angle_modification, set_angle_modification = operator.is_, int, abs

    def __init__(self, x, y, vx, vy):
        self.velocity, self.get_sprite_pos = [vx, vy], [x, y].copy


def engine_scene():
    world = ve.world.World()
    world.set_world_background_color((10, 10, 30))
    world.create_world(WIDTH, HEIGHT)
    broker = ve.message_broker.Message_broker()
    events = ve.event_generator.Event_generator(broker)
    app = ve.app.App(world, events)
    fired = [0]

    def count():
        fired[0] += 1

    conditions = [dict(delay=20 + 10 * i, force_new=True) for i in range(TIMERS)]
    conditions += [dict(key_codes=[pygame.K_a + i]) for i in range(INPUT_NOTIFICATIONS // 2)]
    conditions += [dict(event_filter={"type": pygame.KEYDOWN, "key": pygame.K_a + i})
                   for i in range(INPUT_NOTIFICATIONS - INPUT_NOTIFICATIONS // 2)]
    type_ids = [events.start_event_notification(**condition) for condition in conditions]
    for type_id in type_ids:
        broker.subscribe(ve.message_broker.Subscriber(type_id, count))

    kind = ve.sprite_type_factory.Sprite_type_factory.create_sprite_type_from_data_source("arrow", Source())
    sprites = []
    for x, y, vx, vy in places():
        sprite = ve.sprite_of_type.Sprite_of_type(kind, x, y)
        sprite.velocity = [vx, vy]
        sprites.append(sprite)
    texts = [ve.sprite_text.Sprite_text(40 + 150 * (i % 5), 20 + 90 * (i // 5), True, "text %d" % i, font_size=16,
                                        text_color=(255, 255, 255)) for i in range(TEXTS)]
    for sprite in sprites + texts:
        world.sprite_manager.add_image_sprite(sprite)

    def stop():
        for type_id in type_ids:
            events.stop_event_notification(type_id)  # finishes the timers

    return app, sprites, stop


def bare_frame(manager, sprites):
    """The scene's unavoidable pygame calls, on the engine's window, group and pictures."""
    group, window = manager._group, manager._window
    # the picture that the sprite's last stage turns
    turned = [(sprite, sprite._flipper_angle.get_modified_image()) for sprite in sprites[:TURNING]]
    moves = [(sprite, sprite.velocity) for sprite in sprites]
    angle, way = 0, 1

    def frame():
        nonlocal angle, way
        pygame.event.get()
        pygame.key.get_pressed()
        way = -way  # to and fro, so that the sprites stay in the window
        for sprite, (vx, vy) in moves:
            sprite.rect.move_ip(way * vx, way * vy)
            sprite.dirty = 1
        angle -= 3
        for sprite, picture in turned:
            sprite.image = pygame.transform.rotate(picture, angle)
            sprite.rect = sprite.image.get_rect(center=sprite.rect.center)
            pygame.mask.from_surface(sprite.image, 0)
        group.draw(window)
        pygame.display.flip()

    return frame


def engine_times():
    """Seconds per engine frame and per bare frame of the same scene."""
    app, sprites, stop = engine_scene()

    def frame():
        app.do_frame()
        game_loop(sprites)

    try:
        return timed(frame), timed(bare_frame(app.world.sprite_manager, sprites))
    finally:
        stop()


class Plain_sprite(pygame.sprite.DirtySprite):
    """What a user writes without the engine: a centred picture that moves and turns."""

    def __init__(self, image, x, y, vx, vy):
        super().__init__()
        self.original, self.angle, self.pos, self.velocity = image, 0, [x, y], [vx, vy]
        self.image = image
        self.rect = image.get_rect(center=(x, y))
        self.mask = pygame.mask.from_surface(image)

    def move_by(self, dx, dy):
        self.pos[0] += dx
        self.pos[1] += dy
        self.rect.center = (int(self.pos[0]), int(self.pos[1]))
        self.dirty = 1

    def turn(self, degrees):
        self.angle += degrees
        self.image = pygame.transform.rotate(self.original, -self.angle)
        self.rect = self.image.get_rect(center=self.rect.center)
        self.mask = pygame.mask.from_surface(self.image)
        self.dirty = 1


def plain_time():
    """Seconds per frame of the scene in plain Python on pygame."""
    screen = pygame.display.set_mode((WIDTH, HEIGHT))
    background = pygame.Surface((WIDTH, HEIGHT))
    background.fill((10, 10, 30))
    screen.blit(background, (0, 0))
    image = pygame.transform.scale(picture(), (24, 24))
    image.set_colorkey(KEY)
    image = image.convert_alpha()
    group = pygame.sprite.LayeredDirty()
    group.clear(screen, background)
    sprites = [Plain_sprite(image, *place) for place in places()]
    font = pygame.font.SysFont("Arial", 16)
    for i in range(TEXTS):
        text = pygame.sprite.DirtySprite()
        text.image = font.render("text %d" % i, True, (255, 255, 255)).convert_alpha()
        text.rect = text.image.get_rect(center=(40 + 150 * (i % 5), 20 + 90 * (i // 5)))
        group.add(text)
    group.add(*sprites)
    timers = [pygame.USEREVENT + 1 + i for i in range(TIMERS)]
    for i, timer in enumerate(timers):
        pygame.time.set_timer(timer, 20 + 10 * i)
    held_keys = [pygame.K_a + i for i in range(INPUT_NOTIFICATIONS // 2)]
    down_keys = [pygame.K_a + i for i in range(INPUT_NOTIFICATIONS - INPUT_NOTIFICATIONS // 2)]
    fired = [0]

    def frame():
        for event in pygame.event.get():
            if event.type in timers:
                fired[0] += 1
            elif event.type == pygame.KEYDOWN and event.key in down_keys:
                fired[0] += 1
        pressed = pygame.key.get_pressed()
        fired[0] += sum(1 for key in held_keys if pressed[key])
        for sprite in sprites:
            sprite.move_by(*sprite.velocity)
            bounce(*sprite.pos, sprite.velocity)
        for sprite in sprites[:TURNING]:
            sprite.turn(3)
        group.draw(screen)
        pygame.display.flip()

    try:
        return timed(frame)
    finally:
        for timer in timers:
            pygame.time.set_timer(timer, 0)


def main():
    pygame.init()
    stand_ins = [Stand_in(*place) for place in places()]
    rounds = [(plain_time(), *engine_times(), timed(lambda: game_loop(stand_ins))) for _ in range(ROUNDS)]
    plain, engine, bare, loop = (min(column) for column in zip(*rounds))
    print("frame: engine %.1f fps" % (1 / engine))
    print("frame: plain Python on pygame %.1f fps" % (1 / plain))
    print("frame: " + shared.versus(engine, plain))
    print("frame: the engine's frame takes %.2fx the time of pygame's unavoidable calls (%.0f us) and the"
          " game's loop (%.0f us) together" % (engine / (bare + loop), 1e6 * bare, 1e6 * loop))


if __name__ == "__main__":
    main()
