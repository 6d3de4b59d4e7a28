import os

import pygame
import pytest

from velk_engine import world as world_module
from velk_engine.world import World

RED, BLUE, GREEN = (200, 0, 0), (0, 0, 200), (0, 150, 0)


@pytest.fixture
def world(monkeypatch):
    monkeypatch.delenv("SDL_VIDEO_WINDOW_POS", raising=False)
    pygame.display.init()
    yield World()
    pygame.display.quit()


@pytest.fixture
def picture(tmp_path):
    """Saves a plain picture of the given size and colour; returns its path."""

    def make(size, color, name="pic.png"):
        surface = pygame.Surface(size)
        surface.fill(color)
        path = str(tmp_path / name)
        pygame.image.save(surface, path)
        return path

    return make


@pytest.fixture
def calls(monkeypatch):
    """Records the calls of the named pygame.display functions, then runs them."""
    log = []

    def spy(name):
        real = getattr(pygame.display, name)

        def recorder(*args):
            log.append((name, args))
            return real(*args)

        monkeypatch.setattr(pygame.display, name, recorder)

    for name in ("flip", "set_caption", "set_icon"):
        spy(name)
    return log


def color_at(surface, x, y):
    return tuple(surface.get_at((x, y)))[:3]


def test_new_world(world, calls):
    fields = {"sprite_manager": None, "_window": None, "_bkg_color": [0, 0, 0], "_bkg_pic": None,
              "_bkg": world._bkg, "_icon_pic": world._icon_pic, "_cap": ""}
    assert list(vars(world).items()) == list(fields.items())
    assert world._bkg.get_size() == (1000, 1000)
    assert world._icon_pic.get_size() == (32, 32)
    assert world._is_world_created() is False
    assert world.get_caption() == ""
    assert world.update() is None
    assert calls == []


@pytest.mark.parametrize("query", ["get_world_size", "get_world_fullscreen"])
def test_queries_raise_the_generic_exception_without_a_window(world, query):
    with pytest.raises(Exception) as info:
        getattr(world, query)()
    assert type(info.value) is Exception and info.value.args == ()


def test_background_set_before_the_window_is_composed_by_create_world(world, picture):
    world.set_world_background_color([1, 2, 3])
    world.set_world_background_image(picture((50, 40), RED, "old.png"))
    world.set_world_background_color((10, 20, 30))
    world.set_world_background_image(picture((100, 100), BLUE))
    placeholder = world._bkg
    assert world._bkg is placeholder and world.sprite_manager is None

    world.create_world(320, 240)
    assert world.get_world_size() == (320, 240)
    assert world._bkg is not placeholder and world._bkg.get_size() == (320, 240)
    assert world.sprite_manager._bkg is world._bkg
    assert world.sprite_manager._window is world._window
    for surface in (world._bkg, world._window):
        assert color_at(surface, 99, 99) == BLUE
        assert color_at(surface, 100, 50) == (10, 20, 30)
        assert color_at(surface, 319, 239) == (10, 20, 30)


def test_colour_is_stored_as_a_copy(world):
    color = [10, 20, 30]
    world.set_world_background_color(color)
    color[0] = 99
    assert world._bkg_color == [10, 20, 30] and type(world._bkg_color) is list
    world.set_world_background_color(iter((4, 5, 6)))
    assert world._bkg_color == [4, 5, 6]


@pytest.mark.parametrize(
    "pic_size,inside,outside",
    [((2000, 2000), [(799, 599)], []), ((100, 100), [(0, 0), (99, 99)], [(100, 0), (0, 100), (799, 599)])],
)
def test_picture_is_laid_at_the_corner_unscaled(world, picture, pic_size, inside, outside):
    world.set_world_background_color(GREEN)
    world.create_world(800, 600)
    world.set_world_background_image(picture(pic_size, RED))
    assert world._bkg.get_size() == (800, 600)
    assert [color_at(world._bkg, *p) for p in inside] == [RED] * len(inside)
    assert [color_at(world._bkg, *p) for p in outside] == [GREEN] * len(outside)


def test_fill_changes_nothing_and_none_removes_the_picture(world, picture):
    path = picture((60, 60), RED)
    world.create_world(200, 100)
    world.set_world_background_color(GREEN)
    world.set_world_background_image(path)
    plain = pygame.image.tostring(world._bkg, "RGB")
    world.set_world_background_image(path, fill=True)
    assert pygame.image.tostring(world._bkg, "RGB") == plain
    world.set_world_background_image(None)
    assert world._bkg_pic is None
    assert color_at(world._bkg, 0, 0) == GREEN and color_at(world._window, 10, 10) == GREEN


def test_each_background_change_hands_a_new_surface_to_the_one_manager(world):
    world.create_world(200, 100)
    manager, first = world.sprite_manager, world._bkg
    world.set_world_background_color(RED)
    assert world._bkg is not first and world.sprite_manager._bkg is world._bkg
    world.create_world(300, 150)
    assert world.sprite_manager is manager
    assert manager._bkg is world._bkg and world._bkg.get_size() == (300, 150)
    world.change_world(120, 80)
    assert world.sprite_manager is manager and world.get_world_size() == (120, 80)


def test_frames_do_not_rebuild_the_background(world, calls):
    world.create_world(200, 100)
    bkg = world._bkg
    for _ in range(3):
        world.update()
    assert world._bkg is bkg
    assert [c for c in calls if c[0] == "flip"] == [("flip", ())] * 3


def test_update_draws_the_sprites_then_flips(world, calls):
    world.set_world_background_color(GREEN)
    world.create_world(200, 100)
    sprite = pygame.sprite.DirtySprite()
    sprite.image = pygame.Surface((10, 10))
    sprite.image.fill(RED)
    sprite.rect = sprite.image.get_rect(topleft=(50, 50))
    world.sprite_manager.add_image_sprite(sprite)
    world.update()
    assert color_at(world._window, 55, 55) == RED and color_at(world._window, 20, 20) == GREEN
    assert calls[-1] == ("flip", ())


@pytest.mark.parametrize(
    "steps,expected",
    [
        ([("create_world", (800, 600, 100, 50))], "100, 50"),
        ([("create_world", (800, 600, 1.5, "top"))], "1.5, top"),
        ([("create_world", (800, 600, 100))], None),
        ([("create_world", (800, 600, None, 50))], None),
        ([("create_world", (300, 200)), ("create_world", (800, 600, 100, 50))], None),
        ([("change_world", (800, 600))], None),
        ([("create_world_fullscreen", ()), ("change_world_fullscreen", ())], None),
    ],
)
def test_window_position_variable(world, steps, expected):
    for name, args in steps:
        getattr(world, name)(*args)
    assert os.environ.get("SDL_VIDEO_WINDOW_POS") == expected


def test_fullscreen_follows_the_last_mode(world):
    world.create_world_fullscreen()
    assert world.get_world_fullscreen() is True
    world.create_world(320, 240)
    assert world.get_world_fullscreen() is False
    world.change_world_fullscreen()
    assert world.get_world_fullscreen() is True


def test_caption_is_text_and_reaches_every_window(world, calls):
    world.set_caption(42)
    assert world.get_caption() == "42" and calls == []
    world.create_world(100, 100)
    world.create_world_fullscreen()
    assert [c for c in calls if c[0] == "set_caption"] == [("set_caption", ("42",))] * 2
    world.set_caption(None)
    assert world.get_caption() == "None" and pygame.display.get_caption()[0] == "None"


def test_icon_is_scaled_to_32_and_applied_with_each_window(world, calls, picture):
    placeholder = world._icon_pic
    world.create_world(100, 100)
    assert calls[-1] == ("set_icon", (placeholder,))
    world.set_icon(picture((64, 48), RED))
    assert world._icon_pic.get_size() == (32, 32) and color_at(world._icon_pic, 31, 31) == RED
    assert calls[-1] == ("set_icon", (world._icon_pic,))


def test_icon_before_the_window_is_only_stored(world, calls, picture):
    world.set_icon(picture((8, 8), BLUE))
    assert calls == [] and world._icon_pic.get_size() == (32, 32)


@pytest.mark.parametrize("setter", ["set_icon", "set_world_background_image"])
def test_a_file_that_cannot_be_loaded_changes_nothing(world, tmp_path, setter):
    before = dict(vars(world))
    with pytest.raises((pygame.error, FileNotFoundError)):
        getattr(world, setter)(str(tmp_path / "missing.png"))
    assert vars(world) == before


def test_icon_has_no_removal(world):
    with pytest.raises(TypeError):
        world.set_icon(None)


def test_rejected_colour_is_kept_and_fails_every_rebuild(world):
    world.set_world_background_color(["no", "colour", "here"])  # no window: only stored
    assert world._bkg_color == ["no", "colour", "here"]
    with pytest.raises(ValueError):
        world.create_world(100, 100)
    assert world._is_world_created() and world.sprite_manager is None
    world.update()  # only flips while no manager exists
    with pytest.raises(ValueError):
        world.set_world_background_color([1, 2])
    world.set_world_background_color(RED)
    assert world.sprite_manager._bkg is world._bkg and color_at(world._window, 0, 0) == RED


def test_colour_that_is_not_iterable_is_not_stored(world):
    with pytest.raises(TypeError):
        world.set_world_background_color(5)
    assert world._bkg_color == [0, 0, 0]


def test_display_mode_that_cannot_be_set(world):
    with pytest.raises(pygame.error):
        world.create_world(-1, 5, 10, 20)
    assert world._window is None and os.environ["SDL_VIDEO_WINDOW_POS"] == "10, 20"
    world.create_world(100, 100)
    window = world._window
    with pytest.raises(pygame.error):
        world.change_world(-5, 5)
    assert world._window is window


def test_overrides_of_the_updates_apply(world):
    order = []

    class Logged(World):
        def _update_bkg(self):
            order.append("bkg")

        def _update_sprite_manager(self):
            order.append("manager")

        def _update_caption(self):
            order.append("caption")

        def _update_icon(self):
            order.append("icon")

    Logged().create_world(100, 100)
    assert order == ["bkg", "manager", "caption", "icon"]


def test_module_reaches_sprite_through_the_package():
    import velk_engine

    assert world_module.sprite is velk_engine.sprite


# ---- code run in the middle of an update ---------------------------------------------


def test_the_background_goes_to_the_fields_as_they_are_after_the_old_one_is_dropped(world):
    """Dropping the old background may run code (a finaliser): the window and the background
    are read again for the last blit, as the plain form reads them."""
    world.create_world(40, 30)
    other = pygame.Surface((40, 30))

    class Finalised(pygame.Surface):
        def __del__(self):
            world._window = other

    world._bkg = Finalised((40, 30))
    world.set_world_background_color(RED)
    assert color_at(other, 5, 5) == RED


def test_the_new_background_goes_to_the_manager_found_after_building_it(world, monkeypatch):
    """_update_sprite_manager reads sprite_manager again after building one: building it may
    run code that replaces it."""
    handed = []

    class Manager:
        def _set_background(self, bkg):
            handed.append(self)

    later = Manager()

    class Replaced(Manager):
        def __init__(self, window, bkg):
            pass

    class Replacing(World):
        def __setattr__(self, name, value):
            super().__setattr__(name, later if name == "sprite_manager" and isinstance(value, Replaced) else value)

    monkeypatch.setattr(world_module.sprite, "Sprite_manager", Replaced)
    w = Replacing()
    w.create_world(40, 30)
    assert handed == [later]
