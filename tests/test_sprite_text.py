"""Sprite_text: a sprite that is its own text stage."""
import gc
import weakref

import pygame
import pytest

from velk_engine import image_generator, sprite, sprite_text

Sprite_text = sprite_text.Sprite_text


@pytest.fixture(autouse=True)
def fonts():
    pygame.font.init()


@pytest.fixture
def text_sprite(display):
    return Sprite_text(100, 50, True, "Hello")


def rendered_size(text, size=20):
    font = image_generator.TextImageGenerator._get_font_by_data(
        {"name": "Arial", "size": size, "bold": False, "italic": False, "underline": False})
    return font.render(text, True, (0, 0, 0)).get_size()


def test_class_order():
    names = [c.__name__ for c in Sprite_text.__mro__]
    assert names == ["Sprite_text", "Sprite_image", "DirtySprite", "Sprite", "TextImageGenerator", "ImageModifier",
                     "object"]
    assert Sprite_text.__module__ == "velk_engine.sprite_text"


def test_a_new_text_sprite_is_centred_on_its_position(text_sprite):
    s = text_sprite
    w, h = rendered_size("Hello")
    assert s.image.get_size() == (w, h) and s.get_original_size() == (w, h)
    assert s.rect.topleft == (100 - w // 2, 50 - h // 2)  # the resizer makes the anchor whole
    assert s.get_sprite_pos() == [100, 50] and s.get_pos() is None and s.get_angle() is None
    assert s.get_start_angle() == 0 and s.get_text_color() == (0, 0, 0) and s.get_font_name() == "Arial"
    assert s.image.get_at((0, 0)).a == 0 and s.mask.count() > 0  # black glyphs on transparency
    assert s.get_modified_image() is not s.image and s.dirty == 1 and s.visible is True


def test_arguments_reach_both_sides(display):
    s = Sprite_text(x=10, y=20, visible=0, text="ab", font_size=30, bold=True, text_color=[255, 0, 0],
                    back_color=(0, 0, 255), pos=(0, 0), angle=90)
    assert s.rect.topleft == (10, 20) and s.get_visible() == 0
    assert s.get_font_size() == 30 and s.get_font_bold() is True and s.get_pos() == [0, 0]
    assert s.get_start_angle() == 90 and s.get_final_angle() == 90
    assert tuple(s.image.get_at((0, 0))) == (0, 0, 255, 255)


def test_update_is_pygames_and_renders_nothing(text_sprite):
    picture = text_sprite.get_modified_image()
    assert text_sprite.update() is None and text_sprite.get_modified_image() is picture


def test_a_longer_text_stays_centred_and_keeps_turns_and_flips(text_sprite):
    s = text_sprite
    s.set_angle_modification(180)
    s.set_flipx_reverse(True)
    s.change_data(text="Hello, world")
    w, h = rendered_size("Hello, world")
    assert s.get_original_size() == (w, h) and s.get_real_size() == (w, h)
    assert abs(s.rect.centerx - 100) <= 1 and abs(s.rect.centery - 50) <= 1
    assert s.get_angle_modification() == 180
    assert s.get_flipx_reverse() is True


def test_change_data_without_arguments_renders_again(text_sprite):
    picture, image = text_sprite.get_modified_image(), text_sprite.image
    text_sprite.change_data()
    assert text_sprite.get_modified_image() is not picture and text_sprite.image is not image


def test_scale_carries_over_to_new_texts(text_sprite):
    text_sprite.change_size_proc(200, 200)
    text_sprite.change_data(text="Longer text")
    w, h = rendered_size("Longer text")
    assert text_sprite.get_size_pix() == (2 * w, 2 * h)


def test_a_sprite_sized_in_pixels_keeps_its_scale(text_sprite):
    w, h = rendered_size("Hello")
    text_sprite.change_size_pix(2 * w, 2 * h)
    text_sprite.change_data(text="Hello, world")
    w2, h2 = rendered_size("Hello, world")
    assert text_sprite.get_size_pix() == (2 * w2, 2 * h2)


def test_text_anchor_and_angle(text_sprite):
    text_sprite.change_pos([0, 0])
    assert text_sprite.rect.topleft == (100, 50)
    text_sprite.change_data(text="Other")
    assert text_sprite.rect.topleft == (100, 50)
    text_sprite.change_pos(None)
    w, h = rendered_size("Other")
    assert text_sprite.rect.topleft == (100 - w // 2, 50 - h // 2)  # the resizer makes the anchor whole
    size = text_sprite.image.get_size()
    text_sprite.change_angle(90)
    assert text_sprite.get_start_angle() == 90 and text_sprite.image.get_size() == size


def test_sprite_side_changes_last_until_the_next_text(text_sprite):
    s = text_sprite
    s.change_image(pygame.Surface((7, 3)))
    s.change_base_angle(45)
    assert s.get_original_size() == (7, 3) and s.get_start_angle() == 45
    s.change_data(text="Back")
    assert s.get_original_size() == rendered_size("Back") and s.get_start_angle() == 0


def test_cut_link_keeps_the_last_picture(text_sprite):
    image = text_sprite.image
    text_sprite.change_callback(None)
    text_sprite.change_data(text="Unseen")
    assert text_sprite.image is image and text_sprite.get_text() == "Unseen"


def test_empty_text_shows_a_transparent_line(text_sprite):
    h = rendered_size("")[1]
    text_sprite.change_data(text="")
    assert text_sprite.image.get_size() == (1, h) and text_sprite.mask.count() == 0
    assert text_sprite.get_modified_image().get_width() == 0
    text_sprite.change_data(text="Back")
    assert text_sprite.image.get_size() == rendered_size("Back")
    s = Sprite_text(0, 0, True, "")
    assert s.get_original_size() == (1, h)
    s.change_size_by_proc(300)
    assert s.get_size_pix() == (3, 3 * h)


def test_needs_a_window():
    pygame.display.quit()
    with pytest.raises(pygame.error):
        Sprite_text(0, 0, True, "no window")


def test_a_python_subclass(display):
    class Label(Sprite_text):
        def __init__(self, text):
            self.changes = 0
            super().__init__(5, 5, True, text, pos=[0, 0])

        def _on_text_image_change(self):
            self.changes += 1
            super()._on_text_image_change()

    label = Label("x")
    label.change_data(text="yy")
    assert label.changes == 2 and label.rect.topleft == (5, 5)
    assert isinstance(label, sprite.Sprite_image)


def test_dropped_text_sprites_are_reclaimed(display):
    refs = []
    for i in range(1000):
        s = Sprite_text(i, i, True, "t")
        refs.append(weakref.ref(s))
    del s
    gc.collect()
    assert all(r() is None for r in refs)
