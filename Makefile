# The commands of the README: `make run`, `make test` and `make bench`. All set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)
export BREVATON_API_ORIGIN

.PHONY: setup build run test bench clean

setup:
	@bash tools/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@DEMO_HOME="$(DEMO_HOME)" bash tools/run.sh $(BUILD)

# Unit tests get one run; the whole-app and end-to-end ones, which share the machine's desktop and
# timing with everything else, one more if they fail. Both groups run; either failing fails.
WHOLE_APP = '^(app|e2e)$$'
CTEST = ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test: build
	@status=0; \
	$(CTEST) -LE $(WHOLE_APP) || status=1; \
	$(CTEST) -L $(WHOLE_APP) --repeat until-pass:2 || status=1; \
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
