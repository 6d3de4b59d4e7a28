# Front door: every target installs what it needs first (as root on Debian 12).
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
APT_PACKAGES := g++ python3-dev python3-venv fonts-dejavu-core fontconfig xvfb xauth
SKBUILD := scikit-build-core cmake ninja
OTHER_PYTHONS := $(wildcard $(HOME)/.pyenv/versions/3.8.* $(HOME)/.pyenv/versions/3.12.* $(HOME)/.pyenv/versions/3.13.*)
export SDL_VIDEODRIVER ?= dummy
export SDL_AUDIODRIVER ?= dummy

.PHONY: system build test test-all bench demo sanitize clean

system:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

$(PY):
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip $(SKBUILD)

build: system $(PY)
	$(PY) -m pip install -q --no-build-isolation '.[test]'

test: build
	$(PY) -m pytest -q tests

# The suite on every other interpreter that pyenv has here (3.8 is the engine's reference host).
test-all: test
	@for v in $(OTHER_PYTHONS); do \
	  $(MAKE) --no-print-directory test PYTHON=$$v/bin/python VENV=.venv-$$(basename $$v) || exit 1; \
	done

bench: build
	@for b in bench/*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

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
	  $(VENV)-asan/bin/python -m pytest -q -p no:cacheprovider tests

clean:
	rm -rf build $(VENV) $(VENV)-*
