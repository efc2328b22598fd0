# make run:  build everything and start the program (under Xvfb when there is no display), on the
#            local stand-ins unless a VORN_* endpoint variable is set
# make test: build everything and run every test
# make fuzz: run every fuzz harness for FUZZ_SECONDS (default 60) each
.PHONY: run test bootstrap frontend release bench fuzz

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

bootstrap:
	@scripts/bootstrap

frontend: bootstrap
	npm --prefix frontend run build

release: frontend
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELINE_TESTS=OFF >/dev/null
	cmake --build build/release -j$(JOBS)

run: release
	@node scripts/demo.mjs build/release/orbeline-gui

test: frontend
	scripts/run-tests

bench: release
	bench/startup.sh build/release/orbeline-gui
	bench/handoff.sh build/release/orbeline-gui

fuzz: frontend
	scripts/bootstrap --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz
