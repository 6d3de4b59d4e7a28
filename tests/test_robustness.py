"""Wrong arguments of every kind thrown at the public API: any Python exception is fine,
a crash or a leaked reference is not."""
import sys

import pygame
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velk_engine as ve


class Bare:
    """An object without any of the attributes the engine expects."""


BAD = st.one_of(
    st.none(),
    st.text(max_size=4),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.sampled_from([float("nan"), float("inf"), -0.0, 1e308]),
    st.floats(allow_nan=True),
    st.lists(st.integers(-3, 3), max_size=1),
    st.tuples(),
    st.builds(Bare),
    st.builds(lambda: pygame.Surface((0, 0))),
    st.builds(lambda: pygame.Surface((3, 2))),
)


def _tracked(args):
    # Objects whose reference count only this test changes.
    return [a for a in args if isinstance(a, (list, float, Bare, pygame.Surface)) or (type(a) is int and abs(a) > 1000)]


def no_crash_no_leak(fn, args):
    def once():
        try:
            fn(*args)
        except Exception:
            pass

    once()  # a setter may keep one reference
    tracked = _tracked(args)
    before = [sys.getrefcount(a) for a in tracked]
    for _ in range(10):
        once()
    assert [sys.getrefcount(a) for a in tracked] == before


# (name, factory, most arguments): the factory makes a fresh callable to hammer.
TARGETS = [
    ("Usual_id_generator", lambda: ve.id_generator.Usual_id_generator, 2),
    ("Usual_id_generator.get_id", lambda: ve.id_generator.Usual_id_generator().get_id, 2),
    ("Pygame_event_id_generator.get_id", lambda: ve.id_generator.Pygame_event_id_generator().get_id, 2),
    ("Id_generator.get_id", lambda: ve.id_generator.Id_generator().get_id, 2),
    ("VelkEngineExceprion", lambda: ve.exception.VelkEngineExceprion, 3),
]


@pytest.mark.parametrize("name,factory,most", TARGETS, ids=[t[0] for t in TARGETS])
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_wrong_arguments(name, factory, most, data):
    args = data.draw(st.lists(BAD, max_size=most))
    no_crash_no_leak(factory(), args)
