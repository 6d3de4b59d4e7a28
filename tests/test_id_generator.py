import pygame
import pytest

from velk_engine import id_generator as ig
from velk_engine import object_manager as om

# ---------------------------------------------------------------- counters


def test_classes():
    assert ig.Usual_id_generator.__bases__ == (ig.Id_generator,)
    assert ig.Pygame_event_id_generator.__bases__ == (ig.Id_generator,)
    assert ig.Id_generator.__bases__ == (object,) and "__init__" not in vars(ig.Id_generator)
    assert ig.Usual_id_generator.__module__ == "velk_engine.id_generator"


def test_usual_counter_counts_from_zero_without_bound():
    counter = ig.Usual_id_generator()
    assert vars(counter) == {"_last_used_id": -1}
    assert [counter.get_id() for _ in range(3)] == [0, 1, 2]
    counter._last_used_id = 2**70
    assert counter.get_id() == 2**70 + 1


def test_pygame_counter_runs_from_usevent_to_numevents_inclusive():
    counter = ig.Pygame_event_id_generator()
    assert vars(counter) == {"_last_used_id": pygame.USEREVENT}
    ids = [counter.get_id() for _ in range(pygame.NUMEVENTS - pygame.USEREVENT)]
    assert ids == list(range(pygame.USEREVENT + 1, pygame.NUMEVENTS + 1))
    for moved in (1, 2):  # every later call fails too, each moving the counter on
        with pytest.raises(AssertionError, match="^Pygame event id overload!$"):
            counter.get_id()
        assert counter._last_used_id == pygame.NUMEVENTS + moved


def test_pygame_limits_are_read_from_pygame_when_used(monkeypatch):
    monkeypatch.setattr(pygame, "USEREVENT", 1000)
    monkeypatch.setattr(pygame, "NUMEVENTS", 1001)
    counter = ig.Pygame_event_id_generator()
    assert counter.get_id() == 1001
    with pytest.raises(AssertionError):
        counter.get_id()


def test_abstract_get_id():
    with pytest.raises(AssertionError, match="^Method get_id\\(\\) of class Event_id_generator is abstract and must be overriden!$"):
        ig.Id_generator().get_id()


def test_assertions_skipped_under_optimize(python_run):
    code = (
        "import pygame\n"
        "from velk_engine import id_generator as ig\n"
        "c = ig.Pygame_event_id_generator()\n"
        "c._last_used_id = pygame.NUMEVENTS\n"
        "print(ig.Id_generator().get_id(), c.get_id() - pygame.NUMEVENTS, c.get_id() - pygame.NUMEVENTS)\n"
    )
    run = python_run(code, "-O")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "None 1 2"


def test_constructors_take_no_arguments():
    with pytest.raises(TypeError):
        ig.Usual_id_generator(1)
    with pytest.raises(TypeError):
        ig.Pygame_event_id_generator(start=1)


# ---------------------------------------------------------------- registry


class Same:
    """Equal to every other Same: equality must not be mistaken for identity."""

    def __eq__(self, other):
        return isinstance(other, Same)

    __hash__ = object.__hash__


@pytest.fixture
def registry():
    return om.Object_manager()


def test_new_registry(registry):
    assert vars(registry).keys() == {"_objects", "_id_generator"}
    assert registry._objects == {} and type(registry._id_generator) is ig.Usual_id_generator
    assert om.id_generator is ig
    other = om.Object_manager()
    assert registry.add_object("a") == 0 and other.add_object("b") == 0


def test_add_identity_not_equality(registry):
    a, b = Same(), Same()
    assert registry.add_object(a) == 0
    assert registry.add_object(a) == 0  # id 0 is a found id, not a missing one
    assert registry.add_object(b) == 1
    assert registry._objects == {0: a, 1: b} and registry._objects[1] is b
    assert registry.get_obj_id(b) == 1 and registry._get_obj_id(obj=a) == 0
    assert registry.get_obj_id(Same()) is None


def test_remove_never_reuses_an_id(registry):
    objs = [object() for _ in range(3)]
    for o in objs:
        registry.add_object(o)
    assert registry.remove_by_id(1) is objs[1]
    assert registry.get_obj_by_id(1) is None and registry.remove_by_id(id=1) is None
    assert registry.add_object(objs[1]) == 3
    assert list(registry._objects) == [0, 2, 3]


def test_lookups(registry):
    objs = [object() for _ in range(5)]
    for o in objs:
        registry.add_object(o)
    assert registry.get_obj_by_id(3) is objs[3] and registry.get_obj_by_id(99) is None
    assert registry.get_obj_list_by_id_list([3, 99, 3]) == [objs[3], objs[3]]
    assert registry.get_obj_list_by_id_list(id_list=iter([4, 0])) == [objs[4], objs[0]]
    assert registry.get_id_list_by_obj_list([objs[4], objs[1], objs[4], object()]) == [1, 4]
    assert registry.get_id_list_by_obj_list(obj_list=tuple(reversed(objs))) == [0, 1, 2, 3, 4]


def test_obj_list_membership_is_the_hosts(registry):
    a, b = Same(), Same()
    registry.add_object(a)
    registry.add_object(5)
    assert registry.get_id_list_by_obj_list([b]) == [0]  # a list's `in` finds equal objects
    assert registry.get_id_list_by_obj_list({5: "x"}) == [1]


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.remove_by_id([1]),
        lambda r: r.get_obj_by_id({}),
        lambda r: r.get_obj_list_by_id_list(5),
        lambda r: r.get_id_list_by_obj_list(5),
        lambda r: r.add_object(),
    ],
)
def test_host_errors_pass_through(registry, call):
    registry.add_object("x")
    with pytest.raises(TypeError):
        call(registry)


def test_registry_changed_during_a_walk_is_the_hosts_runtime_error(registry):
    class Grows:
        def __eq__(self, other):
            registry.add_object(object())
            return False

    registry.add_object("x")
    with pytest.raises(RuntimeError):
        registry.get_id_list_by_obj_list([Grows()])


def test_calls_go_through_the_instance():
    class Counting(om.Object_manager):
        def _get_obj_id(self, obj):
            return "found" if obj == "known" else None

    registry = Counting()
    assert registry.add_object("known") == "found" and registry.get_obj_id("known") == "found"
    assert registry.add_object("new") == 0
