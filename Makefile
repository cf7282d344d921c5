# The two set-up commands: `make run` and `make test`. Both install what is missing first.
.PHONY: run test check setup ui build bench fuzz clean windows windows-test

JOBS ?= $(shell nproc)

setup:
	bash scripts/setup.sh desktop

# The page's packages and build, redone only when its sources changed.
ui: setup
	bash scripts/ui_build.sh

# The page first: the window packs it at compile time.
build: ui
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)

run: build
	bash scripts/run.sh

test: setup
	bash scripts/test.sh

# The everyday loop: the C++ unit and loopback tests of one preset and the page's unit tests.
check: setup
	bash scripts/check.sh

# The Windows release archive: vantrel-cli.exe, the page and a starter, cross-built here.
windows: ui
	bash scripts/windows_package.sh

# The Windows build's tests under Wine.
windows-test: setup
	bash scripts/windows_test.sh

bench: build
	for b in build/ci/bench/*-bench; do echo "== $$b"; "$$b"; done

fuzz: setup
	bash scripts/fuzz.sh $${FUZZ_SECONDS:-300}

clean:
	rm -rf build
