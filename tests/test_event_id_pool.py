import pygame
import pytest

from velk_engine import event_id_pool, id_generator
from velk_engine.event_id_pool import Event_id_pool


@pytest.fixture
def pool():
    return Event_id_pool()


def take(pool, n):
    return [pool.get_id() for _ in range(n)]


def test_a_new_pool_counts_from_the_start():
    usual = Event_id_pool()
    assert type(usual._generator) is id_generator.Usual_id_generator
    assert (usual._free_ids, usual._busy_ids) == ([], [])
    assert take(usual, 3) == [0, 1, 2] and usual._busy_ids == [0, 1, 2]
    for flag in ({"use_pygame": True}, {"use_pygame": "yes"}):
        assert Event_id_pool(**flag).get_id() == pygame.USEREVENT + 1
    assert type(Event_id_pool(1)._generator) is id_generator.Pygame_event_id_generator


def test_freed_ids_come_back_oldest_first(pool):
    take(pool, 3)
    pool.free_id(1)
    pool.free_id(0)
    assert (pool._free_ids, pool._busy_ids) == ([1, 0], [2])
    assert take(pool, 3) == [1, 0, 3]


def test_freeing_twice_keeps_one_free_entry(pool):
    take(pool, 2)
    pool.free_id(1)
    pool.free_id(1)
    assert pool._free_ids == [1]
    assert take(pool, 2) == [1, 2]


def test_freeing_replaces_the_busy_list_and_drops_every_equal_entry(pool):
    take(pool, 3)
    busy = pool._busy_ids
    pool._busy_ids.append(1.0)
    pool.free_id(1)
    assert pool._busy_ids == [0, 2] and pool._busy_ids is not busy
    pool.free_id(7)  # never handed out: the busy list stays, the id joins the free list
    assert pool._busy_ids == [0, 2] and pool._free_ids == [1, 7]


def test_an_id_given_back_before_it_was_drawn(pool):
    pool.free_id(1)
    assert take(pool, 2) == [1, 0]
    with pytest.raises(AssertionError, match="^Event id is already in use!$"):
        pool.get_id()
    assert (pool._free_ids, pool._busy_ids) == ([], [1, 0])
    assert pool.get_id() == 2


def test_is_id_used_free_or_busy(pool):
    assert pool.is_id_used_free_or_busy(0) is False
    pool.get_id()
    assert pool.is_id_used_free_or_busy(0) is True
    pool.free_id(0)
    assert pool.is_id_used_free_or_busy(0) is True and pool.is_id_used_free_or_busy(0.0) is True
    assert pool.is_id_used_free_or_busy("x") is False


def test_pygame_pool_overload_leaves_the_lists_unchanged():
    pool = Event_id_pool(True)
    pool._generator._last_used_id = pygame.NUMEVENTS - 1
    assert pool.get_id() == pygame.NUMEVENTS
    with pytest.raises(AssertionError, match="^Pygame event id overload!$"):
        pool.get_id()
    assert (pool._free_ids, pool._busy_ids) == ([], [pygame.NUMEVENTS])


def test_shared_pools_are_made_once():
    usual = Event_id_pool.get_usual_pool()
    assert usual is Event_id_pool.get_usual_pool() is Event_id_pool().get_usual_pool() is Event_id_pool._usual_pool
    pygame_pool = Event_id_pool.get_pygame_pool()
    assert pygame_pool is not usual and pygame_pool is Event_id_pool._pygame_pool
    assert type(pygame_pool._generator) is id_generator.Pygame_event_id_generator


def test_shared_pools_are_absent_until_first_use_and_count_apart(python_run):
    code = ("import velk_engine; from velk_engine.event_id_pool import Event_id_pool as P; "
            "assert not hasattr(P, '_usual_pool') and not hasattr(P, '_pygame_pool'); "
            "pp = P.get_pygame_pool(); assert not hasattr(P, '_usual_pool'); u = P.get_usual_pool(); "
            "print(pp.get_id(), u.get_id(), P().get_id(), u.get_id(), pp.get_id())")
    done = python_run(code)
    first = pygame.USEREVENT + 1
    assert done.stdout.split() == [str(first), "0", "0", "1", str(first + 1)], done.stderr


def test_counter_classes_are_imported_from_id_generator():
    assert event_id_pool.Usual_id_generator is id_generator.Usual_id_generator
    assert event_id_pool.Pygame_event_id_generator is id_generator.Pygame_event_id_generator


def test_without_assertions_a_taken_id_is_handed_out_again(python_run):
    code = ("import velk_engine; from velk_engine.event_id_pool import Event_id_pool as P; "
            "p = P(); p.free_id(1); print(p.get_id(), p.get_id(), p.get_id(), p._busy_ids)")
    done = python_run(code, "-O")
    assert done.stdout.strip() == "1 0 1 [1, 0, 1]", done.stderr
