"""Size setters and turns of a sprite: the engine against the same API written in plain Python
on pygame (its four stages, the size family and the turn, as the engine defines them), and
against the bare pygame calls that one resize or turn of a sprite cannot avoid."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

# the engine first: pygame, imported after it, prints no greeting
from velk_engine import sprite  # noqa: E402

import pygame  # noqa: E402

import plain_math_utils  # noqa: E402
import shared  # noqa: E402

SPRITES, FRAMES, ROUNDS = 100, 20, 9
WOBBLE = [frame % 16 - 8 for frame in range(FRAMES)]


class Stage:
    def __init__(self, image_modifier, callback):
        self._orig_image_modifier = image_modifier
        self._callback = callback
        self._modification_data = None
        self._changed_image = None
        self._changed_pos = None
        self._changed_angle = None
        if image_modifier is not None:
            image_modifier.change_callback(self.update)

    def update(self):
        if self._orig_image_modifier is not None:
            image = self._orig_image_modifier.get_modified_image()
            pos = self._orig_image_modifier.get_modified_pos()
            angle = self._orig_image_modifier.get_modified_angle()
        else:
            image = pos = angle = None
        result = type(self)._modify(image, pos, angle, self._modification_data)
        self._changed_image = result[0]
        self._changed_pos = result[1]
        self._changed_angle = result[2]
        if callable(self._callback):
            self._callback()

    def change_callback(self, callback):
        self._callback = callback

    def get_modified_image(self):
        return self._changed_image

    def get_modified_pos(self):
        return self._changed_pos

    def get_modified_angle(self):
        return self._changed_angle


class Source(Stage):
    def __init__(self, image, pos, angle):
        Stage.__init__(self, None, None)
        self._modification_data = [image.copy(), list(pos), angle]
        self.update()

    @staticmethod
    def _modify(orig_image, orig_pos, orig_angle, modification_data):
        return [modification_data[0].copy(), list(modification_data[1]), modification_data[2]]


class Resizer(Stage):
    def __init__(self, image_modifier, callback, to_width, to_height):
        Stage.__init__(self, image_modifier, callback)
        self._modification_data = {"size_pix": [to_width, to_height], "size_proc": [None, None], "priority_pix": True}
        self.update()

    def change_size_pix(self, to_width=None, to_height=None):
        if to_width is not None and to_width < 1:
            to_width = 1
        if to_height is not None and to_height < 1:
            to_height = 1
        self._modification_data["size_pix"] = [to_width, to_height]
        if self._modification_data["priority_pix"]:
            self.update()

    def get_size_pix(self):
        return self._modification_data["size_pix"]

    def change_size_proc(self, to_width=100, to_height=100):
        to_width = 100 if to_width is None else to_width
        to_width = 0 if to_width < 0 else to_width
        to_height = 100 if to_height is None else to_height
        to_height = 0 if to_height < 0 else to_height
        self._modification_data["size_proc"] = [to_width, to_height]
        if not self._modification_data["priority_pix"]:
            self.update()

    def get_size_proc(self):
        return self._modification_data["size_proc"]

    def change_size_priority(self, priority_pix):
        self._modification_data["priority_pix"] = bool(priority_pix)
        self.update()

    def is_size_priority_pix(self):
        return self._modification_data["priority_pix"]

    @staticmethod
    def _get_final_size(modification_data, orig_image_size):
        if modification_data["priority_pix"]:
            w, h = modification_data["size_pix"]
            return [orig_image_size[0] if w is None else w, orig_image_size[1] if h is None else h]
        w, h = modification_data["size_proc"]
        w = 100 if w is None else w
        h = 100 if h is None else h
        return [w / 100 * orig_image_size[0], h / 100 * orig_image_size[1]]

    @staticmethod
    def _modify(orig_image, orig_pos, orig_angle, modification_data):
        orig_width, orig_height = orig_image.get_size()
        width_to, height_to = Resizer._get_final_size(modification_data, [orig_width, orig_height])
        scale_x, scale_y = width_to / orig_width, height_to / orig_height
        image = pygame.transform.scale(orig_image, [int(width_to), int(height_to)])
        return [image, [int(orig_pos[0] * scale_x), int(orig_pos[1] * scale_y)], orig_angle]


def centre(image):
    return [image.get_width() // 2, image.get_height() // 2]


class Flipper(Stage):
    def __init__(self, image_modifier, callback):
        Stage.__init__(self, image_modifier, callback)
        self._modification_data = {"flipx": False, "flipy": False, "reverse_angle_x": False, "reverse_angle_y": False}
        self.update()

    @staticmethod
    def _modify(orig_image, orig_pos, orig_angle, modification_data):
        flipx, flipy = modification_data["flipx"], modification_data["flipy"]
        reverse_x, reverse_y = modification_data["reverse_angle_x"], modification_data["reverse_angle_y"]
        orig_center = centre(orig_image)
        orig_dx, orig_dy = orig_pos[0] - orig_center[0], orig_pos[1] - orig_center[1]
        image = pygame.transform.flip(orig_image, bool(flipx), bool(flipy))
        res_center = centre(image)
        res_pos = [res_center[0] + (-1 if flipx else 1) * orig_dx, res_center[1] + (-1 if flipy else 1) * orig_dy]
        angle = orig_angle
        if flipx and reverse_x:
            angle = -angle
        if flipy and reverse_y:
            angle = 180 - angle
        return [image, res_pos, angle]


class Rotator(Stage):
    def __init__(self, image_modifier, callback):
        Stage.__init__(self, image_modifier, callback)
        self._modification_data = 0
        self.update()

    @staticmethod
    def _modify(orig_image, orig_pos, orig_angle, modification_data):
        orig_center = centre(orig_image)
        orig_dx, orig_dy = orig_pos[0] - orig_center[0], orig_pos[1] - orig_center[1]
        dx, dy = plain_math_utils.get_point_on_circle(list(orig_center), list(orig_pos), modification_data)
        image = pygame.transform.rotate(orig_image, modification_data)
        res_center = centre(image)
        res_pos = [res_center[0] + orig_dx + dx, res_center[1] + orig_dy + dy]
        return [image, res_pos, orig_angle + modification_data]

    def change_angle(self, angle):
        self._modification_data = angle
        self.update()


class PlainSprite(pygame.sprite.DirtySprite):
    """The sprite's line and size family in plain Python."""

    def __init__(self, image, x, y, posx=0, posy=0):
        super().__init__()
        self._pos = [x, y]
        self._orig_modifier = Source(image, [posx, posy], 0)
        self._size_modifier = Resizer(self._orig_modifier, None, None, None)
        self._flipper_angle = Flipper(self._size_modifier, None)
        self._rotator = Rotator(self._flipper_angle, None)
        self._final_modifier = self._rotator
        self._final_modifier.change_callback(self._update_sprite_data)
        self._final_modifier.update()

    def _update_sprite_data(self):
        self.image = self._final_modifier.get_modified_image()
        self.rect = self.image.get_rect()
        self.dirty = 1
        self.mask = pygame.mask.from_surface(self.image, 0)
        self._update_rect_from_pos()

    def _update_rect_from_pos(self):
        ax, ay = self._final_modifier.get_modified_pos()
        self.rect.topleft = [int(self._pos[0] - ax), int(self._pos[1] - ay)]
        self.dirty = 1

    def _update_size_pix_from_reality(self):
        w_pix, h_pix = self._size_modifier.get_modified_image().get_size()
        self._size_modifier.change_size_pix(w_pix, h_pix)

    def _update_size_proc_from_reality(self):
        w_pix, h_pix = self._size_modifier.get_modified_image().get_size()
        w_orig, h_orig = self._orig_modifier.get_modified_image().get_size()
        self._size_modifier.change_size_proc(100 * w_pix / w_orig, 100 * h_pix / h_orig)

    def _set_size_pix(self, width, height):
        self._size_modifier.change_size_priority(True)
        self._size_modifier.change_size_pix(width, height)
        self._update_size_proc_from_reality()

    def _set_size_proc(self, width, height):
        self._size_modifier.change_size_priority(False)
        self._size_modifier.change_size_proc(width, height)
        self._update_size_pix_from_reality()

    def set_angle_modification(self, angle):
        self._rotator.change_angle(-angle)

    def set_original_size(self):
        self._set_size_pix(None, None)

    def change_size_pix(self, width, height):
        self._set_size_pix(width, height)

    def change_width_pix(self, width):
        self._set_size_pix(width, self._size_modifier.get_size_pix()[1])

    def change_width_pix_proportionally(self, width, from_modified=False):
        source = self._size_modifier if from_modified else self._orig_modifier
        cur_w, cur_h = source.get_modified_image().get_size()
        width, height = plain_math_utils.get_sizes_proportionally(cur_w, cur_h, width, None)
        self._set_size_pix(width, height)

    def change_size_proc(self, width, height):
        self._set_size_proc(width, height)

    def change_size_by_proc(self, proc):
        w, h = self._size_modifier.get_size_proc()
        w = 100 if w is None else w
        h = 100 if h is None else h
        self._set_size_proc(proc * w / 100, proc * h / 100)


def per_frame(*works):
    return shared.per_frame(works, FRAMES, ROUNDS)


def setter_calls(side):
    """Per setter, the arguments of each frame: sizes around the picture's own."""
    return [
        ("change_size_pix", [(side + d, side - d) for d in WOBBLE]),
        ("change_width_pix", [(side + d,) for d in WOBBLE]),
        ("change_width_pix_proportionally", [(side + d,) for d in WOBBLE]),
        ("change_size_proc", [(100 + d, 100 - d) for d in WOBBLE]),
        ("change_size_by_proc", [(100 + d / 64,) for d in WOBBLE]),
        ("set_original_size", [()] * FRAMES),
        ("set_angle_modification", [(7 * d,) for d in WOBBLE]),
    ]


def bare_resize(pictures, kept, sizes):
    """One run of a sprite's line from the resizer on: the scale, the mirror, the turn, the mask."""
    scale, flip, rotate = pygame.transform.scale, pygame.transform.flip, pygame.transform.rotate
    from_surface = pygame.mask.from_surface

    def work(frame):
        size = sizes[frame]
        for i, picture in enumerate(pictures):
            turned = rotate(flip(scale(picture, size), False, False), 0)
            kept[i] = turned, from_surface(turned, 0)

    return work


def bare_turn(pictures, kept, angles):
    """One run of the rotator: the turn and the mask."""
    rotate, from_surface = pygame.transform.rotate, pygame.mask.from_surface

    def work(frame):
        for i, picture in enumerate(pictures):
            turned = rotate(picture, -angles[frame][0])
            kept[i] = turned, from_surface(turned, 0)

    return work


def main():
    for side in (32, 64):
        image = shared.ball(side)
        engine = [sprite.Sprite_image(image, 100, 100, True, side // 2, side // 2) for _ in range(SPRITES)]
        plain = [PlainSprite(image, 100, 100, side // 2, side // 2) for _ in range(SPRITES)]
        pictures, kept = [image.copy() for _ in range(SPRITES)], [None] * SPRITES
        resize_work = bare_resize(pictures, kept, [(side + d, side - d) for d in WOBBLE])
        for name, args in setter_calls(side):
            bare_work = bare_turn(pictures, kept, args) if name == "set_angle_modification" else resize_work
            def run(sprites):
                def work(frame):
                    for s in sprites:
                        getattr(s, name)(*args[frame])
                return work

            e, p, bare = per_frame(run(engine), run(plain), bare_work)
            assert engine[0].get_size_proc() == plain[0]._size_modifier.get_size_proc()
            assert engine[0].rect == plain[0].rect
            print(f"{name:<32} {SPRITES} x {side:2d} px  engine {e:8.1f} us/frame | plain Python {p:8.1f} us: "
                  f"{shared.versus(e, p)} | bare pygame calls {bare:8.1f} us: "
                  f"engine takes {e / bare:.2f}x their time")


if __name__ == "__main__":
    main()
