# Two commands for people: `make run` and `make test`.
#   build/       release build; the program is build/korvane32
#   build-asan/  test build under AddressSanitizer and UndefinedBehaviorSanitizer
# Each target first makes sure that the Debian packages it needs are there
# (deps/need.sh; the lists are in deps/packages).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
PREFIX ?= /usr/local
DESTDIR ?=

# No "Entering directory" lines from the makes that CMake's builds run.
MAKEFLAGS += --no-print-directory

NEED = sh deps/need.sh

.PHONY: all build run test bench fuzz install uninstall deb clean

all: build

build:
	@$(NEED) build
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF
	$(CMAKE) --build build -j $(JOBS)

# The sample batch, sorted by server number and then card type, dated as the
# report in the README (12 December 2025, 12:00 UTC), then its histogram with
# the chart that the README shows. The runs work inside build/run, where they
# keep their index file "qindex.xxx". The chart is the committed
# samples/activity.svg; when the program draws it differently, the new one
# replaces it there, to be committed.
RUN_DATE = 1765540800
run: build
	@mkdir -p build/run
	@cp samples/batch.dat build/run/batch.dat
	cd build/run && SOURCE_DATE_EPOCH=$(RUN_DATE) TZ=UTC ../korvane32 batch.dat report.txt -SP 3 -SS 5
	cd build/run && SOURCE_DATE_EPOCH=$(RUN_DATE) TZ=UTC ../korvane32 --chart activity.svg batch.dat hist.txt -HIST x
	@if ! cmp -s build/run/activity.svg samples/activity.svg; then \
	  cat build/run/activity.svg > samples/activity.svg; \
	  echo "samples/activity.svg has changed: commit it with the change that made it"; \
	fi
	@echo
	@echo "The settlement report of samples/batch.dat is in build/run/report.txt. It begins:"
	@head -n 12 build/run/report.txt | tr -d '\r'
	@echo "..."
	@echo "Its histogram is in build/run/hist.txt, its chart in build/run/activity.svg"
	@echo "(the same as samples/activity.svg, which the README shows)."

# Every test under the sanitizers, then one line of counts.
test:
	@$(NEED) test
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && rm -f ctest-results.xml && status=0 && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) --output-junit ctest-results.xml || status=$$?; \
	  awk -F'"' '/^[ \t]*tests=/ { t = $$2 } /^[ \t]*failures=/ { f = $$2 } \
	    /^[ \t]*disabled=/ { d = $$2 } /^[ \t]*skipped=/ { s = $$2 } /^[ \t]*>/ { exit } \
	    END { printf "make test: %d passed, %d failed, %d skipped\n", t - f - s - d, f, s + d }' \
	    ctest-results.xml 2>/dev/null || echo "make test: no results (ctest did not run)"; \
	  exit $$status

# Times the release program on generated batches beside LC_ALL=C sort.
bench: build
	python3 bench/run_bench.py --build-dir build

# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# FUZZ_SECONDS seconds after replaying the kept regression inputs.
FUZZ_SECONDS ?= 60
fuzz:
	@$(NEED) fuzz
	bash fuzz/run.sh $(FUZZ_SECONDS)

# The program, its manual page and its copyright under PREFIX (below DESTDIR
# when given); uninstall, with the same PREFIX and DESTDIR, takes away exactly
# what install put there, the directories it made included.
install: build
	@DESTDIR="$(DESTDIR)" CMAKE="$(CMAKE)" sh packaging/installtree.sh install build "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" CMAKE="$(CMAKE)" sh packaging/installtree.sh uninstall build "$(PREFIX)"

# The Debian package build/korvane32_VERSION_ARCH.deb, checked with lintian
# where it is installed.
deb: build
	@$(NEED) deb
	cd build && cpack --config CPackConfig.cmake
	@if command -v lintian >/dev/null 2>&1; then \
	  echo "lintian build/$$(cd build && ls korvane32_*.deb)"; \
	  lintian -I --pedantic --fail-on error,warning build/korvane32_*.deb; \
	else \
	  echo "lintian is not installed; the package is not checked"; \
	fi

clean:
	rm -rf build build-asan build-fuzz
