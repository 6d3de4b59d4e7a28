"""The sprite's position, angle and movement operations written as plain Python on pygame,
with the plain geometry: the reference that the tests compare the engine with, and the
baseline of bench/sprites.py."""
import pygame

import plain_math_utils


class PlainStage:
    """The last image stage as moves see it: its cached anchor and angle."""

    def __init__(self, pos, angle):
        self._changed_pos = pos
        self._changed_angle = angle

    def get_modified_pos(self):
        return self._changed_pos

    def get_modified_angle(self):
        return self._changed_angle


class PlainMover(pygame.sprite.DirtySprite):
    """The sprite's position, angle and movement operations written in plain Python, on the
    plain geometry: the same calls, attribute lookups and number kinds as the engine's."""

    def __init__(self, image, x, y, posx=0, posy=0, angle=0):
        super().__init__()
        self._pos = [x, y]
        self.image = image
        self.rect = image.get_rect()
        self._final_modifier = PlainStage([posx, posy], -angle)
        self._update_rect_from_pos()

    @staticmethod
    def normalize_angle(angle):
        if angle > 360:
            angle = angle % 360
        if angle < -360:
            angle = angle % -360
        if angle > 180:
            angle = angle - 360
        if angle <= -180:
            angle = angle + 360
        return angle

    def _update_rect_from_pos(self):
        ax, ay = self._final_modifier.get_modified_pos()
        self.rect.topleft = (int(self._pos[0] - ax), int(self._pos[1] - ay))
        self.dirty = 1

    def move_sprite_to(self, x, y):
        self._pos[0] = x
        self._pos[1] = y
        self._update_rect_from_pos()

    def move_sprite_by(self, dx, dy):
        self._pos[0] = self._pos[0] + dx
        self._pos[1] = self._pos[1] + dy
        self._update_rect_from_pos()

    def get_final_angle(self):
        return self.normalize_angle(-self._final_modifier.get_modified_angle())

    def calc_point_by_angle_and_distance(self, angle, distance):
        res = plain_math_utils.get_point_by_angle(list(self._pos), -angle, distance)
        return [int(res[0]), int(res[1])]

    def calc_angle_by_point(self, point):
        if point[0] == self._pos[0] and point[1] == self._pos[1]:
            return None
        return self.normalize_angle(-plain_math_utils.get_angle_by_point(self._pos, point))

    def move_sprite_at_angle(self, angle, distance):
        res = self.calc_point_by_angle_and_distance(angle, distance)
        self.move_sprite_to(res[0], res[1])

    def move_sprite_to_angle(self, distance):
        self.move_sprite_at_angle(self.get_final_angle(), distance)

    def move_sprite_to_point(self, point, distance):
        an = self.calc_angle_by_point(point)
        if an is None:
            return
        res = self.calc_point_by_angle_and_distance(an, distance)
        self.move_sprite_to(res[0], res[1])
