# The two commands of the README: `make run` and `make test`. Both set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)
export BREVATON_API_ORIGIN

.PHONY: setup build run test clean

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

clean:
	rm -rf $(BUILD)
