# Front door of the build: make demo | demo-migrate | test | asan | bench | fuzz | clean
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN_DIR  ?= build-asan
FUZZ_DIR  ?= build-fuzz
FUZZ_SECS ?= 60
DEB_PKGS  := g++ cmake make unixodbc unixodbc-dev odbcinst libgtest-dev libgmock-dev \
             libbenchmark-dev clang libclang-rt-14-dev pkg-config
# The migration tests run a throwaway PostgreSQL cluster of their own (tests/pgcluster).
DEB_PKGS  += postgresql-15 odbc-postgresql
# The wizard's Java bridge is built against, and tested in, OpenJDK 17.
DEB_PKGS  += openjdk-17-jdk-headless
# Installing the server must not create (and start) the distribution's default cluster.
PG_NO_MAIN_CLUSTER := /etc/postgresql-common/createcluster.d/zor-no-main-cluster.conf

.PHONY: deps demo demo-migrate test asan bench fuzz clean

# Installs the Debian packages the build needs when run as root and something is missing.
deps:
	@missing=$$(for p in $(DEB_PKGS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | \
	  grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    if echo "$$missing" | grep -qx postgresql-15; then mkdir -p $$(dirname $(PG_NO_MAIN_CLUSTER)) && \
	      echo "create_main_cluster = false" > $(PG_NO_MAIN_CLUSTER); fi; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else echo "missing packages (install as root):$$missing"; exit 1; fi; \
	fi

# The document road: builds everything, then runs examples/document_road against the test library
# server and the resource-manager program on loopback (examples/road.sh writes the temporary DSN,
# starts and stops the server and cleans up).
DEMO_SIZE ?= 1048576
demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	examples/road.sh $(BUILD)/examples/document_road $(BUILD)/tests/rmserver/zor_rmserverd \
	  $(BUILD)/tests/libserver/libzorls_driver.so $(DEMO_SIZE)

# The migration through the wizard's native calls and zorimpl on a fresh PostgreSQL cluster (the
# test java_migration_run with its cluster fixture): a line per step, the rows of the new tables;
# the cluster is stopped and its databases and files removed at the end.
demo-migrate: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -R '^java_migration_run$$' --output-on-failure -V

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DZOR_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	# intercept_tls_get_addr=0: this compiler's sanitizer runtime tracks the thread-local blocks of
	# libraries loaded at run time (the ODBC drivers) through __tls_get_addr, and LeakSanitizer's
	# stop-the-world tracer can then crash at exit ("Tracer caught signal 11") after a passing test.
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/zor_bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

fuzz: deps
	cmake -S fuzz -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@for f in $(FUZZ_DIR)/fuzz_*; do \
	  echo "== $$f ($(FUZZ_SECS) s)"; mkdir -p $(FUZZ_DIR)/corpus-$$(basename $$f); \
	  $$f -max_total_time=$(FUZZ_SECS) -rss_limit_mb=2048 $(FUZZ_DIR)/corpus-$$(basename $$f) \
	    fuzz/corpus/$$(basename $$f | sed 's/^fuzz_//') || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_DIR) $(FUZZ_DIR)
