# make run   installs what is missing, builds, converts the bundled samples
# make test  the same, then the whole test suite, plain and under the sanitizers
# make bench times every format's conversion
# make fuzz  builds the fuzz targets with clang++ and runs each for
#            FUZZ_SECONDS (default 60): make fuzz FUZZ_SECONDS=600

JOBS ?= $(shell nproc)
BUILD := build
SANBUILD := build-sanitize
FUZZBUILD := build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: deps build build-sanitize build-fuzz run test bench fuzz clean

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DVOIPCONV_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOIPCONV_FUZZ=ON >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzzers

run: build
	@tools/run-samples.sh $(BUILD)

test: run build-sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@tools/bench.sh $(BUILD)

fuzz: build-fuzz
	@fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)
