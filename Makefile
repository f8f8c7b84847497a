# A thin front for the CMake build. `make demo` installs what is missing,
# builds dorvik and binarizes the bundled page into ./filtered.tif;
# `make test` builds and runs the test suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: demo test build deps clean

deps:
	./scripts/install-dependencies.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/dorvik data/page.png 131 -1.4 0 170 && echo "Wrote filtered.tif"

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDORVIK_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) filtered.tif
