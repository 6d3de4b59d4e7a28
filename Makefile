# Front door: every target installs what it needs first (as root on Debian 12).
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
# A pygame version to test on instead of the newest one the package accepts.
PYGAME ?=
APT_PACKAGES := g++ python3-dev python3-venv python3.11-dbg fonts-dejavu-core fontconfig xvfb xauth
SKBUILD := scikit-build-core cmake ninja
# Compiler flags added to the release ones, for one build.
CXX_FLAGS ?=
# One build folder per venv, so that venvs of one interpreter may build side by side; the CI
# build (CI set) treats compiler warnings as errors, a user's build does not.
BUILD_OPTIONS := -C build-dir=build/$(notdir $(VENV)) $(if $(CI),-C cmake.define.VELK_WERROR=ON) \
  $(if $(CXX_FLAGS),-C 'cmake.define.CMAKE_CXX_FLAGS=$(CXX_FLAGS)')
export SDL_VIDEODRIVER ?= dummy
export SDL_AUDIODRIVER ?= dummy

# Every interpreter pyenv has here, each in a venv .venv-<version>, and the lowest pygame the
# package accepts on the newest of them that has a wheel of it (2.5.1: Python 3.8 to 3.12).
# Release builds only, oldest first: a pyenv debug build would repeat the dbg run below at its
# cost, a free-threaded one (3.13.0t) has no pygame wheel.
PYENV := $(HOME)/.pyenv/versions
pyenv_releases = $(shell cd $(PYENV) 2>/dev/null && ls -d $(1) 2>/dev/null | grep -x '[0-9.]*' | sort -V)
INTERPRETERS := $(call pyenv_releases,3.8.* 3.9.* 3.1[0-9].*)
LOWEST_PYGAME := $(shell sed -n 's/.*"pygame>=\([0-9.]*\),.*/\1/p' pyproject.toml)
LOWEST_PYGAME_HOST := $(lastword $(call pyenv_releases,3.8.* 3.9.* 3.1[0-2].*))
# CPython's debug build (Debian's python3.11-dbg) in .venv-dbg: its C assertions stop the process
# on a call made with an error set, a negative refcount or a result returned with an error set.
# Our extension is still a release build, against its headers (Py_DEBUG, suffix cpython-311d).
DEBUG_PYTHON := /usr/bin/python3.11-dbg
RUNS := $(strip $(INTERPRETERS) $(if $(LOWEST_PYGAME_HOST),$(LOWEST_PYGAME_HOST)-pygame-$(LOWEST_PYGAME)))

.PHONY: system build test test-all test-on-dbg bench demo sanitize clean

system:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

$(PY):
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip $(SKBUILD)

build: system $(PY)
	$(PY) -m pip install -q --no-build-isolation $(BUILD_OPTIONS) '.[test]' $(if $(PYGAME),'pygame==$(PYGAME)')

test: build
	$(PY) -m pytest -q tests

# The suite on each run above (`make -j2 test-all` takes two at a time); without pyenv, `make test`.
# The debug build's run is the slowest, so it comes first and -j2 starts it at once.
test-all: test-on-dbg $(if $(RUNS),$(RUNS:%=test-on-%),test)

# Debian's debug headers are links to the release ones, and GCC names a system header by its
# real path: Python.h would read the release pyconfig.h, without Py_DEBUG, and nothing would say so.
# A Py_DECREF built with Py_DEBUG calls _Py_NegativeRefcount. The debug build reports pip's own
# unclosed files; they are not ours.
test-on-dbg: system
	@echo "== dbg"
	@PYTHONWARNINGS=ignore::ResourceWarning $(MAKE) --no-print-directory build VENV=.venv-dbg PYTHON=$(DEBUG_PYTHON) CXX_FLAGS=-fno-canonical-system-headers
	@nm -D --undefined-only build/.venv-dbg/velk_engine.*.so | grep -qw _Py_NegativeRefcount \
	  || { echo "velk_engine was not built with Py_DEBUG"; exit 1; }
	.venv-dbg/bin/python -m pytest -q tests

test-on-%: system
	@echo "== $*"
	@$(MAKE) --no-print-directory test VENV=.venv-$* PYTHON=$(PYENV)/$(firstword $(subst -pygame-, ,$*))/bin/python \
	  PYGAME=$(word 2,$(subst -pygame-, ,$*))

# bench/shared.py is the scripts' helper, not a benchmark.
bench: build
	@for b in $(filter-out bench/shared.py,$(wildcard bench/*.py)); do echo "== $$b"; $(PY) $$b || exit 1; done

# A window where a display exists (the dummy driver above is only the tests' default), else headless.
demo: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ "$(origin SDL_VIDEODRIVER)" = file ]; then unset SDL_VIDEODRIVER; fi; \
	$(PY) examples/demo.py

# AddressSanitizer and UBSan build in a venv of its own; the interpreter's own leaks are not ours.
sanitize: system
	$(MAKE) --no-print-directory $(VENV)-asan/bin/python VENV=$(VENV)-asan
	$(VENV)-asan/bin/python -m pip install -q --no-build-isolation \
	  -C cmake.define.VELK_SANITIZE=ON -C cmake.build-type=Debug -C build-dir=build/asan '.[test]'
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(VENV)-asan/bin/python -m pytest -q -p no:cacheprovider tests

clean:
	rm -rf build $(VENV) $(VENV)-*
