# A thin front for the CMake build. `make demo` installs what is missing,
# builds dorvik and binarizes the bundled page into ./filtered.tif;
# `make test` builds and runs the test suite, and lists the tests it skipped
# with their reasons.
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

# The list of skipped tests comes last, after a failing run too.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDORVIK_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  --output-junit test-results.xml || status=$$?; \
	scripts/list-skipped-tests.sh $(BUILD)/test-results.xml; exit $$status

clean:
	rm -rf $(BUILD) filtered.tif
