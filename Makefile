# make run:  build what changed and start the program (under Xvfb when there is no display), on the
#            local stand-ins unless a VORN_* endpoint variable is set
# make test: build what changed and run every test
# make fuzz: run every fuzz harness for FUZZ_SECONDS (default 60) each
# make mutation: mutation testing of the money-critical front-end modules (long; MUTATE=<glob>
#            narrows it to some files)
.PHONY: run test bootstrap frontend release bench fuzz mutation FORCE

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# The sub-makes of CMake's build print no directory lines either.
MAKEFLAGS += --no-print-directory

bootstrap:
	@scripts/bootstrap

# The front end is built again only when one of its inputs changed; the embedding and the link
# follow only when the bundle did.
FRONTEND_INPUTS := $(shell find frontend/src frontend/public -type f 2>/dev/null) \
	$(wildcard frontend/index.html frontend/package-lock.json frontend/vite.config.ts frontend/tsconfig*.json)

# The bundle carries the source revision (the About tab shows it): this file changes only with it.
build/revision: FORCE
	@mkdir -p build
	@rev=$$(git rev-parse HEAD 2>/dev/null || echo none); \
	  [ "$$(cat $@ 2>/dev/null)" = "$$rev" ] || echo "$$rev" >$@

frontend/dist/index.html: $(FRONTEND_INPUTS) build/revision | bootstrap
	@echo "Building the front end"
	@npm --prefix frontend run --silent build >build/frontend-build.log 2>&1 || { cat build/frontend-build.log; exit 1; }
	@touch $@

frontend: frontend/dist/index.html

build/release/CMakeCache.txt: | frontend
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELINE_TESTS=OFF -DCMAKE_TARGET_MESSAGES=OFF >/dev/null

release: frontend build/release/CMakeCache.txt
	@grep -q '^CMAKE_TARGET_MESSAGES:' build/release/CMakeCache.txt || cmake -DCMAKE_TARGET_MESSAGES=OFF build/release >/dev/null
	@# CMake's own lines (a configure run after files came or went) say nothing a user can act on.
	@{ cmake --build build/release -j$(JOBS) 2>&1; echo $$? >build/release/build-status; } | grep --line-buffered -v '^-- '; \
	  exit $$(cat build/release/build-status)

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

mutation: | bootstrap
	cd frontend && nice npx stryker run $(if $(MUTATE),--mutate '$(MUTATE)')
