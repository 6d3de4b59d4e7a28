import struct

import plain_math_utils as plain
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velk_engine import math_utils as mu


def _key(v):
    """Value, kind and every bit (sign of zero, nan) of a result."""
    if isinstance(v, (list, tuple)):
        return (type(v), tuple(_key(x) for x in v))
    if isinstance(v, float):
        return (float, struct.pack("<d", v) if v == v else "nan")
    return (type(v), v)


def outcome(fn, *args):
    try:
        return _key(fn(*args))
    except Exception as e:  # the same error, raised at the same step
        return (type(e), str(e))


def assert_as_plain(name, *args):
    assert outcome(getattr(mu, name), *args) == outcome(getattr(plain, name), *args)


# ---------------------------------------------------------------- bit for bit, any input

plain_numbers = st.one_of(
    st.integers(-(10**6), 10**6),
    st.floats(-1e6, 1e6),
    st.sampled_from([0, 0.0, -0.0, 1, -1, 2**52, -(2**52)]),
)
host_numbers = st.one_of(  # numbers the doubles cannot take: big ints, fractions, non-finite
    st.sampled_from([2**53 + 1, -(2**60), float("inf"), float("-inf"), float("nan"), True]),
    st.fractions(max_denominator=50).filter(lambda f: abs(f) < 10**6),
)
numbers = st.one_of(plain_numbers, plain_numbers, host_numbers)
points = st.tuples(numbers, numbers).flatmap(lambda t: st.sampled_from([list(t), t]))
# Points that share an item with the centre put the start on an axis, where the tests are subtle.
axis_points = st.tuples(st.sampled_from([0, 5, -5, 0.0, 2.5]), st.sampled_from([0, 5, -5, -0.0])).map(list)
any_points = st.one_of(points, axis_points)
CIRCLE = ["get_point_on_circle"] + ["get_point_on_circle_" + q for q in ("right_top", "right_bottom", "left_top", "left_bottom")]
STEPS = ["get_angle_by_point_" + q for q in ("right_top", "left_bottom", "right_bottom", "left_top")]


@settings(max_examples=400, deadline=None)
@given(name=st.sampled_from(CIRCLE), center=any_points, start=any_points, angle=numbers)
def test_turns_are_the_plain_formulas_bit_for_bit(name, center, start, angle):
    assert_as_plain(name, center, start, angle)


@settings(max_examples=300, deadline=None)
@given(start=any_points, angle=numbers, distance=numbers)
def test_point_by_angle_is_the_plain_formula_bit_for_bit(start, angle, distance):
    assert_as_plain("get_point_by_angle", start, angle, distance)


@settings(max_examples=400, deadline=None)
@given(name=st.sampled_from(STEPS + ["get_angle_by_point"]), center=any_points, point=any_points)
def test_directions_are_the_plain_formulas_bit_for_bit(name, center, point):
    assert_as_plain(name, center, point)


maybe = st.one_of(st.none(), numbers)


@settings(max_examples=300, deadline=None)
@given(s1o=numbers, s2o=numbers, s1m=maybe, s2m=maybe)
def test_sizes_are_the_plain_formulas_bit_for_bit(s1o, s2o, s1m, s2m):
    assert_as_plain("calc_size_proportionally", s1m if s1m is not None else s1o, s1o, s2o)
    if s1m is not None or s2m is not None:
        assert_as_plain("get_sizes_proportionally", s1o, s2o, s1m, s2m)


# ---------------------------------------------------------------- worked tables

Z = "zero"  # below 1e-14 in size


@pytest.mark.parametrize(
    "start,angle,quadrant,expected",
    [
        ([10, 0], 0, "right_top", (0, 0)),
        ([10, 0], 45, "right_top", (-2.9289, -7.0711)),
        ([10, 0], 90, "right_top", (-10, -10)),
        ([10, 0], 180, "right_top", (-20, Z)),
        ([10, 0], 270, "right_top", (-10, 10)),
        ([10, 0], 360, "right_top", (Z, Z)),
        ([10, 0], -90, "right_top", (-10, 10)),
        ([10, 0], 450, "right_top", (-10, -10)),
        ([0, 10], 90, "right_bottom", (10, -10)),
        ([0, -10], 90, "left_top", (-10, 10)),
        ([-10, 0], 90, "left_bottom", (10, 10)),
        ([3, -4], 90, "right_top", (-7, 1)),
        ([3, 4], 90, "right_bottom", (1, -7)),
        ([-3, -4], 90, "left_top", (-1, 7)),
        ([-3, 4], 90, "left_bottom", (7, -1)),
    ],
)
def test_worked_turns(monkeypatch, start, angle, quadrant, expected):
    called = []
    for q in ("right_top", "right_bottom", "left_top", "left_bottom"):
        name = "get_point_on_circle_" + q
        own = getattr(mu, name)
        monkeypatch.setattr(mu, name, lambda *a, q=q, own=own: called.append(q) or own(*a))
    result = mu.get_point_on_circle([0, 0], start, angle)
    assert type(result) is tuple and called == [quadrant]
    for got, want in zip(result, expected):
        assert type(got) is float
        assert abs(got) < 1e-14 if want == Z else round(got, 4) == want


def test_turn_by_zero_is_exact_and_centre_gives_integer_zeros():
    assert mu.get_point_on_circle([0, 0], [10, 0], 0) == (0.0, 0.0)
    for angle in (0, 33, -720.5):
        r = mu.get_point_on_circle([4, 4.0], (4.0, 4), angle)
        assert r == (0, 0) and all(type(v) is int for v in r)


def test_negative_turns_fold_into_0_360():
    for neg, pos in [(-90, 270), (-360, 360), (-720, 360), (-450, 270), (-0.5, 359.5)]:
        assert mu.get_point_on_circle([1, 2], [7, -3], neg) == mu.get_point_on_circle([1, 2], [7, -3], pos)


def test_quadrant_function_called_at_the_centre_gives_float_zeros():
    r = mu.get_point_on_circle_left_top([3, 3], [3, 3], 90)
    assert type(r) is list and r == [0.0, 0.0] and all(type(v) is float for v in r)


@pytest.mark.parametrize(
    "angle,distance,expected",
    [
        (0, 10, [100, 90]),
        (90, 10, [90, 100]),
        (180, 10, [100, 110]),
        (270, 10, [110, 100]),
        (-90, 10, [110, 100]),
        (45, 10, [92.9289, 92.9289]),
        (30, 7.5, [96, 93.0718]),
        (0, 2.5, [100, 98]),
        (0, 3.5, [100, 96]),
        (0, -3, [100, 103]),
        (90, -3, [103, 100]),
    ],
)
def test_worked_points_by_angle(angle, distance, expected):
    result = mu.get_point_by_angle([100, 100], angle, distance)
    assert type(result) is list
    assert [round(v, 4) for v in result] == expected


def test_point_by_angle_for_a_distance_rounding_to_zero_keeps_the_start_numbers():
    start = (100, 7.25)
    result = mu.get_point_by_angle(start, 123, 0.4)
    assert result == [100, 7.25] and type(result[0]) is int and type(result[1]) is float
    assert start == (100, 7.25)


@pytest.mark.parametrize(
    "point,quadrant,expected",
    [
        ([100, 50], "left_top", 0.0),
        ([50, 100], "left_bottom", 90.0),
        ([100, 150], "right_bottom", 180.0),
        ([150, 100], "right_top", 270.0),
        ([50, 50], "left_top", 45.0),
        ([50, 150], "left_bottom", 135.0),
        ([150, 150], "right_bottom", 225.0),
        ([150, 50], "right_top", 315.0),
        ([50, 90], "left_top", 78.6901),
        ([90, 150], "left_bottom", 168.6901),
        ([150, 110], "right_bottom", 258.6901),
        ([110, 50], "right_top", 348.6901),
        ([101, 0], "right_top", 359.4271),
    ],
)
def test_worked_directions(monkeypatch, point, quadrant, expected):
    name = "get_angle_by_point_" + quadrant
    own = getattr(mu, name)
    monkeypatch.setattr(mu, name, lambda c, p: ("via", own(c, p)))
    via, result = mu.get_angle_by_point([100, 100], point)
    assert via == "via" and type(result) is float and round(result, 4) == expected


def test_direction_of_the_centre_is_none():
    assert mu.get_angle_by_point([100, 100], (100.0, 100)) is None


@pytest.mark.parametrize(
    "step,point,expected",
    [  # the zero test looks at one difference only, also on the far side of the centre
        ("right_top", [100, 0], 360),
        ("right_top", [100, 200], 360),
        ("left_bottom", [100, 200], 180),
        ("left_bottom", (100, 0.0), 180),
        ("right_bottom", [200, 100], 270),
        ("right_bottom", [0, 100], 270),
        ("left_top", [0, 100], 90),
        ("left_top", [200, 100.0], 90),
    ],
)
def test_steps_with_their_zero_test_holding_return_integers(step, point, expected):
    result = getattr(mu, "get_angle_by_point_" + step)([100, 100], point)
    assert result == expected and type(result) is int


@pytest.mark.parametrize(
    "orig,mods,expected",
    [
        ((200, 100), (50, None), [50, 25.0]),
        ((200, 100), (None, 25), [50.0, 25]),
        ((200, 100), (200, None), [200, 100]),
        ((200, 100), (50.7, 25.2), [50, 25]),
        ((200, 100), (-50.7, 3), [-50, 3]),
        ((200, 100), (0, None), [0, 0.0]),
        ((3, 7), (2, None), [2, 4.666666666666666]),
        ((0, 100), (0, None), [0, 100]),
        ((200, 100), (7.5, None), [7.5, 3.75]),
    ],
)
def test_worked_sizes(orig, mods, expected):
    result = mu.get_sizes_proportionally(*orig, *mods)
    assert _key(result) == _key(expected)


def test_size_equal_to_its_original_returns_the_other_original_itself():
    other = 10**30 + 1
    assert mu.calc_size_proportionally(100.0, 100, other) is other


def test_division_by_a_zero_original_passes_through():
    with pytest.raises(ZeroDivisionError):
        mu.get_sizes_proportionally(0, 100, 5, None)
    with pytest.raises(ZeroDivisionError):
        mu.calc_size_proportionally(1, 0, 3)


def test_no_wanted_size_fails_the_assertion():
    with pytest.raises(AssertionError, match="^At least one of sizes must be defined$"):
        mu.get_sizes_proportionally(200, 100, None, None)


def test_no_wanted_size_under_optimize_returns_none(python_run):
    code = "from velk_engine import math_utils as m; print(repr(m.get_sizes_proportionally(2, 1, None, None)))"
    run = python_run(code, "-O")
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().endswith("None")


# ---------------------------------------------------------------- calls, errors, replacements


def test_parameters_by_name_and_argument_counts():
    assert mu.get_point_by_angle(distance=10, angle=90, start_point=[100, 100]) == [90.0, 100.0]
    assert mu.get_sizes_proportionally(size2_mod=25, size1_mod=None, size2_orig=100, size1_orig=200) == [50.0, 25]
    with pytest.raises(TypeError):
        mu.get_point_on_circle([0, 0], [1, 1])
    with pytest.raises(TypeError):
        mu.get_angle_by_point([0, 0], [1, 1], 3)


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: mu.get_angle_by_point([0], [1, 1]), IndexError),
        (lambda: mu.get_angle_by_point([0, 0], None), TypeError),
        (lambda: mu.get_point_on_circle([0, 0], ["a", "b"], 90), TypeError),
        (lambda: mu.get_point_on_circle([0, 0], [1, 1], "90"), TypeError),
        (lambda: mu.get_point_on_circle([0, 0], [1, 1], float("inf")), ValueError),
        (lambda: mu.get_point_by_angle([0, 0], 0, float("nan")), ValueError),
    ],
)
def test_host_errors_pass_through(call, error):
    with pytest.raises(error):
        call()


def test_arguments_are_only_read():
    center, start = [1, 2], (5, 9)
    mu.get_point_on_circle(center, start, 30)
    mu.get_point_by_angle(center, 30, 4)
    assert center == [1, 2] and start == (5, 9)


def test_calls_between_functions_go_through_the_module(monkeypatch):
    monkeypatch.setattr(mu, "get_point_on_circle_right_top", lambda c, s, a: [c, a, "extra"])
    assert mu.get_point_on_circle([0, 0], [5, 0], -90) == ([0, 0], 270)
    seen = []
    monkeypatch.setattr(mu, "get_point_on_circle", lambda c, s, a: seen.append((c, s, a)) or (1, 2))
    assert mu.get_point_by_angle((4, 9), -30, 2.5) == [5, 9]
    assert seen == [([4, 9], [4, 7], -30)]
    monkeypatch.setattr(mu, "calc_size_proportionally", lambda m, o1, o2: ("calc", m, o1, o2))
    assert mu.get_sizes_proportionally(200, 100, None, 25) == [("calc", 25, 100, 200), 25]


class Indexed:
    """A point that only has __getitem__, for the keys 0 and 1."""

    def __init__(self, x, y):
        self.items = {0: x, 1: y}

    def __getitem__(self, key):
        return self.items[key]


POINT_KINDS = [lambda x, y: {0: x, 1: y}, Indexed, lambda x, y: __import__("pygame").Vector2(x, y)]


@pytest.mark.parametrize("kind", POINT_KINDS)
def test_points_are_read_by_indexing(kind):
    assert mu.get_point_by_angle(kind(100, 100), 30, 7.5) == mu.get_point_by_angle([100, 100], 30, 7.5)
    assert mu.get_point_on_circle(kind(100, 100), kind(130.5, 60), 37) == mu.get_point_on_circle([100, 100], [130.5, 60], 37)
    assert mu.get_angle_by_point(kind(100, 100), kind(50, 90)) == mu.get_angle_by_point([100, 100], [50, 90])


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: mu.get_point_by_angle({}, 0, 1), KeyError),
        (lambda: mu.get_point_by_angle({0: 1}, 0, 1), KeyError),
        (lambda: mu.get_angle_by_point({0: 1}, [1, 1]), KeyError),
        (lambda: mu.get_point_on_circle([0, 0], Indexed(1, 1), -1j), TypeError),
        (lambda: mu.get_point_by_angle([0, 0], 0, "1"), TypeError),
        (lambda: mu.get_point_by_angle([0, 0], 0, float("inf")), OverflowError),
    ],
)
def test_malformed_points_fail_where_indexing_or_arithmetic_fails(call, error):
    with pytest.raises(error):
        call()


def recorder(monkeypatch, module, name, calls):
    """Replaces module.<name> by a function that notes its call and then does the same work."""
    original = getattr(module, name)
    monkeypatch.setattr(module, name, lambda *a: calls.append(name) or original(*a))


# (function and arguments, replaced functions of the host's math module that it must call)
MATH_USES = [
    (("get_point_on_circle", [100, 100], [130.5, 60], 37), ["atan", "sin", "cos", "degrees", "radians", "hypot"]),
    (("get_point_on_circle_left_bottom", [100, 100], [70, 140], 37), ["atan", "sin", "cos", "degrees", "radians", "hypot"]),
    (("get_point_by_angle", [100, 100], 30, 7.5), ["sin", "cos", "radians", "hypot"]),  # hypot with one side 0
    (("get_point_by_angle", (100.5, 100.25), -135.0, -12), ["sin", "cos", "radians", "hypot"]),
    (("get_angle_by_point", [100, 100], [50, 90]), ["atan", "degrees"]),
    (("get_angle_by_point_right_bottom", [100, 100], [150, 110]), ["atan", "degrees"]),
]


@pytest.mark.parametrize("call,used", MATH_USES)
@pytest.mark.parametrize("replaced", ["atan", "sin", "cos", "degrees", "radians", "hypot"])
def test_replaced_math_functions_are_called(monkeypatch, call, used, replaced):
    import math

    name, *args = call
    expected = outcome(getattr(plain, name), *args)
    calls = []
    recorder(monkeypatch, math, replaced, calls)
    assert outcome(getattr(mu, name), *args) == expected
    assert bool(calls) == (replaced in used)


def test_the_modules_math_and_round_are_found_as_globals(monkeypatch):
    import builtins
    import math
    import types

    expected = mu.get_point_by_angle([100, 100], 30, 7.5)
    calls = []
    fake = types.SimpleNamespace(**{n: getattr(math, n) for n in ("atan", "sin", "cos", "degrees", "radians")})
    fake.hypot = lambda *a: calls.append("hypot") or math.hypot(*a)
    monkeypatch.setattr(mu, "math", fake)
    assert mu.get_point_by_angle([100, 100], 30, 7.5) == expected
    recorder(monkeypatch, builtins, "round", calls)
    assert mu.get_point_by_angle([100, 100], 30, 7.5) == expected
    monkeypatch.setattr(mu, "round", lambda d: calls.append("global round") or 3, raising=False)
    assert mu.get_point_by_angle([100, 100], 0, 7.5) == [100.0, 97.0]
    assert calls == ["hypot", "round", "hypot", "global round", "hypot"]


@pytest.mark.parametrize(
    "call,replaced",
    [
        (("get_point_by_angle", [100, 100], 30, 7.5), "get_point_on_circle"),
        (("get_point_by_angle", [100, 100], 30, 7.5), "get_point_on_circle_left_top"),
        (("get_point_by_angle", [100, 100], 30, -7.5), "get_point_on_circle_right_bottom"),
        (("get_point_on_circle", [100, 100], [130.5, 60], 37), "get_point_on_circle_right_top"),
        (("get_angle_by_point", [100, 100], [50, 90]), "get_angle_by_point_left_top"),
        (("get_sizes_proportionally", 200, 100, 50, None), "calc_size_proportionally"),
    ],
)
def test_replaced_module_functions_are_called_by_the_fast_paths(monkeypatch, call, replaced):
    name, *args = call
    expected = getattr(mu, name)(*args)
    calls = []
    recorder(monkeypatch, mu, replaced, calls)
    assert getattr(mu, name)(*args) == expected and calls == [replaced]


def test_a_vector_subclass_is_read_through_its_own_indexing():
    import pygame

    reads = []

    class Traced(pygame.Vector2):
        def __getitem__(self, i):
            reads.append(i)
            return super().__getitem__(i)

    assert mu.get_angle_by_point(Traced(100, 100), [50, 90]) == mu.get_angle_by_point([100, 100], [50, 90])
    assert reads and set(reads) == {0, 1}
