# The commands of the README: `make run`, `make test` and `make bench`. All set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)
export BREVATON_API_ORIGIN

.PHONY: setup build clang-build run test bench clean

setup:
	@bash tools/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The same sources built again with clang 15 and LLVM's libc++, the generation of the oldest Xcode
# the Mac build supports, and configured as a Mac is (no Linux-only parts), so that what that
# compiler or library rejects fails here first. GoogleTest and cpp-httplib come from their sources
# (the system's copies are built against GCC's library; tools/setup.sh fetches cpp-httplib's, of
# the release named here); ccache keeps it incremental.
CLANG_BUILD = $(BUILD)/clang15
CLANG_CONFIG = -DCMAKE_BUILD_TYPE=Release --toolchain tools/cmake/clang15-libcxx.cmake -DBREVATON_LINUX_PARTS=OFF \
	-DBREVATON_GTEST_SOURCE=/usr/src/googletest -DBREVATON_HTTPLIB_SOURCE=$(CURDIR)/.cache/cpp-httplib-0.11.4

$(CLANG_BUILD)/build.ninja: CMakeLists.txt tools/cmake/clang15-libcxx.cmake
	cmake -S . -B $(CLANG_BUILD) -G Ninja $(CLANG_CONFIG)

clang-build: setup $(CLANG_BUILD)/build.ninja
	cmake --build $(CLANG_BUILD) -j $(JOBS)

run: build
	@DEMO_HOME="$(DEMO_HOME)" bash tools/run.sh $(BUILD)

# Unit tests get one run; the whole-app and end-to-end ones, which share the machine's desktop and
# timing with everything else, one more if they fail. The clang build's native tests run too. All
# groups run; any failing fails.
WHOLE_APP = '^(app|e2e)$$'
CTEST = ctest --output-on-failure -j $(JOBS)

test: build clang-build
	@status=0; \
	$(CTEST) --test-dir $(BUILD) -LE $(WHOLE_APP) || status=1; \
	$(CTEST) --test-dir $(CLANG_BUILD) -L '^(native|keyring)$$' || status=1; \
	$(CTEST) --test-dir $(BUILD) -L $(WHOLE_APP) --repeat until-pass:2 || status=1; \
	exit $$status

# Not part of `make test`: the benchmarks build their own targets and take a few minutes.
# ROW=name[,name] runs some rows alone (tools/bench/bench.py --help names them), PAIRS=N
# changes the number of alternated pairs.
BENCH_TARGETS = BrevatonAccess devserver sha256_bench archive_bench scan_bench install_bench bare_view startup_watch
bench: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	python3 tools/bench/bench.py --build $(BUILD) $(if $(ROW),--rows $(ROW)) $(if $(PAIRS),--pairs $(PAIRS))

clean:
	rm -rf $(BUILD)
