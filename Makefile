# make run:  build everything and start the program (under Xvfb when there is no display)
# make test: build everything and run every test
.PHONY: run test bootstrap frontend release bench

JOBS ?= $(shell nproc)

bootstrap:
	@scripts/bootstrap

frontend: bootstrap
	npm --prefix frontend run build

release: frontend
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELINE_TESTS=OFF >/dev/null
	cmake --build build/release -j$(JOBS)

run: release
	scripts/register-desktop build/release/orbeline-gui
	scripts/run-gui build/release/orbeline-gui

test: frontend
	scripts/run-tests

bench: release
	bench/startup.sh build/release/orbeline-gui
	bench/handoff.sh build/release/orbeline-gui
