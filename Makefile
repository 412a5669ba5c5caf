# Two commands do everything: `make test` and `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES = g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev octave liboctave-dev \
               gnuplot-nox ghostscript fonts-freefont-otf

.PHONY: all build test deps demo clean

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
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds the four Octave modules (after checking the Debian packages) and runs
# the study: a short table on the terminal, five figures in out/.
demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target plastnet_octave eif_stationary_octave \
	  eif_isi_transform_octave eif_linear_response_octave eif_matlab_files
	octave-cli --no-gui --norc --no-history --quiet \
	  --eval "addpath('$(abspath $(BUILD))/octave'); run('examples/stdp_study.m')"

clean:
	rm -rf $(BUILD) out
