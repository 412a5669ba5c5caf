# Two commands do everything: `make test` and `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES = $(shell grep -v '^\#' debian-packages.txt)

# The settings are the presets "default" of CMakePresets.json (build/);
# BUILD=<folder> configures, builds and tests the same settings there.
ifeq ($(BUILD),build)
CONFIGURE = cmake --preset default
BUILD_ALL = cmake --build --preset default -j $(JOBS)
RUN_TESTS = ctest --preset default -j $(JOBS)
else
CONFIGURE = cmake --preset default -B $(BUILD)
BUILD_ALL = cmake --build $(BUILD) -j $(JOBS)
RUN_TESTS = ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
endif

.PHONY: all build test test-sanitize test-threads fuzz deps demo dist docs clean

all: build

# Installs the Debian packages when run as root; otherwise prints the line to run.
deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages. Install them with:"; \
	    echo "  sudo apt-get install -y --no-install-recommends $$missing"; exit 1; \
	  fi; \
	fi

build:
	$(CONFIGURE)
	$(BUILD_ALL)

test: build
	$(RUN_TESTS)

# Builds the Octave modules (after checking the Debian packages) and runs
# the study: a short table on the terminal, five figures in out/.
demo: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target plastnet_octave plastnet_uniform_octave eif_stationary_octave \
	  eif_isi_transform_octave eif_linear_response_octave plastnet_theory_octave plastnet_trajectory_octave \
	  eif_matlab_files
	octave-cli --no-gui --norc --no-history --quiet \
	  --eval "addpath('$(abspath $(BUILD))/octave'); run('examples/stdp_study.m')"

# The Octave package: $(BUILD)/eifstdp-<version>.tar.gz, for
#   pkg install $(BUILD)/eifstdp-<version>.tar.gz
dist:
	bash package/make_dist.sh $(abspath $(BUILD))

# The documentation site, $(BUILD)/docs/html/index.html, with Sphinx (Debian's
# python3-sphinx, python3-numpydoc, python3-myst-parser and furo). The Python
# reference imports the package of $(BUILD)/python; the tutorial shows the
# figures of make demo where out/ holds them.
docs:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target eifstdp_core
	@python=$$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' $(BUILD)/CMakeCache.txt); python=$${python:-python3}; \
	if ! $$python -c "import sphinx, numpydoc, myst_parser" 2>/dev/null; then \
	  echo "make docs needs Sphinx: apt-get install python3-sphinx python3-numpydoc python3-myst-parser furo"; exit 1; \
	fi; \
	EIFSTDP_PYTHONPATH=$(abspath $(BUILD))/python $$python -m sphinx -W --keep-going -q -b html -d $(BUILD)/docs/doctrees docs $(BUILD)/docs/html && \
	echo "The documentation: $(BUILD)/docs/html/index.html"

clean:
	rm -rf $(BUILD) out

# plastnet against Brian2 (Debian's python3-brian, C++ standalone with OpenMP)
# on the same workload: bench/peer_brian2.py, about 50 minutes for the whole
# table; PEER_ARGS="--quick" runs N = 1000 and 4000 on 1 and 4 threads once,
# and takes any option of `bench/peer_brian2.py --help`. A benchmark: not
# part of make test.
.PHONY: bench-peer
bench-peer:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target eifstdp_core
	@python=$$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' $(BUILD)/CMakeCache.txt); python=$${python:-python3}; \
	PYTHONPATH=$(abspath $(BUILD))/python $$python bench/peer_brian2.py $(PEER_ARGS)

# The C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the threaded tests under ThreadSanitizer.
test-sanitize:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	$(MAKE) test-threads

# The tests that run several threads (the run's helpers and generator, the
# solvers' frequency threads) under ThreadSanitizer; skipped with a message
# where the compiler's ThreadSanitizer cannot run on this machine.
test-threads:
	@probe=$$(mktemp -d); \
	printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n' > $$probe/probe.cpp; \
	if $(CXX) -fsanitize=thread $$probe/probe.cpp -o $$probe/probe >/dev/null 2>&1 && $$probe/probe; then \
	  rm -rf $$probe; \
	else \
	  rm -rf $$probe; echo "test-threads: skipped, ThreadSanitizer does not run on this machine"; exit 0; \
	fi; \
	cmake --preset tsan && cmake --build --preset tsan -j $(JOBS) && ctest --preset tsan -j $(JOBS)

# Each gateway under libFuzzer for FUZZ_TIME seconds; findings land in
# $(FUZZ_BUILD)/findings. Copy one into tests/fuzz/corpus/<module>/ to keep
# it as a regression case, which every test run then replays.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
FUZZ_MODULES = plastnet eif_stationary eif_isi_transform eif_linear_response

fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DEIF_FUZZ=ON -DEIF_BUILD_TESTS=OFF \
	  -DEIF_BUILD_OCTAVE=OFF -DEIF_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@status=0; for m in $(FUZZ_MODULES); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$m $(FUZZ_BUILD)/findings; \
	  echo "fuzz_$$m: $(FUZZ_TIME) s"; \
	  if $(FUZZ_BUILD)/tests/fuzz/fuzz_$$m -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=4096 \
	       -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$m- \
	       $(FUZZ_BUILD)/corpus/$$m tests/fuzz/corpus/$$m > $(FUZZ_BUILD)/findings/$$m.log 2>&1; then \
	    grep -m1 'Done ' $(FUZZ_BUILD)/findings/$$m.log; \
	  else \
	    status=1; echo "fuzz_$$m: FINDING (log $(FUZZ_BUILD)/findings/$$m.log)"; \
	    grep -E -m5 'FINDING|ERROR|runtime error|SUMMARY|Test unit written' $(FUZZ_BUILD)/findings/$$m.log; \
	  fi; \
	done; exit $$status
