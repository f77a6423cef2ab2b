# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
JOBS       ?= $(shell nproc)
# Tests that wait on programs, windows and sockets leave the processors idle
# much of their time: TEST_JOBS may run more of them at once than JOBS
# (.ci/run passes KOVA_TEST_JOBS).
TEST_JOBS  ?= $(JOBS)
CMAKE_ARGS ?=

.PHONY: deps configure build test run bench fuzz deb clean

deps:
	@bash scripts/install-deps.sh

# A new build folder is generated for Ninja: a target's files compile while
# the libraries it links are still being linked, where make waits for them,
# and its own work over the tree's few hundred targets is about a third of
# make's. A folder configured before keeps the generator it has.
GENERATOR = $(shell [ ! -f $(1)/CMakeCache.txt ] && command -v ninja > /dev/null && echo "-G Ninja")

# Tests run with AddressSanitizer and UndefinedBehaviorSanitizer.
configure: deps
	@cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) -DKOVA_SANITIZE=ON -DKOVA_TESTS=ON $(CMAKE_ARGS) > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)

# make's "Entering directory" lines tell a person nothing.
build: configure
	@if [ -f $(BUILD)/build.ninja ]; then cmake --build $(BUILD) -j $(JOBS); \
	  else cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# On a built tree `make run` starts at once and prints no build lines: it
# builds only when a file of the sources is newer than its last build, with
# the build's lines in $(BUILD).run.log (scripts/demo-build.sh).
run:
	@bash scripts/demo-build.sh $(BUILD) $(MAKE) build BUILD=$(BUILD) JOBS=$(JOBS) 'CMAKE_ARGS=$(CMAKE_ARGS)'
	@bash scripts/demo.sh $(BUILD)

# Benchmarks are built without sanitizers in their own tree.
bench: deps
	@cmake -S . -B $(BUILD)-bench $(call GENERATOR,$(BUILD)-bench) -DCMAKE_BUILD_TYPE=Release -DKOVA_SANITIZE=OFF -DKOVA_TESTS=OFF -DKOVA_BENCH=ON > /dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@bash bench/run.sh $(BUILD)-bench

# The libFuzzer harnesses (fuzz/), built with clang in their own tree, each
# run FUZZ_SECONDS over its seed corpus; CI runs them briefly.
FUZZ_SECONDS ?= 300
fuzz: deps
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The Debian packages kova and kova-softkey (debian/), a Release build
# without sanitizers or tests in build-deb/; dpkg-buildpackage leaves them
# in the parent folder, from where they move to $(BUILD)/deb/.
deb: deps
	@DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" KOVA_DEB_CMAKE_ARGS="$(CMAKE_ARGS)" \
	  dpkg-buildpackage -us -uc -b $(DEB_FLAGS)
	@mkdir -p $(BUILD)/deb
	@v=$$(dpkg-parsechangelog -S Version); a=$$(dpkg --print-architecture); \
	  mv ../kova_$${v}_$$a.deb ../kova-softkey_$${v}_$$a.deb ../kova_$${v}_$$a.changes ../kova_$${v}_$$a.buildinfo $(BUILD)/deb/; \
	  ls $(BUILD)/deb/*.deb

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD).configure.log build-fuzz build-fuzz.configure.log
