"""pygame's and the host's own functions and types are known by what they are: a replacement
installed before the engine's import is called exactly as one installed after it, and a type
rebound at the import makes the engine read nothing foreign as pygame's."""
import json
import os
import subprocess
import sys

import pytest

from replacement_cases import CASES, SILENT

SCRIPT = os.path.join(os.path.dirname(__file__), "replacement_cases.py")


def run(case, when):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", PYTHONMALLOC="debug")
    done = subprocess.run([sys.executable, SCRIPT, case, when], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, f"{case} installed {when} the import: exit {done.returncode}\n{done.stderr[-2000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case", sorted(CASES))
def test_installed_before_the_import_acts_as_after(case):
    after = run(case, "after")
    assert run(case, "before") == after
    assert after["calls"] or case in SILENT, "the scene never reached the replacement"
