# The two ways in: `make run` starts Vetrolog, `make test` runs the whole suite.
# `make check` runs it again under the sanitizers, `make fuzz` the fuzz targets.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test check fuzz build deps bench package package-check clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/vetrolog

test: build
	./scripts/run-tests $(BUILD_DIR)

check: deps
	./scripts/check

fuzz: deps
	./scripts/fuzz

# The Debian package, in the build folder; package-check installs it into a
# throwaway Debian root and removes it again (needs root).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

package-check: package
	./scripts/check-package "$$(ls -t $(BUILD_DIR)/vetrolog_*.deb | head -n1)"

# Every benchmark, then their headline figures together.
bench: build
	@figures=$$(mktemp); trap 'rm -f "$$figures"' EXIT; \
	for b in $(BUILD_DIR)/*_bench; do echo "== $$b"; \
	  VETROLOG_BENCH_FIGURES="$$figures" ./scripts/with-test-session $$b || exit 1; done; \
	echo; echo "== All figures, side by side"; cat "$$figures"

clean:
	rm -rf $(BUILD_DIR)
