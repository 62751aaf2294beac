# The two commands a fresh machine needs: `make run` and `make test`.
# The builds' own makes run quietly: no line for every folder they enter.
MAKEFLAGS += --no-print-directory
.PHONY: all run package test test-ci test-asan test-win32 test-fuzz test-aarch64 test-armhf \
  test-root test-ci-root test-win32-root deps clean

all: run

# Every build runs as many jobs as this make may use processors (nproc
# counts those of its affinity): the presets name no number, and CMake
# takes this one for each `cmake --build`, the ones the tests start
# included.  Set it to build with another number.
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)

deps:
	@scripts/install-deps

# Builds the release program, which lays out a ready program folder
# (zknew with files/zktinytemplate.bas beside it), and runs it once:
# scripts/run says what the run made and what its exit status means.  The
# status of `make run` is zknew's.
RUN_FOLDER = build/release
run:
	@sh scripts/install-deps run
	cmake --preset release
	cmake --build --preset release
	@sh scripts/run $(RUN_FOLDER)

# The release archives, the Linux tarballs (x86-64, aarch64, armhf) and the
# Windows zip, all in build/packages with their SHA256SUMS: each release
# preset built, then packed by packaging/pack, so that two builds of the
# same commit give the same bytes.  It installs what it needs (install-deps
# package), not the whole test toolchain.
PACKAGE_PRESETS = release aarch64-release armhf-release win32-release
PACKAGES = build/packages
package:
	@sh scripts/install-deps package
	@set -e; for preset in $(PACKAGE_PRESETS); do \
	  echo "cmake --preset $$preset && cmake --build --preset $$preset"; \
	  cmake --preset $$preset; cmake --build --preset $$preset; \
	done
	rm -rf $(PACKAGES)
	sh packaging/pack --release $(PACKAGES) $(PACKAGE_PRESETS:%=build/%)
	@echo "$(PACKAGES):"; cd $(PACKAGES) && ls -l && echo "SHA256SUMS:" && cat SHA256SUMS

# Every suite runs, whatever the ones before it gave; while one runs, a line
# as it starts and one with its result, and all it prints goes to
# build/test-logs/SUITE.log.  Then tests/summary.py sums them all up and
# fails when any suite failed.  A suite is a target test-SUITE; list it here
# to add it to `make test`.
SUITES = fuzz asan win32 ci aarch64 armhf
TEST_LOGS = build/test-logs
WINE_NOTES = build/win32/tests/wine/wine-run.notes
SUMMARY = python3 tests/summary.py

# run_suites SUITES,WINE_SUITE,TARGET: each suite of SUITES, then their
# summary, with the Wine notes under WINE_SUITE and the verdict of TARGET.
run_suites = for suite in $(1); do $(SUMMARY) run $(TEST_LOGS) $$suite $(MAKE) test-$$suite; done; \
	echo; $(SUMMARY) report $(TEST_LOGS) $(1) --wine-notes $(2)=$(WINE_NOTES) --title "$(3)"

test: deps
	@$(call run_suites,$(SUITES),win32,make test)

# ctest_suite PRESET[,ARGS]: the ctest suite of the preset PRESET (its
# tests that the ctest arguments ARGS select), configured, built and run,
# with the tests' results also in JUnit form beside the suite's log for the
# summary: $(TEST_LOGS)/SUITE.xml.
ctest_suite = cmake --preset $(1) && cmake --build --preset $(1) && mkdir -p $(TEST_LOGS) && \
	ctest --preset $(1) $(2) --output-junit $(CURDIR)/$(TEST_LOGS)/$(@:test-%=%).xml

# The cases that take another way when root runs them (a run that is a
# plain user's, a counter made immutable) carry the label root; as root,
# `make test-root` runs those of the ci and the Windows trees.  A user
# who is not root runs every case with `make test`, these in that user's
# own way.  It is summed up as `make test` is.
#
# Root runs it where the user ran `make test`: in a clone that user owns.
# Git refuses root a clone another user owns ("dubious ownership"), so
# there git is told for this run alone that the clone is safe
# (safe.directory, given in the environment, for this folder only: no
# configuration is written, and a clone a case makes of another owner is
# refused as before); and whatever root made in the clone is handed to its
# owner at the end, so that the user's next `make test` can write there.
ROOT_SUITES = ci-root win32-root
test-root: deps
	@[ "$$(id -u)" = 0 ] || { echo "make test-root runs cases as root: run it as root" >&2; exit 1; }
	@set -- $$(stat -c '%u:%g %U' .); \
	if [ "$${1%%:*}" != 0 ]; then \
	  echo "make test-root: this clone is $$2's: git may read it in this run, and what root makes" \
	    "in it is handed to $$2 at the end"; \
	  trap 'chown -R --from=0 "$$1" .' EXIT; trap 'exit 130' INT; trap 'exit 143' TERM; \
	  n=$${GIT_CONFIG_COUNT:-0}; \
	  export "GIT_CONFIG_KEY_$$n=safe.directory" "GIT_CONFIG_VALUE_$$n=$(CURDIR)" \
	    GIT_CONFIG_COUNT=$$((n + 1)); \
	fi; \
	$(call run_suites,$(ROOT_SUITES),win32-root,make test-root)

test-ci-root:
	$(call ctest_suite,ci,-L root)

test-win32-root:
	@rm -f $(WINE_NOTES)
	$(call ctest_suite,win32,-L root)

test-ci:
	$(call ctest_suite,ci)

test-asan:
	$(call ctest_suite,asan)

test-win32:
	@rm -f $(WINE_NOTES)
	$(call ctest_suite,win32)

# The ARM programs under qemu-user: the unit tests, the native and hostile
# cases and the tarball.  The system-call sweep stays with test-ci.
EMULATED_NOTE = echo "Not run under the emulator (test-ci runs them): the system-call sweep," \
  "since a tracer would trace qemu-user, not the program; the real xdg-open" \
  "case, since xdg-open is the host's own script either way; an opener that" \
  "cannot be started (native.opener_not_started, skipped here), since qemu-user" \
  "emulates vfork as fork and posix_spawnp then reports it as started" \
  "(status 0 under qemu, 1 natively)."

test-aarch64:
	@echo "aarch64: the release program and its tests under qemu-aarch64-static as a Cortex-A53."
	@$(EMULATED_NOTE)
	$(call ctest_suite,aarch64)

test-armhf:
	@echo "armhf: the release program and its tests under qemu-arm-static as an ARM1176" \
	  "(Raspberry Pi 1, Zero, Zero W), the floating-point tests also as a Cortex-A7."
	@$(EMULATED_NOTE)
	$(call ctest_suite,armhf)

# The fuzz run's jobs are its targets' bounded runs, all side by side
# (--parallel without a number), however many processors there are.
test-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	cmake --build --preset fuzz --target fuzz-run --parallel

clean:
	rm -rf build
