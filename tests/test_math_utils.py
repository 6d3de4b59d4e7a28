import json
import math
import operator
import os
import struct
import subprocess
import sys
import types
from unittest import mock

import plain_math_utils as plain
import pygame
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


def test_math_and_round_replaced_before_the_engine_is_imported_are_called(python_run):
    tests = os.path.dirname(os.path.abspath(__file__))
    code = f"""if True:
        import builtins, json, math, sys
        import pygame  # whose own imports round
        sys.path.insert(0, {tests!r})
        calls = []
        atan, rnd = math.atan, builtins.round
        math.atan = lambda x: calls.append("atan") or atan(x) + 1
        builtins.round = lambda x: calls.append("round") or rnd(x) + 1
        from velk_engine import math_utils, sprite
        import plain_math_utils

        def run(m):
            calls.clear()
            r = [m.get_angle_by_point([0, 0], [3, -4]), m.get_point_by_angle([100, 100], 30, 10),
                 m.get_point_on_circle([0, 0], [3, -4], 90)]
            return [repr(r), list(calls)]

        mover = sprite.Sprite_image(pygame.Surface((4, 4)), 100, 100)
        moved = [int(v) for v in plain_math_utils.get_point_by_angle(list(mover._pos), 30, 10)]
        print(json.dumps([run(math_utils), run(plain_math_utils), mover.calc_point_by_angle_and_distance(-30, 10), moved]))
    """
    run = python_run(code)
    assert run.returncode == 0, run.stderr
    engine, plain_run, sprite_moved, moved = json.loads(run.stdout.splitlines()[-1])
    assert engine == plain_run and plain_run[1].count("atan") == 2 and "round" in plain_run[1]
    assert sprite_moved == moved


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


# ---------------------------------------------------------------- Python's order


class Rec:
    """A number that notes every operation on it in a shared log, in the order they happen."""

    def __init__(self, v, log):
        self.v, self.log = v, log

    def _note(self, *entry):
        self.log.append(entry)

    def _binary(name, fn, reflected=False):
        def op(self, other):
            o = other.v if isinstance(other, Rec) else other
            a, b = (o, self.v) if reflected else (self.v, o)
            self._note(name, a, b)
            r = fn(a, b)
            return r if isinstance(r, bool) else Rec(r, self.log)

        return op

    __add__, __radd__ = _binary("+", operator.add), _binary("+", operator.add, True)
    __sub__, __rsub__ = _binary("-", operator.sub), _binary("-", operator.sub, True)
    __mul__, __rmul__ = _binary("*", operator.mul), _binary("*", operator.mul, True)
    __truediv__, __rtruediv__ = _binary("/", operator.truediv), _binary("/", operator.truediv, True)
    __mod__ = _binary("%", operator.mod)
    __lt__, __le__ = _binary("<", operator.lt), _binary("<=", operator.le)
    __gt__, __ge__ = _binary(">", operator.gt), _binary(">=", operator.ge)
    __eq__ = _binary("==", operator.eq)
    __hash__ = None

    def __neg__(self):
        self._note("neg", self.v)
        return Rec(-self.v, self.log)

    def __round__(self):
        self._note("round", self.v)
        return round(self.v)

    def __int__(self):
        self._note("int", self.v)
        return int(self.v)


def unwrapped(v):
    if isinstance(v, (list, tuple)):
        return type(v)(unwrapped(x) for x in v)
    return ("Rec", _key(v.v)) if isinstance(v, Rec) else _key(v)


class RecPoint:
    """A point that notes each read of an item."""

    def __init__(self, name, items, log):
        self.name, self.items, self.log = name, items, log

    def __getitem__(self, i):
        self.log.append(("read", self.name, i))
        return self.items[i]


class RecMath:
    """A stand-in for a module's `math`: notes each function fetched and each call, and
    computes with the host's math."""

    def __init__(self, log):
        self._log = log

    def __getattr__(self, name):
        self._log.append(("math." + name,))
        fn = getattr(math, name)

        def call(*args):
            values = [a.v if isinstance(a, Rec) else a for a in args]
            self._log.append((name, *(_key(v) for v in values)))
            return Rec(fn(*values), self._log)

        return call


def traced(case):
    """The log and the result of case(point, number) -> (name, *args) on the engine and on the
    plain functions, each with its global `math` replaced by a RecMath."""
    runs = []
    for module, target in ((mu, "velk_engine.math_utils.math"), (plain, "plain_math_utils.math")):
        log = []
        name, *args = case(lambda n, x, y: RecPoint(n, [Rec(x, log), Rec(y, log)], log), lambda v: Rec(v, log))
        with mock.patch(target, RecMath(log)):
            try:
                result = unwrapped(getattr(module, name)(*args))
            except Exception as e:
                result = (type(e), str(e))
        runs.append((log, result))
    return runs


ORDER_CASES = [
    # math.degrees(math.atan(dy / dx)): both functions fetched before the division
    pytest.param(lambda P, N: ("get_angle_by_point_right_top", P("c", 100, 100), P("p", 110, 50)), id="step"),
    pytest.param(lambda P, N: ("get_angle_by_point", P("c", 100, 100), P("p", 50, 90.5)), id="direction"),
    # hypot, sin(radians(angle / 2)) after 2 * hip, radians(c_degr), -l before sin or cos
    pytest.param(
        lambda P, N: ("get_point_on_circle_left_bottom", P("c", 100, 100), P("s", 70, 140), N(37)), id="chord"
    ),
    pytest.param(lambda P, N: ("get_point_on_circle", P("c", 100, 100), P("s", 130.5, 60), N(-37.5)), id="turn"),
    # the start read for the centre, round, the start read again, the moved point after the call
    pytest.param(lambda P, N: ("get_point_by_angle", P("s", 100, 100.5), N(-30), N(7.5)), id="by-angle"),
    pytest.param(lambda P, N: ("get_point_by_angle", P("s", 100, 100.5), N(-30), N(0.25)), id="by-angle-zero"),
    # the doubles give way to the host's numbers where `math` is not the host's
    pytest.param(lambda P, N: ("get_point_on_circle_right_top", [100, 100], [130, 60], 37), id="plain-chord"),
    pytest.param(lambda P, N: ("get_angle_by_point", [100, 100], (50, 90.5)), id="plain-direction"),
    pytest.param(lambda P, N: ("get_point_by_angle", [100, 100], 30, 7.5), id="plain-by-angle"),
    pytest.param(lambda P, N: ("get_point_by_angle", (100, 100.5), -135, 0.5), id="plain-by-angle-zero"),
]


@pytest.mark.parametrize("case", ORDER_CASES)
def test_reads_lookups_and_arithmetic_run_in_pythons_order(case):
    (engine_log, engine_result), (plain_log, plain_result) = traced(case)
    assert engine_log == plain_log
    assert engine_result == plain_result


# ---------------------------------------------------------------- code that runs in the middle
#
# Hooks run an action in the middle of a call: a key of the same hash as a name in the module's
# dict (its __eq__ runs at each lookup of the name), a module function replaced by one that
# acts on its list arguments, a function of the host's math replaced, or a value with __del__
# that the call drops. Each case runs on the engine and on the plain functions under the same
# hook, in a subprocess whose allocator catches a use after free; the call must end as the
# plain one does.

HOOK_CALLS = {  # name: (function, arguments); lists are made anew for each run
    "by_angle": ("get_point_by_angle", lambda: ([100, 100], 30, 7.5)),
    "by_angle_back": ("get_point_by_angle", lambda: ((100, 100.5), -30, -7.5)),
    "by_angle_zero": ("get_point_by_angle", lambda: ([100, 100.5], -30, 0.4)),
    "by_angle_vector": ("get_point_by_angle", lambda: (__import__("pygame").Vector2(100, 100), 30, 7.5)),
    "turn": ("get_point_on_circle", lambda: ([100, 100], [130.5, 60], 37)),
    "turn_up": ("get_point_on_circle", lambda: ([100, 100], [100, 60.5], -90)),
    "turn_centre": ("get_point_on_circle", lambda: ([100, 100], [100, 100], 37)),
    "turn_vector": ("get_point_on_circle", lambda: (pygame.Vector2(100, 100), (130.5, 60), 37)),
    "chord": ("get_point_on_circle_left_bottom", lambda: ([100, 100], [70, 140], 37)),
    "direction": ("get_angle_by_point", lambda: ([100, 100], [50, 90])),
    "direction_vector": ("get_angle_by_point", lambda: ((100, 100), pygame.Vector2(50, 90))),
    "direction_up": ("get_angle_by_point", lambda: ([100, 100], (100, 50))),
    "step_zero": ("get_angle_by_point_right_top", lambda: ([100, 100], [100, 0])),
    "sizes": ("get_sizes_proportionally", lambda: (200, 100, 50, None)),
}
HOOK_NAMES = {
    "collider": ["math", "round", "get_point_on_circle", "get_point_on_circle_left_top",
                 "get_point_on_circle_right_top", "get_angle_by_point_left_top", "calc_size_proportionally"],
    "replaced": ["get_point_on_circle", "get_point_on_circle_left_top", "get_point_on_circle_right_top",
                 "get_point_on_circle_right_bottom", "get_angle_by_point_left_top", "calc_size_proportionally"],
    "math": ["degrees", "atan", "hypot", "sin", "radians", "cos"],
}
HOOK_NAMES["del"] = HOOK_NAMES["replaced"]
ACTIONS = ["clear", "pop", "drop", "interrupt"]
# Acted at the n-th run of the hook, to show each name read again where Python reads it
# again: the hooked name is replaced (`math` by functions that give other numbers), or the
# caller's points move in place.
LATER_ACTIONS = ["swap", "move"]
LATER_KINDS = {  # kind: the names hooked, and the most runs of one hook in a call
    "collider": (HOOK_NAMES["collider"] + ["get_point_on_circle_right_bottom"], 8),  # `math` in a turn
    "replaced": (HOOK_NAMES["replaced"], 1),
    "del": (HOOK_NAMES["del"], 1),
    "math": (HOOK_NAMES["math"], 2),  # radians
}


class Collider:
    """A key that is not a str but has the hash of `name`: a lookup of the name meets it."""

    def __init__(self, name, act):
        self.name, self.act = name, act

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.act()
        return False


class Dropping:
    """Acts when it is dropped: a result, or a container of results, that the caller lets go."""

    def __del__(self):
        self.act()


class DroppingFloat(Dropping, float):
    pass


class DroppingList(Dropping, list):
    pass


class DroppingTuple(Dropping, tuple):
    pass


def dropping(r, act):
    kind = {list: DroppingList, tuple: DroppingTuple}.get(type(r), DroppingFloat)
    r = kind(r)
    r.act = act
    return r


def stand_in(name):
    """What `swap` puts in place of a name: the same kind of thing, giving other numbers."""
    if name == "math":
        return types.SimpleNamespace(**{n: offset(getattr(math, n)) for n in HOOK_NAMES["math"]})
    if name == "round":
        return offset(round)
    if name in HOOK_NAMES["math"]:
        return offset(getattr(math, name))
    return lambda *a: [1000.5, -1000.5]


def offset(fn):
    return lambda *a: fn(*a) + 1


def hooked(module, kind, name, action, points, at=1):
    """Installs the hook on module (the engine's or the plain one), to act at the at-th read or
    call of the name; returns (undo, fired, reads) where fired counts the actions run and
    reads() the reads or calls made since."""
    d = vars(module)
    saved = dict(d)
    fired = [0]
    runs = [0]
    per_read = [1]  # a lookup meets a planted key once for each time its probe passes the key's slot
    armed = [False]

    def act(args=()):
        runs[0] += 1
        if not armed[0] or fired[0] or runs[0] != (at - 1) * per_read[0] + 1:
            return  # once: dropping a name looks it up again
        fired[0] += 1
        targets = [a for a in args if isinstance(a, list)] + [p for p in points if isinstance(p, list)]
        if action == "interrupt":
            raise KeyboardInterrupt
        if action == "drop":  # the name's object leaves the module: its last reference may go
            if kind == "math":
                delattr(math, name)
            else:
                d.pop(name, None)
        if action == "swap":
            if kind == "math":
                setattr(math, name, stand_in(name))
            else:
                d[name] = stand_in(name)
        if action == "move":  # each point once, the caller's and those handed to a function
            for p in {id(p): p for p in (*args, *points) if isinstance(p, (list, pygame.Vector2))}.values():
                p[0] += 7
                p[1] -= 3
        for t in targets:
            if action == "clear":
                t.clear()
            elif action == "pop" and t:
                t.pop()

    math_saved = vars(math).copy()
    if kind == "collider":
        key = Collider(name, act)
        value = d.pop(name, None)
        d[key] = None  # ahead of the name in its probe chain
        if value is not None:
            d[name] = value
        runs[0] = 0
        d.get(name)  # one read, to count how often a read meets the key
        per_read[0] = max(runs[0], 1)
    elif kind == "math":
        original = getattr(math, name)

        def hooked_math(*a):
            r = original(*a)
            act()
            return r

        setattr(math, name, hooked_math)
    else:
        own = d[name]

        def replacement(*a):
            r = own(*a)
            if kind == "del":
                return dropping(r, lambda: act(a))
            act(a)
            return r

        d[name] = replacement
    runs[0] = 0
    armed[0] = True

    def undo():
        armed[0] = False
        d.clear()
        d.update(saved)
        for n, v in math_saved.items():
            setattr(math, n, v)

    return undo, fired, lambda: runs[0] / per_read[0]


def ending(fn, args):
    try:
        return ["ok", repr(unwrapped(fn(*args)))]
    except BaseException as e:  # noqa: B902 - interrupts are outcomes here
        return [type(e).__name__, str(e)]


def hooked_row(call, kind, name, action, at=1):
    """[call, name, engine ending, plain ending, actions run on each, reads or calls on each]"""
    fn_name, make = HOOK_CALLS[call]
    ends, fired, seen = [], [], []
    for module in (mu, plain):
        args = make()
        fn = getattr(module, fn_name)
        points = [a for a in args if isinstance(a, (list, pygame.Vector2))]
        undo, count, reads = hooked(module, kind, name, action, points, at)
        try:
            ends.append(ending(fn, args))
        finally:
            seen.append(reads())
            undo()
        fired.append(count[0])
    return [call, name if at == 1 else f"{name}@{at}", *ends, fired, seen]


def hook_outcomes():
    """{"kind action": [hooked_row(...), ...]}"""
    sys.unraisablehook = lambda u: None  # what a __del__ raises is not the call's
    table = {}
    for kind, names in HOOK_NAMES.items():
        for action in ACTIONS:
            table[f"{kind} {action}"] = [hooked_row(call, kind, name, action) for call in HOOK_CALLS for name in names]
    for kind, (names, latest) in LATER_KINDS.items():
        for action in LATER_ACTIONS:
            table[f"{kind} {action}"] = [hooked_row(call, kind, name, action, at) for call in HOOK_CALLS
                                         for name in names for at in range(1, latest + 1)]
    return table


@pytest.fixture(scope="module")
def hook_table():
    tests = os.path.dirname(os.path.abspath(__file__))
    code = (
        f"import json, sys; sys.path.insert(0, {tests!r}); "
        "import test_math_utils as t; print(json.dumps(t.hook_outcomes()))"
    )
    env = dict(os.environ, PYTHONMALLOC="debug", SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    return json.loads(run.stdout.splitlines()[-1])


@pytest.mark.parametrize("kind", list(HOOK_NAMES))
@pytest.mark.parametrize("action", ACTIONS)
def test_code_run_in_the_middle_ends_the_call_as_in_python(hook_table, kind, action):
    rows = hook_table[f"{kind} {action}"]
    assert any(sum(fired) for *_, fired, _ in rows)  # the hooks were met
    differ = [(call, name, engine, plain_end) for call, name, engine, plain_end, _, _ in rows if engine != plain_end]
    assert differ == []


@pytest.mark.parametrize("kind", list(LATER_KINDS))
@pytest.mark.parametrize("action", LATER_ACTIONS)
def test_what_code_changes_at_any_read_is_read_as_python_reads_it(hook_table, kind, action):
    """The name, the math and the points are read again after code ran, and as often."""
    rows = hook_table[f"{kind} {action}"]
    last = f"@{LATER_KINDS[kind][1]}" if LATER_KINDS[kind][1] > 1 else ""
    assert any(name.endswith(last) and sum(fired) == 2 for _, name, *_, fired, _ in rows)  # the last runs acted
    differ = [row for row in rows if row[2] != row[3] or row[5][0] != row[5][1]]
    assert differ == []


@pytest.mark.parametrize("replaced", ["math", "get_point_on_circle", "get_point_on_circle_left_top"])
def test_a_sprite_moved_through_math_utils_reads_round_once(monkeypatch, replaced):
    """Where the sprite cannot take the geometry in doubles, it gives way before it reads a name
    (here the builtins' round, behind a key whose comparison runs code)."""
    import builtins

    from velk_engine import sprite

    if replaced == "math":
        monkeypatch.setattr(mu, "math", types.SimpleNamespace(**{n: getattr(math, n) for n in HOOK_NAMES["math"]}))
    else:
        monkeypatch.setattr(mu, replaced, lambda *a, own=getattr(mu, replaced): own(*a))
    mover = sprite.Sprite_image(pygame.Surface((4, 4)), 100, 100)
    undo, _, reads = hooked(builtins, "collider", "round", "move", [])
    try:
        moved = mover.calc_point_by_angle_and_distance(-30, 10)
        assert reads() == 1
    finally:
        undo()
    assert moved == [int(v) for v in plain.get_point_by_angle([100, 100], 30, 10)]


@pytest.mark.parametrize("hook", ["replaced clear", "replaced pop", "del clear"])
def test_a_moved_point_emptied_during_the_turn_fails_as_indexing_fails(hook_table, hook):
    """get_point_by_angle reads its moved point after get_point_on_circle, which can empty it."""
    [ends] = [row[2:4] for row in hook_table[hook] if row[:2] == ["by_angle", "get_point_on_circle"]]
    assert ends == [["IndexError", "list index out of range"]] * 2
