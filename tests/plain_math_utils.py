"""The geometry of math_utils written as plain Python: the reference that the tests compare
the engine with bit for bit, and the baseline of bench/math_utils.py."""
import math


def get_point_on_circle(center, start_point, angle_degrees):
    if angle_degrees < 0:
        angle_degrees = angle_degrees % -360 + 360
    if center[1] >= start_point[1] and center[0] < start_point[0]:
        dx, dy = get_point_on_circle_right_top(center, start_point, angle_degrees)
    elif center[1] < start_point[1] and center[0] <= start_point[0]:
        dx, dy = get_point_on_circle_right_bottom(center, start_point, angle_degrees)
    elif center[1] > start_point[1] and center[0] >= start_point[0]:
        dx, dy = get_point_on_circle_left_top(center, start_point, angle_degrees)
    elif center[1] <= start_point[1] and center[0] > start_point[0]:
        dx, dy = get_point_on_circle_left_bottom(center, start_point, angle_degrees)
    else:
        return (0, 0)
    return (dx, dy)


def _chord(dx, dy, b_degr, angle_degrees):
    """The chord's length l and its direction c, in radians."""
    c_degr = (90 - b_degr) + angle_degrees / 2
    hip = math.hypot(dx, dy)
    l = 2 * hip * math.sin(math.radians(angle_degrees / 2))
    return l, math.radians(c_degr)


def get_point_on_circle_right_top(center, start_point, angle_degrees):
    dx = start_point[0] - center[0]
    dy = center[1] - start_point[1]
    b_degr = 90 if dy == 0 else math.degrees(math.atan(dx / dy))
    l, c = _chord(dx, dy, b_degr, angle_degrees)
    return [-l * math.sin(c), -l * math.cos(c)]


def get_point_on_circle_right_bottom(center, start_point, angle_degrees):
    dx = start_point[0] - center[0]
    dy = start_point[1] - center[1]
    b_degr = 90 if dx == 0 else math.degrees(math.atan(dy / dx))
    l, c = _chord(dx, dy, b_degr, angle_degrees)
    return [l * math.cos(c), -l * math.sin(c)]


def get_point_on_circle_left_top(center, start_point, angle_degrees):
    dx = center[0] - start_point[0]
    dy = center[1] - start_point[1]
    b_degr = 90 if dx == 0 else math.degrees(math.atan(dy / dx))
    l, c = _chord(dx, dy, b_degr, angle_degrees)
    return [-l * math.cos(c), l * math.sin(c)]


def get_point_on_circle_left_bottom(center, start_point, angle_degrees):
    dx = center[0] - start_point[0]
    dy = start_point[1] - center[1]
    b_degr = 90 if dy == 0 else math.degrees(math.atan(dx / dy))
    l, c = _chord(dx, dy, b_degr, angle_degrees)
    return [l * math.sin(c), l * math.cos(c)]


def get_point_by_angle(start_point, angle, distance):
    center = [start_point[0], start_point[1]]  # a copy of the two items, read by indexing
    r = round(distance)
    moved = [start_point[0], start_point[1] - r]
    dx, dy = get_point_on_circle(center, moved, angle)
    return [moved[0] + dx, moved[1] + dy]


def get_angle_by_point(center, point):
    if center[1] >= point[1] and center[0] < point[0]:
        return get_angle_by_point_right_top(center, point)
    if center[1] < point[1] and center[0] <= point[0]:
        return get_angle_by_point_right_bottom(center, point)
    if center[1] > point[1] and center[0] >= point[0]:
        return get_angle_by_point_left_top(center, point)
    if center[1] <= point[1] and center[0] > point[0]:
        return get_angle_by_point_left_bottom(center, point)
    return None


def get_angle_by_point_right_top(center, point):
    dx = point[0] - center[0]
    dy = center[1] - point[1]
    b_degr = 90 if dx == 0 else math.degrees(math.atan(dy / dx))
    return b_degr + 270


def get_angle_by_point_left_bottom(center, point):
    dx = center[0] - point[0]
    dy = point[1] - center[1]
    b_degr = 90 if dx == 0 else math.degrees(math.atan(dy / dx))
    return b_degr + 90


def get_angle_by_point_right_bottom(center, point):
    dx = point[0] - center[0]
    dy = point[1] - center[1]
    b_degr = 90 if dy == 0 else math.degrees(math.atan(dx / dy))
    return b_degr + 180


def get_angle_by_point_left_top(center, point):
    dx = center[0] - point[0]
    dy = center[1] - point[1]
    return 90 if dy == 0 else math.degrees(math.atan(dx / dy))


def calc_size_proportionally(size1_mod, size1_orig, size2_orig):
    if size1_mod == size1_orig:
        return size2_orig
    scale = size1_mod / size1_orig
    return scale * size2_orig


def get_sizes_proportionally(size1_orig, size2_orig, size1_mod, size2_mod):
    assert not (size1_mod is None and size2_mod is None), "At least one of sizes must be defined"
    if size1_mod is not None and size2_mod is not None:
        return [int(size1_mod), int(size2_mod)]
    if size1_mod is not None:
        return [size1_mod, calc_size_proportionally(size1_mod, size1_orig, size2_orig)]
    if size2_mod is not None:
        return [calc_size_proportionally(size2_mod, size2_orig, size1_orig), size2_mod]
    return None
