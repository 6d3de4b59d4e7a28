"""Python code planted inside the engine's own lookups (properties, same-hash dict keys,
replaced functions, __del__ of dropped values) that drops what the engine holds, unlinks a
sprite's stages, empties the list being walked or raises KeyboardInterrupt: every fast path
survives and raises what the ordinary Python call raises. The table is in hook_cases.py; each
group of rows runs in one interpreter with the debug allocator, so a use-after-free fails every
time."""
import json
from pathlib import Path

import pytest

import hook_cases

SCRIPT = Path(__file__).with_name("hook_cases.py")
CODE = "import runpy, sys; sys.argv = [{script!r}, {group!r}, {first!r}]; runpy.run_path({script!r}, run_name='__main__')"
MOST_CRASHES = 150  # a group that crashes more often than this is reported as it stands


def run_group(python_run, group):
    """Each case's record, and the crashes as (case id, returncode, last stderr line); after a
    crash the run goes on from the next case."""
    table = hook_cases.cases(group)
    records, crashes, first = {}, [], 0
    while first < len(table):
        done = python_run(CODE.format(script=str(SCRIPT), group=group, first=str(first)))
        started = None
        for line in done.stdout.splitlines():
            if line.startswith("{"):
                record = json.loads(line)
                started = record.get("start")
                if "id" in record:
                    records[record["id"]] = record
        if done.returncode == 0:
            break
        if started is None or len(crashes) == MOST_CRASHES:
            crashes.append(("(unknown case)", done.returncode, done.stderr.strip()[-300:]))
            break
        last = (done.stderr.strip().splitlines() or [""])[-1]
        crashes.append((table[started].id, done.returncode, last))
        first = started + 1
    return records, crashes


def shown(allowed):
    return " or ".join(sorted(str(a) for a in allowed))


@pytest.mark.parametrize("group", list(hook_cases.GROUPS))
def test_hooks_leave_the_process_whole_and_raise_what_python_raises(group, python_run, monkeypatch):
    monkeypatch.setenv("PYTHONMALLOC", "debug")
    records, crashes = run_group(python_run, group)
    problems = [f"{case}: crashed (returncode {code}) {last}" for case, code, last in crashes]
    crashed = {case for case, _, _ in crashes}
    for case in hook_cases.cases(group):
        got = records.get(case.id)
        if got is None:
            if case.id not in crashed:
                problems.append(f"{case.id}: not run")
        elif got["exc"] not in case.allowed:
            problems.append(f"{case.id}: raised {got['exc']}, expected {shown(case.allowed)}")
        elif "value" in got and got["value"] != case.value:
            problems.append(f"{case.id}: gave {got['value']!r}, expected {case.value!r}")
    assert not problems, f"{len(problems)} of {len(hook_cases.cases(group))} rows:\n" + "\n".join(problems)
