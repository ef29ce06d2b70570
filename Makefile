# make run   installs what is missing, builds the converter and pcm_stats alone,
#            converts the bundled samples
# make test  the same, then builds the whole tree and runs the whole test
#            suite, plain (g++) and under the sanitizers (clang++, whose
#            UndefinedBehaviorSanitizer checks more)
# make bench builds the converter and the benchmark, times every format's conversion
# make quality builds the converter and the quality tool, measures every
#            format's speech quality on recorded speech
# make tables reruns every table generator (tools/gen_tables.sh), in place
# make fuzz  builds the fuzz targets with clang++ and runs each for
#            FUZZ_SECONDS (default 60): make fuzz FUZZ_SECONDS=600

JOBS ?= $(shell nproc)
# The fastest build type the whole suite passes with; every decoder writes the
# same bytes in each build type.
BUILD_TYPE ?= Release
BUILD := build
SANBUILD := build-sanitize
# Compiler of the sanitizer build: clang++, else the newest clang++-N. Expanded
# only when used, so after deps has installed it.
SAN_CXX ?= $(firstword $(shell command -v clang++) $(lastword $(shell ls /usr/bin/clang++-[0-9]* 2>/dev/null | sort -V)))

FUZZBUILD := build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: deps configure build build-sanitize build-fuzz run test bench quality tables fuzz clean

deps:
	@tools/install-deps.sh

# Here the compilers are known, so a warning stops the build. One tree serves
# every target, so each builds only what the last left undone.
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVOIPCONV_WERROR=ON >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# CMake keeps the compiler a tree was first configured with, so a tree made by
# another compiler is started afresh.
build-sanitize: deps
	@test -n "$(SAN_CXX)" || { echo "the sanitizer build needs clang++: run tools/install-deps.sh" >&2; exit 1; }
	@cxx=$$(command -v "$(SAN_CXX)") || { echo "$(SAN_CXX) not found" >&2; exit 1; }; \
	grep -qsx "CMAKE_CXX_COMPILER:[A-Z]*=$$cxx" $(SANBUILD)/CMakeCache.txt || rm -rf $(SANBUILD); \
	echo cmake -S . -B $(SANBUILD) -DCMAKE_CXX_COMPILER=$$cxx -DCMAKE_BUILD_TYPE=Debug -DVOIPCONV_SANITIZE=ON -DVOIPCONV_WERROR=ON; \
	cmake -S . -B $(SANBUILD) -DCMAKE_CXX_COMPILER=$$cxx -DCMAKE_BUILD_TYPE=Debug -DVOIPCONV_SANITIZE=ON -DVOIPCONV_WERROR=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOIPCONV_FUZZ=ON >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzzers

# What tools/run-samples.sh runs, and nothing else.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target voipconv pcm_stats
	@tools/run-samples.sh $(BUILD)

test: run build build-sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target voipconv voipconv_bench
	@tools/bench.sh $(BUILD)

quality: configure
	cmake --build $(BUILD) -j $(JOBS) --target voipconv voipconv_quality
	@$(BUILD)/tools/quality/voipconv_quality --jobs $(JOBS)

tables: deps
	@tools/gen_tables.sh

fuzz: build-fuzz
	@fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)
