# The two commands of the README: `make scan` scans the home folder, `make test` runs every test.
# Both install what is missing, configure and build first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitize scan clean

all: build

deps:
	@scripts/deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The same suites built with the address and undefined-behaviour sanitizers (CI runs both).
test-sanitize: deps
	@cmake -S . -B $(BUILD)-sanitize -G Ninja -DBRIMVALE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	@cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS) --timeout 600

# Only the program the scan runs, not the test suites: the summary comes as soon as it can.
scan: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimvale-cli
	@$(BUILD)/brimvale-cli

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
