# The commands of the README: `make scan` scans the home folder, `make app` opens the desktop
# application, `make test` runs every test.
# Each installs what is missing, configures and builds first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitize selftest scan app screenshots clean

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
	@cmake -S . -B $(BUILD)-sanitize -G Ninja -DBRIMVALE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	@cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS) --timeout 600

# The desktop program's end-to-end check of itself on this machine, with no window (and no display
# needed). Steps this machine cannot run (mounting a disk image, a user service manager) say so.
selftest: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimvale
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then export QT_QPA_PLATFORM=offscreen; fi; \
	  $(BUILD)/brimvale --selftest

# Only what the scan needs (no desktop libraries, no test suites): the summary comes as soon as it can.
scan:
	@scripts/deps --engine
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target brimvale-cli
	@$(BUILD)/brimvale-cli

app: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimvale
	@$(BUILD)/brimvale

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize

# Every pane and sheet of the window on a fixture result, rendered offscreen into PNG files.
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimvale-screenshots
	@rm -rf $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/brimvale-screenshots $(BUILD)/screenshots 2>/dev/null
