# Front door. `make` builds both Windows programs (64-bit first) into build/dist/;
# `make demo` runs the cleaner's main job; `make test` builds everything and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# cmake --build runs make below this one: its progress lines are kept, its directory lines not.
MAKEFLAGS += --no-print-directory
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release -Wno-dev

.PHONY: all deps native win64 win32 dist programs sim-demo release demo test test-native test-windows test-release bench screenshots clean

# Authenticode signing (tools/sign-program.sh): SIGN_PFX names a PKCS#12 certificate file, SIGN_PASS
# its password, SIGN_TIMESTAMP_URL an RFC 3161 time-stamp server. Unsigned without SIGN_PFX.
export SIGN_PFX SIGN_PASS SIGN_TIMESTAMP_URL

all: dist

deps:
	@tools/install-deps.sh

$(BUILD)/native/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD)/native $(CMAKE_FLAGS) >/dev/null

$(BUILD)/win64/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD)/win64 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null

$(BUILD)/win32/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD)/win32 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	  -DKDC_X64_PROGRAM=$(CURDIR)/$(BUILD)/win64/QVRFileCleanerX64.exe >/dev/null

native: $(BUILD)/native/CMakeCache.txt
	cmake --build $(BUILD)/native -j $(JOBS)

win64: $(BUILD)/win64/CMakeCache.txt
	cmake --build $(BUILD)/win64 -j $(JOBS)
	@tools/sign-program.sh $(BUILD)/win64/QVRFileCleanerX64.exe

# The 32-bit program carries the 64-bit one, so it is built second, and the copy it carries is
# signed when the 64-bit program is.
win32: win64 $(BUILD)/win32/CMakeCache.txt
	cmake --build $(BUILD)/win32 -j $(JOBS)
	@tools/sign-program.sh $(BUILD)/win32/QVRFileCleaner.exe

dist: win64 win32
	@[ -n "$$SIGN_PFX" ] || echo "dist: the programs are not signed (SIGN_PFX and SIGN_PASS sign them)"
	@mkdir -p $(BUILD)/dist
	@for f in $(BUILD)/win64/QVRFileCleanerX64.exe $(BUILD)/win32/QVRFileCleaner.exe; do \
	  if [ -f $$f ]; then cp $$f $(BUILD)/dist/; fi; done
	@ls -l $(BUILD)/dist

# The versioned archive for administrators: both programs, the README's user part, the deployment
# guide and the license, with SHA256SUMS (tools/release.sh).
release: dist
	@tools/release.sh $(BUILD)

# The demo builds only what it runs: the two programs, the small programs its scenario starts in the
# prefix, and the simulated machine's demo where Wine cannot run; `make dist` builds the tests too.
DEMO_WIN64_TARGETS := QVRFileCleanerX64 e2e_driver e2e_service e2e_monitor e2e_devices

programs: $(BUILD)/win64/CMakeCache.txt $(BUILD)/win32/CMakeCache.txt
	cmake --build $(BUILD)/win64 -j $(JOBS) --target $(DEMO_WIN64_TARGETS)
	@tools/sign-program.sh $(BUILD)/win64/QVRFileCleanerX64.exe
	cmake --build $(BUILD)/win32 -j $(JOBS) --target QVRFileCleaner
	@tools/sign-program.sh $(BUILD)/win32/QVRFileCleaner.exe

sim-demo: $(BUILD)/native/CMakeCache.txt
	cmake --build $(BUILD)/native -j $(JOBS) --target sim_demo

demo: programs
	@if [ "$$(tools/demo.sh --how)" = sim ]; then $(MAKE) sim-demo; fi
	@tools/demo.sh

test-native: native
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

# A Windows test that fails is run once more before it counts as failed: under Wine on two loaded
# cores a process can take seconds to end (seen in the hand-off tests); one that fails twice fails.
WINE_CTEST := ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

test-windows: dist
	cd $(BUILD)/win64 && $(WINE_CTEST)
	@if tools/wine/with-i386.sh --check; then cd $(BUILD)/win32 && $(WINE_CTEST); \
	 else echo "NOTE: 32-bit programs cannot start here (neither directly nor through qemu-i386): the 32-bit Windows tests were built, not run."; fi
	@if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh; fi

# Signing with a throw-away certificate and the release archive (tests/release/run.sh); it builds
# the programs signed and then unsigned again, so it runs after the tests that use them.
test-release: native dist
	tests/release/run.sh

test: test-native test-windows
	@$(MAKE) test-release
	@tools/wine/cleanup.sh

bench: native dist
	@tools/bench.sh

# The README's two screenshots of the dialog at 200 %, taken again from the programs as built: after
# a change to the dialog or to the run's lines they would otherwise show a program that is gone.
screenshots: dist
	@tools/screenshot-hidpi.sh docs
	@tools/wine/cleanup.sh

clean:
	rm -rf $(BUILD)
