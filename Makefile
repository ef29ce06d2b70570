# make run   installs what is missing, builds, converts the bundled samples
# make test  the same, then the whole test suite, plain and under the sanitizers
# make bench times every format's conversion
# make quality measures every format's speech quality on recorded speech
# make tables reruns every table generator (tools/gen_tables.sh), in place

JOBS ?= $(shell nproc)
BUILD := build
SANBUILD := build-sanitize

.PHONY: deps build build-sanitize run test bench quality tables clean

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DVOIPCONV_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)

run: build
	@tools/run-samples.sh $(BUILD)

test: run build-sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@tools/bench.sh $(BUILD)

quality: build
	@$(BUILD)/tools/quality/voipconv_quality --jobs $(JOBS)

tables: deps
	@tools/gen_tables.sh

clean:
	rm -rf $(BUILD) $(SANBUILD)
