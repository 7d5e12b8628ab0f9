# Newcomer entry points: `make run` runs the main job, `make test` builds and runs the tests.
PRESET ?= release
BUILD := build/$(PRESET)
JOBS ?= 2

.PHONY: deps configure build run test test-windows bench bench-http replicas-test exhaustive \
        exhaustive-screens package package-install fuzz tsan measure-pokerth e2e-pokerth clean

# scripts/install-deps installs by purpose: `run` what `make run` needs, `test` what the test
# suite adds, and one purpose for each long measure (http, replicas, pokerth, package, fuzz).
deps:
	@scripts/install-deps run test

# The test suite is switched on explicitly, since `make run` configures the same folder without.
configure: deps
	@cmake --preset $(PRESET) -DFELTWISE_BUILD_TESTS=ON >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Builds only the pipeline command line it runs (and what that links); installs and configures
# neither the tests nor the benchmarks.
run:
	@scripts/install-deps run
	@cmake --preset $(PRESET) -DFELTWISE_BUILD_TESTS=OFF -DFELTWISE_BUILD_BENCH=OFF >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS) --target corvale
	@scripts/run-sample $(BUILD)

test: build
	@ctest --preset $(PRESET)

# The Windows build (preset "windows", MinGW-w64) and its test program under Wine on an Xvfb
# (under a minute once built; also part of `make test`).
test-windows:
	@scripts/install-deps windows
	@tests/windows/run --build $(CURDIR)

bench: build
	@bench/run $(BUILD)

# The HTTP service under wrk on loopback (about two minutes).
bench-http: build
	@scripts/install-deps http
	@bench/http_load $(BUILD)

# Two service replicas behind nginx: one is killed in the middle of a stream of requests; then
# both are filled beyond their readings, and a busy replica must not count as a failed one.
replicas-test: build
	@scripts/install-deps replicas
	@deploy/kill-replica-test $(BUILD)
	@deploy/busy-replica-test $(BUILD)

# The seven-card exhaustive count and other long checks, left out of `make test`.
exhaustive: build
	@ctest --test-dir $(BUILD) --output-on-failure -L exhaustive

# The local reader on 300 screens with windows of any size (about a quarter of an hour).
exhaustive-screens: build
	@ctest --test-dir $(BUILD) --output-on-failure -L exhaustive -R ScreensWithWindowsOfAnySize

# The Debian package build/<preset>/feltwise_<version>_amd64.deb (programs, data, desktop entry).
package: build
	@cd $(BUILD) && cpack -G DEB

# The package installed into a fresh Debian 12 root (debootstrap, as root) and checked there:
# libraries, corvale from an empty folder, feltwise's window on an Xvfb (display :80). Several
# minutes; downloads are cached in $(BUILD)/package-install-cache.
package-install: package
	@scripts/install-deps package
	@scripts/check-package $(BUILD)/feltwise_*_amd64.deb
	@scripts/check-package-install $(BUILD)/feltwise_*_amd64.deb $(BUILD)/package-install-cache

# Each libFuzzer target for 60 s (FUZZ_SECONDS), two at a time; prints exec/s and crashes.
fuzz: deps
	@scripts/install-deps fuzz
	@scripts/fuzz

# The concurrent paths under the thread sanitizer: the template stores' first fill, the random
# generator and the engine's threads, the OCR engines per thread, the HTTP service with parallel
# requests. Builds only the programs these tests run. tests/tsan.supp names, with the reason for
# each, the reports that lie wholly inside uninstrumented libraries. The service's signal test
# is left out: its long request is sized for an optimised build and outlasts its grace period.
TSAN_BUILD := engine_tests readers_tests pipeline_tests table_renderer corvale
TSAN_TESTS := TemplateStores\.|RecognizerAccuracy\.ThreadsReadTheSameAsOneThread|RunSimulation\.OwnSeedIsReproducibleWhileRunsOverlap|HttpService\.
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_BUILD)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --test-dir build/tsan --output-on-failure -LE exhaustive -R '$(TSAN_TESTS)' \
		-E 'CommandLineServesAndStopsCleanlyOnSignals' -j 2

# The PokerTH profile on fresh PokerTH games under Xvfb (a few minutes).
measure-pokerth: build
	@scripts/install-deps pokerth
	@ctest --test-dir $(BUILD) --output-on-failure -L exhaustive -R PokerthProfileExhaustive -V

# Feltwise beside live PokerTH games under Xvfb, every answer checked against PokerTH's hand
# history and card pictures (about half an hour); the figure is the last line. FOLLOW=1 plays
# them with Feltwise in follow mode (nothing pressed; each turn's panel checked).
e2e-pokerth: configure
	@scripts/install-deps pokerth
	@cmake --build --preset $(PRESET) -j $(JOBS) --target feltwise pokerth_cards poker_learning_cli
	@tools/pokerth_e2e --bin $(BUILD)/bin $(if $(filter 1,$(FOLLOW)),--follow)

clean:
	rm -rf build
