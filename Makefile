# The two set-up commands: `make run` and `make test`. Both install what is missing first.
.PHONY: run test setup build bench fuzz clean

JOBS ?= $(shell nproc)

setup:
	bash scripts/setup.sh desktop

build: setup
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)

run: build
	bash scripts/run.sh

test: setup
	bash scripts/test.sh

bench: build
	for b in build/ci/bench/*-bench; do echo "== $$b"; "$$b"; done

fuzz: setup
	bash scripts/fuzz.sh $${FUZZ_SECONDS:-300}

clean:
	rm -rf build
