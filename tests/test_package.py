import os
import sys
import types

import pytest

import velk_engine

ORDER = [
    "transl", "id_generator", "math_utils", "image_utils", "exception", "environ_data", "pygame_utils",
    "sprite_type", "sprite_type_costume", "app", "message_broker", "event_id_pool", "condition_checker",
    "object_manager", "image_modifier", "image_generator", "sprite", "sprite_type_costume_holder", "timer",
    "event", "world", "sprite_type_factory", "sprite_of_type", "sprite_text", "event_generator",
]
KEYS = ["velk_engine_" + name for name in ORDER]


@pytest.mark.parametrize("name", ORDER)
def test_each_module_stands_under_three_names(name):
    module = getattr(velk_engine, name)
    assert sys.modules["velk_engine_" + name] is module
    assert sys.modules["velk_engine." + name] is module
    assert module.__name__ == "velk_engine_" + name


@pytest.mark.parametrize("name", ORDER)
def test_classes_and_functions_present_the_dotted_module(name):
    module = getattr(velk_engine, name)
    own = [v for v in vars(module).values() if isinstance(v, (type, types.BuiltinFunctionType))
           and getattr(v, "__module__", "").startswith("velk_engine")]
    for value in own:
        # a name imported from a sibling keeps the sibling's module
        home = sys.modules[value.__module__]
        assert value.__module__ == "velk_engine." + name or vars(home).get(value.__name__) is value, value


def test_class_module_and_qualname():
    cls = velk_engine.id_generator.Usual_id_generator
    assert (cls.__module__, cls.__qualname__) == ("velk_engine.id_generator", "Usual_id_generator")


def test_builtin_module_names_become_a_list_ending_with_the_keys(python_run):
    code = (
        "import sys; before = sys.builtin_module_names; import velk_engine; after = sys.builtin_module_names; "
        "assert type(before) is tuple and type(after) is list, type(after); "
        f"assert after[-25:] == {KEYS!r}, after[-25:]; "
        "assert after[:-25] == list(before); print('ok')"
    )
    done = python_run(code)
    assert done.stdout.strip() == "ok", done.stderr


def test_hide_prompt_variable_is_set():
    assert os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] == "1"


def test_dotted_import_first_initialises_the_package(python_run):
    code = (
        "import sys; import velk_engine.world as w; "
        "assert w is sys.modules['velk_engine_world'] is sys.modules['velk_engine'].world; "
        "assert len([k for k in sys.modules if k.startswith('velk_engine_')]) == 25; print('ok')"
    )
    done = python_run(code)
    assert done.stdout.strip() == "ok", done.stderr


def test_key_before_package_is_not_found(python_run):
    done = python_run("import velk_engine_world")
    assert "ModuleNotFoundError" in done.stderr


def test_missing_pygame_stops_after_transl(python_run):
    code = (
        "import os, sys; os.environ.pop('PYGAME_HIDE_SUPPORT_PROMPT', None); sys.modules['pygame'] = None\n"
        "try:\n    import velk_engine\nexcept ImportError as e:\n    print('ImportError')\n"
        "print(sorted(k for k in sys.modules if k.startswith('velk_engine')))\n"
        "print(os.environ.get('PYGAME_HIDE_SUPPORT_PROMPT'))"
    )
    done = python_run(code)
    lines = done.stdout.splitlines()
    assert lines[0] == "ImportError", done.stderr
    # the failing module leaves no half-initialised entry behind
    assert eval(lines[1]) == ["velk_engine.transl", "velk_engine_transl"]
    assert lines[2] == "None"


def test_second_import_runs_nothing_again():
    import importlib

    assert importlib.import_module("velk_engine") is velk_engine
    assert importlib.import_module("velk_engine_sprite") is velk_engine.sprite
