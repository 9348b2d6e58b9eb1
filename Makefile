# Two commands for people: `make run` and `make test`.
#   build/       release build; the program is build/korvane32
#   build-asan/  test build under AddressSanitizer and UndefinedBehaviorSanitizer

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all build run test bench fuzz clean

all: build

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF
	$(CMAKE) --build build -j $(JOBS)

# The sample batch, sorted by server number and then card type. The run
# works inside build/run, where it keeps its index file "qindex.xxx".
run: build
	mkdir -p build/run
	cd build/run && ../korvane32 ../../samples/batch.dat settlement.txt -SP 3 -SS 5
	@echo
	@echo "Settlement report written to build/run/settlement.txt:"
	@head -n 12 build/run/settlement.txt | tr -d '\r'
	@echo "..."

test:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS)

# Times the release program on generated batches beside LC_ALL=C sort.
bench: build
	python3 bench/run_bench.py --build-dir build

# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# FUZZ_SECONDS seconds after replaying the kept regression inputs.
FUZZ_SECONDS ?= 60
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
