"""The benchmarks' words for two times, and their start-up: they print only what they measure."""
import glob
import importlib.util
import os
import re
import subprocess
import sys

import pytest

BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench")


def bench_shared():
    spec = importlib.util.spec_from_file_location("bench_shared", os.path.join(BENCH, "shared.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


shared = bench_shared()


# engine time, other time, the words' direction, the ratio they give (None: none can be told)
@pytest.mark.parametrize("engine, other, direction, ratio", [
    (1.0, 3.0, "faster", "3.00"),
    (3.0, 1.0, "slower", "3.00"),
    (2.5, 2.0, "slower", "1.25"),
    (5.0, 5.0, "as fast as", None),
    (0.0, 0.0, "as fast as", None),
    (0, 21, "faster", None),
    (21.0, 0.0, "slower", None),
    (5e-324, 1.0, "faster", None),  # a ratio beyond the floats
    (1.0, 5e-324, "slower", None),
])
def test_versus_answers_in_words_for_any_two_times(engine, other, direction, ratio):
    words = shared.versus(engine, other, "the other")
    assert words.startswith("engine ") and "the other" in words
    assert [d for d in ("faster", "slower", "as fast as") if d in words] == [direction]
    assert re.findall(r"[\d.]+(?=x )", words) == ([ratio] if ratio else [])
    assert not re.search(r"-|inf|nan", words, re.I)


SCRIPTS = sorted(set(glob.glob(os.path.join(BENCH, "*.py"))) - {os.path.join(BENCH, "shared.py")})  # not a helper


@pytest.mark.parametrize("script", SCRIPTS, ids=os.path.basename)
def test_a_benchmark_starts_without_pygame_greeting(script):
    """Each script's imports, run as its start does (not its timing), in a fresh interpreter
    where the engine has not yet hidden the greeting."""
    env = {k: v for k, v in os.environ.items() if k != "PYGAME_HIDE_SUPPORT_PROMPT"}
    code = "import runpy, sys; sys.path.insert(0, sys.argv[1]); runpy.run_path(sys.argv[2], run_name='imported')"
    done = subprocess.run([sys.executable, "-c", code, BENCH, script], capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert "pygame" not in done.stdout
