"""Collections of the cyclic collector that start inside the engine's fast paths and run code
that drops, deletes or empties what the path works on, or plants keys whose __eq__ raises: every
fast path survives with an ordinary result or an ordinary exception, raises no SystemError and
leaks nothing. The table is in gc_hook_cases.py; each group runs in one interpreter with the
debug allocator, so a use of freed memory fails every time.

Below it, three collections found inside the size setters' check, each run with the callback
acting at every collection of the call, its first collection placed at each of the first tracked
allocations of the call in turn."""
import json
import re
import sys
from pathlib import Path

import pytest

import gc_hook_cases

SCRIPT = Path(__file__).with_name("gc_hook_cases.py")
CODE = ("import runpy, sys; sys.path.insert(0, {folder!r}); sys.argv = [{script!r}, *{args!r}]; "
        "runpy.run_path({script!r}, run_name='__main__')")
MOST_CRASHES = 100  # a group that crashes more often than this is reported as it stands


# CPython 3.12 and 3.13 may run a collection on the way out of a Python function that raised,
# with the exception still set; every gc callback then "returns a result with an exception
# set", a plain Python one as well (seen on 3.12.1 and 3.13.0). Not the engine's to mend.
CALLED_WITH_ERROR_SET = re.compile(r"SystemError: <(built-in function _note_collection_phase|\w+\.Hook object at \w+)> "
                                   r"returned a result with an exception set")


def host_fault(line):
    return sys.version_info >= (3, 12) and CALLED_WITH_ERROR_SET.search(line) is not None


def run_group(python_run, group):
    """The records of the runs and of the rows, the crashes as (run, returncode, last stderr line)
    and the stderr lines that name a SystemError; after a crash the group goes on from the next run."""
    runs, rows, crashes, system_errors = {}, {}, [], []
    args = [group]
    while True:
        done = python_run(CODE.format(folder=str(SCRIPT.parent), script=str(SCRIPT), args=args))
        started = None
        for line in done.stdout.splitlines():
            if line.startswith("{"):
                record = json.loads(line)
                if "start" in record:
                    started = record["start"]
                elif "run" in record:
                    runs[tuple(record["run"])] = record
                else:
                    rows[record["row"]] = record
        system_errors += [line for line in done.stderr.splitlines() if "SystemError" in line and not host_fault(line)]
        if done.returncode == 0:
            break
        last = (done.stderr.strip().splitlines() or [""])[-1]
        if started is None or len(crashes) == MOST_CRASHES:
            crashes.append((None, done.returncode, last))
            break
        crashes.append((tuple(started), done.returncode, last))
        args = [group, str(started[0]), started[1], str(started[2])]
    return runs, rows, crashes, system_errors


def problems_of(table, runs, rows, crashes, system_errors):
    problems = []
    for run, code, last in crashes:
        name = "(unknown row)" if run is None else f"{table[run[0]].id} [{run[1]} n={run[2]}]"
        problems.append(f"{name}: crashed (returncode {code}) {last}")
    for (index, mode, n), record in sorted(runs.items()):
        if record["exc"] in ("SystemError", "Differs"):
            problems.append(f"{table[index].id} [{mode} n={n}]: raised {record['exc']}")
    problems += [f"stderr: {line}" for line in system_errors]
    crashed_rows = {run[0] for run, _, _ in crashes if run}
    for index, row in enumerate(table):
        record = rows.get(index)
        if record is None:
            if not crashes:
                problems.append(f"{row.id}: not finished")
            continue
        if record["alive"]:
            problems.append(f"{row.id}: leaked what it dropped: {', '.join(record['alive'])}")
        if index not in crashed_rows and not any(r["fired"] for (i, *_), r in runs.items() if i == index):
            problems.append(f"{row.id}: the action never ran")
    return problems


@pytest.mark.parametrize("group", list(gc_hook_cases.GROUPS))
def test_collections_inside_fast_paths_leave_the_process_whole(group, python_run, monkeypatch):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    table = gc_hook_cases.table(group)
    problems = problems_of(table, *run_group(python_run, group))
    assert not problems, f"{len(problems)} problems in {len(table)} rows:\n" + "\n".join(problems)


# ---- the collections first found inside the size setters' check ------------------------
# Each script runs the call 40 times, the first collection of the call placed at its 1st to 21st
# tracked allocation, with its callback acting at every collection of the call; it prints what
# the calls gave.

PROLOGUE = """
import gc
import json
import pygame
import velk_engine as ve

s = ve.sprite.Sprite_image(pygame.Surface((20, 10)), 50, 40)
fired, outcomes = [], []
inside = [False]


def cb(phase, info):
    if phase == "start" and inside[0]:
        fired.append(1)
        act()


def each_call(call, reset=lambda: None):
    gc.callbacks.append(cb)
    keep = []
    for i in range(40):
        drain = [(i, j) for j in range(2500)]  # empties the 2-tuple free list
        # The first collection of the call comes with its (1 + i // 2 + (1 - i % 2))-th tracked
        # allocation: the count is 0, or 1 for odd i, and the threshold 1 + i // 2.
        gc.collect(0)
        gc.set_threshold(1 + i // 2)
        if i % 2:
            keep.append((i, i))
        inside[0] = True
        try:
            call(i)
            outcomes.append("ok")
        except Exception as e:
            outcomes.append(type(e).__name__)
        inside[0] = False
        reset()
        del drain
    gc.set_threshold(700)
    gc.callbacks.remove(cb)
    print(json.dumps({"fired": len(fired), "outcomes": sorted(set(outcomes))}))
"""

REPRODUCERS = {
    # The source stage's position list, replaced at every collection: a borrowed pointer to
    # the old one would read freed memory.
    "source_pos_replaced": ("""
src = s._orig_modifier
def act():
    src.__dict__["_changed_pos"] = [float(len(fired)) + 0.5, 1.5]
each_call(lambda i: s.change_size_pix(30 + i, 20))
""", None),
    # (script, the outcomes allowed where more than any ordinary exception is asked)
    # The rotator's callback, deleted at every collection of the call and put back after it.
    "rotator_callback_deleted": ("""
ro = s._rotator
def act():
    ro.__dict__.pop("_callback", None)
def reset():
    ro.__dict__["_callback"] = s._update_sprite_data
each_call(lambda i: s.change_size_pix(30 + i, 20), reset)
""", None),
    # A key of "_modification_data"'s hash planted in the resizer's dict at the call's
    # collections, whose __eq__ raises: the lookup's error must not be taken for "absent".
    "resizer_key_raises": ("""
class Boom(Exception):
    pass

class Key:
    armed = False
    def __hash__(self):
        return hash("_modification_data")
    def __eq__(self, other):
        if self.armed:
            raise Boom("eq")
        return False

rs = s._size_modifier
planted = []
def act():
    d = rs.__dict__
    if planted:
        return
    key = Key()
    value = d.pop("_modification_data")
    d[key] = None  # probed before the field, which goes back in after it
    d["_modification_data"] = value
    key.armed = True
    planted.append(key)
def reset():
    for key in planted:
        key.armed = False
        del rs.__dict__[key]
    planted.clear()
each_call(lambda i: s.change_size_pix(30 + i, 20), reset)
""", {"ok", "Boom"}),
}


@pytest.mark.parametrize("name", list(REPRODUCERS))
def test_collections_inside_the_size_check_leave_an_ordinary_outcome(name, python_run, monkeypatch):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    script, allowed = REPRODUCERS[name]
    done = python_run(PROLOGUE + script)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "SystemError" not in done.stderr
    got = json.loads(done.stdout.strip().splitlines()[-1])
    assert got["fired"] > 0  # the callback did act inside the calls
    assert "SystemError" not in got["outcomes"]
    assert allowed is None or set(got["outcomes"]) <= allowed, got["outcomes"]
