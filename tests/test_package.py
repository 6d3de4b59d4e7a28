import os
import subprocess
import sys
import types

import pytest

import first_run_probe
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


# ---- start-up in a fresh interpreter: the prompt variable and a retry after a failed import ----

HIDE = "PYGAME_HIDE_SUPPORT_PROMPT"
C_GETENV = (  # what SDL and pygame read: the C library's environment
    "import ctypes; libc = ctypes.CDLL(None); libc.getenv.restype = ctypes.c_char_p\n"
    f"def c_env(): return libc.getenv(b'{HIDE}')\n"
)
BLOCKER = (  # pygame missing until the blocker goes
    "import os, sys\n"
    "class Blocker:\n"
    "    @staticmethod\n"
    "    def find_spec(name, path=None, target=None):\n"
    "        if name.partition('.')[0] == 'pygame':\n"
    "            raise ModuleNotFoundError(f'No module named {name!r}', name=name)\n"
    "sys.meta_path.insert(0, Blocker)\n"
    "try:\n    import velk_engine\nexcept ImportError:\n    print('ImportError')\n"
)


def start_up(code, prompt_variable=None):
    """Runs code in a fresh interpreter under the debug allocator, the prompt variable set as given."""
    env = {k: v for k, v in os.environ.items() if k != HIDE}
    env.update(PYTHONMALLOC="debug", SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    if prompt_variable is not None:
        env[HIDE] = prompt_variable
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)


def test_importing_prints_nothing_and_hides_the_prompt():
    done = start_up(C_GETENV + f"import os, velk_engine\nassert os.environ['{HIDE}'] == '1' and c_env() == b'1'")
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")


def test_the_variable_is_set_before_pygame_is_loaded():
    code = (
        "import os, sys\n"
        "seen = []\n"
        "class Watcher:\n"
        "    @staticmethod\n"
        "    def find_spec(name, path=None, target=None):\n"
        f"        if name == 'pygame': seen.append(os.environ.get('{HIDE}'))\n"
        "sys.meta_path.insert(0, Watcher)\n"
        "import velk_engine\n"
        "print(seen)"
    )
    done = start_up(code)
    assert done.stdout.strip() == "['1']", done.stderr


@pytest.mark.parametrize("before", [None, "", "0"])
def test_a_failed_import_puts_the_variable_back(before):
    done = start_up(C_GETENV + BLOCKER + f"print(repr(os.environ.get('{HIDE}')), c_env())", before)
    expected = repr(before), repr(None if before is None else before.encode())
    assert done.stdout.split("\n")[:2] == ["ImportError", " ".join(expected)], done.stderr


def test_an_error_putting_the_variable_back_takes_over_with_the_import_error_as_context():
    code = (
        "import os\n"
        "class Environ(dict):\n"
        "    def __delitem__(self, key):\n"
        "        raise RuntimeError(key)\n"
        "os.environ = Environ()\n"
    ) + BLOCKER.replace("except ImportError:\n    print('ImportError')",
                        "except BaseException as e:\n    print(type(e).__name__, type(e.__context__).__name__)")
    done = start_up(code)
    assert done.stdout.strip() == "RuntimeError ModuleNotFoundError", done.stderr


def test_an_import_tried_again_once_pygame_is_there_works():
    code = BLOCKER + (
        "sys.meta_path.remove(Blocker)\n"
        "import velk_engine\n"
        "from velk_engine import event_generator\n"
        "from velk_engine.message_broker import Message_broker, Subscriber\n"
        "gen = event_generator.Event_generator(Message_broker())\n"
        "log = []\n"
        "gen.message_broker.subscribe(Subscriber(gen.start_event_notification(), lambda: log.append(1)))\n"
        "gen.process_events()\n"
        f"names = {ORDER!r}\n"
        "print(log, all(sys.modules['velk_engine_' + n] is getattr(velk_engine, n) is sys.modules['velk_engine.' + n]\n"
        "               for n in names))\n"
        "finders = [f for f in sys.meta_path if getattr(f, '__module__', None) == 'velk_engine']\n"
        "print(len(finders), finders == [getattr(velk_engine, '_module_finder', None)][:len(finders)])\n"
        f"print(os.environ['{HIDE}'])"
    )
    done = start_up(code)
    finders = "1" if sys.version_info >= (3, 12) else "0"
    assert done.stdout.splitlines() == ["ImportError", "[1] True", f"{finders} True", "1"], done.stderr[-2000:]


# ---- a module run again: what it keeps is replaced, not added to ----

RERUN = """
import gc, importlib, sys, weakref
import pygame
import velk_engine

def run_again(name):
    for key in ("velk_engine_" + name, "velk_engine." + name):
        sys.modules.pop(key, None)
    return importlib.import_module("velk_engine_" + name)
"""


KEEPING = ["transl", "id_generator", "math_utils", "image_utils", "exception", "environ_data", "pygame_utils",
           "message_broker", "event_id_pool", "condition_checker", "object_manager", "image_generator", "timer",
           "event", "event_generator", "sprite", "sprite_of_type", "sprite_text", "sprite_type_costume_holder",
           "sprite_type_factory", "world", "app"]


@pytest.mark.parametrize("name", KEEPING)
def test_a_module_run_again_releases_what_the_run_before_kept(python_run, name):
    code = RERUN + (
        f"run_again({name!r})\n"
        f"second = weakref.ref(run_again({name!r}))\n"
        f"run_again({name!r})\n"
        "gc.collect()\n"
        "print(second() is None)"
    )
    done = python_run(code)
    assert done.stdout.split() == ["True"], done.stderr[-2000:]


def test_a_run_again_keeps_the_direct_geometry_of_a_module_kept_from_before(python_run):
    # A move whose geometry calls math_utils through the host spends one more recursion level
    # than the direct one: the deepest level at which a move works must not change.
    code = RERUN + """
s = velk_engine.sprite.Sprite_image(pygame.Surface((4, 4)), 10, 20)

def works_at(depth):
    try:
        return works_at(depth - 1) if depth else s.move_sprite_at_angle(30, 10) is None
    except RecursionError:
        return False

def deepest():
    low, high = 0, sys.getrecursionlimit()
    while high - low > 1:
        mid = (low + high) // 2
        low, high = (mid, high) if works_at(mid) else (low, mid)
    return low

before = deepest()
run_again("math_utils")
print(before == deepest())
"""
    done = python_run(code)
    assert done.stdout.split() == ["True"], done.stderr[-2000:]


def test_the_package_run_again_registers_its_keys_once(python_run):
    code = RERUN + (
        "count = len(sys.builtin_module_names)\n"
        "del sys.modules['velk_engine']\n"
        "again = importlib.import_module('velk_engine')\n"
        "print(again is not velk_engine, len(sys.builtin_module_names) == count, again.timer is velk_engine.timer)"
    )
    done = python_run(code)
    assert done.stdout.split() == ["True", "True", "True"], done.stderr[-2000:]


def test_a_sprite_module_run_again_keeps_its_fast_paths(python_run):
    # Sprites of the class the new run made: a size setter leaves its first run out, and the
    # collision queries run none of pygame's Python code unless a class hook asks for it.
    code = first_run_probe.CODE + RERUN + """
sprite = run_again("sprite")

class Shadowed(sprite.Sprite_image):
    mask = None  # a class attribute pygame's collision code could meet

def made(cls=sprite.Sprite_image):
    return cls(pygame.Surface((20, 10)), 50, 40)

def pygame_code_runs(query):
    called = []
    sys.setprofile(lambda frame, event, arg: event == "call" and called.append(frame.f_code.co_filename))
    query()
    sys.setprofile(None)
    return any("pygame" in name for name in called)

manager = sprite.Sprite_manager(pygame.Surface((10, 10)), pygame.Surface((10, 10)))
a, b = made(), made()
print(not first_run_made(made()), not first_run_made(made(Shadowed)))
print(*(pygame_code_runs(lambda: query(a, other)) for other in (b, made(Shadowed))
        for query in (manager.sprites_collide, lambda s, o: manager.sprite_collide_all(s, [o]))))
"""
    done = python_run(code)
    assert done.stdout.split() == ["True", "False", "False", "False", "True", "True"], done.stderr[-2000:]


# malloc handed out to the last byte, then an engine call that raises: the raise must not need
# memory the C++ runtime would have to allocate for the thread first.
OUT_OF_MEMORY = """
import ctypes, os, resource
import velk_engine as ve

libc = ctypes.CDLL(None)
libc.malloc.restype, libc.malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
call, caught, outcome = ve.math_utils.get_point_by_angle, (TypeError, MemoryError), None
said = {error: error.__name__.encode() for error in caught}  # nothing left to make them with later
with open("/proc/self/statm") as f:
    limit = int(f.read().split()[0]) * resource.getpagesize() + (64 << 20)
blocks, count, size = (ctypes.c_void_p * (1 << 16))(), 0, 1 << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
while size:
    block = libc.malloc(size)
    if block:  # nothing made here that the freed values of the last round cannot hold
        blocks[count] = block
        count += 1
    else:
        size //= 2
try:
    call()
except caught as e:
    outcome = said[type(e)]
os.write(1, outcome or b"nothing raised")
for i in range(count):
    libc.free(blocks[i])
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer's allocator ignores the limit")
def test_an_engine_error_with_memory_exhausted_is_a_python_exception(python_run):
    done = python_run(OUT_OF_MEMORY)
    assert done.returncode == 0, done.stderr
    assert done.stdout in ("TypeError", "MemoryError")
