# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
SAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-asan bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD) $(ARGS)

test: build
	@bash scripts/test.sh $(BUILD)

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DQM_SANITIZE=ON -DQM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest -L unit --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do echo "== $$b"; $$b || exit 1; done
	@cd page && npm run --silent bench
	@if [ -x $(BUILD)/src/bridge/quillmarsh-bridge ]; then \
	  cd page && QM_BRIDGE=$(abspath $(BUILD))/src/bridge/quillmarsh-bridge npm run --silent bench:scroll; \
	else echo "== page scroll bench skipped: configure with -DQM_TEST_BRIDGE=ON for the test bridge"; fi
	@if [ -x $(BUILD)/src/bridge/quillmarsh-bridge ]; then \
	  cd page && QM_BRIDGE=$(abspath $(BUILD))/src/bridge/quillmarsh-bridge npm run --silent bench:lounge; \
	else echo "== page Lounge bench skipped: configure with -DQM_TEST_BRIDGE=ON for the test bridge"; fi
	@if [ -x $(BUILD)/src/bridge/quillmarsh-bridge ]; then \
	  cd page && QM_BRIDGE=$(abspath $(BUILD))/src/bridge/quillmarsh-bridge npm run --silent bench:search; \
	else echo "== page search bench skipped: configure with -DQM_TEST_BRIDGE=ON for the test bridge"; fi

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
