# The two commands a fresh machine needs: `make run` and `make test`.
# The builds' own makes run quietly: no line for every folder they enter.
MAKEFLAGS += --no-print-directory
.PHONY: all run package test test-native test-asan test-win32 test-fuzz test-aarch64 test-armhf deps clean

all: run

deps:
	@scripts/install-deps

# Builds the release program, which lays out a ready program folder
# (zknew with files/zktinytemplate.bas beside it), and runs it once.
run:
	@sh scripts/install-deps run
	cmake --preset release
	cmake --build --preset release
	build/release/zknew
	@echo "files/counter.txt holds the bytes:$$(od -An -tx1 build/release/files/counter.txt)"
	@echo "new files in build/release/tempfiles: $$(ls build/release/tempfiles | tr '\n' ' ')"

# The release archives: the Linux tarballs (x86-64, aarch64, armhf) and the
# Windows zip.
package: deps
	cmake --preset release
	cmake --build --preset release
	cd build/release && cpack
	cmake --preset aarch64-release
	cmake --build --preset aarch64-release
	cd build/aarch64-release && cpack
	cmake --preset armhf-release
	cmake --build --preset armhf-release
	cd build/armhf-release && cpack
	cmake --preset win32-release
	cmake --build --preset win32-release
	cd build/win32-release && cpack
	@ls -l build/release/package/*.tar.gz build/aarch64-release/package/*.tar.gz \
	  build/armhf-release/package/*.tar.gz build/win32-release/package/*.zip

# Every suite runs, whatever the ones before it gave.  Each one's output
# is also kept in build/test-logs/SUITE.log; the run ends with one line per
# suite, what the Wine suite tolerated or ran again, and the verdict, and
# fails when any suite failed.
SUITES = fuzz asan win32 native aarch64 armhf
TEST_LOGS = build/test-logs
WINE_NOTES = build/win32/tests/wine/wine-run.notes

test: deps
	@mkdir -p $(TEST_LOGS); \
	for suite in $(SUITES); do \
	  rm -f $(TEST_LOGS)/$$suite.status; start=$$(date +%s); \
	  { $(MAKE) --no-print-directory test-$$suite; echo $$? >$(TEST_LOGS)/$$suite.status; } 2>&1 | \
	    tee $(TEST_LOGS)/$$suite.log; \
	  echo $$(($$(date +%s) - start)) >$(TEST_LOGS)/$$suite.seconds; \
	done; \
	echo; echo "make test: one line per suite (output in $(TEST_LOGS)/SUITE.log)"; \
	failed=""; \
	for suite in $(SUITES); do \
	  if [ "$$(cat $(TEST_LOGS)/$$suite.status)" = 0 ]; then result=passed; else result=FAILED; failed="$$failed $$suite"; fi; \
	  tests=$$(grep -E '^[0-9]+% tests passed' $(TEST_LOGS)/$$suite.log | tail -n1); \
	  printf '  %-7s %-7s %5s s  %s\n' $$suite $$result "$$(cat $(TEST_LOGS)/$$suite.seconds)" "$$tests"; \
	  sed -n '/^The following tests FAILED:/,/^Errors while running/p' $(TEST_LOGS)/$$suite.log | \
	    grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*/            /'; \
	  if [ $$suite = win32 ] && [ -s $(WINE_NOTES) ]; then \
	    echo "            Wine: $$(grep -c '^WARNING: wine died' $(WINE_NOTES)) unit test(s) passed through a crash at exit," \
	      "$$(grep -c 'running it once more$$' $(WINE_NOTES)) case(s) run once more ($(WINE_NOTES)):"; \
	    sed 's/^/              /' $(WINE_NOTES); \
	  fi; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: FAILED ($$(echo $$failed | wc -w) of $(words $(SUITES)) suites:$$failed)"; exit 1; fi; \
	echo "make test: passed (all $(words $(SUITES)) suites)"

test-native:
	cmake --workflow --preset ci

test-asan:
	cmake --workflow --preset asan

test-win32:
	@rm -f $(WINE_NOTES)
	cmake --workflow --preset win32

# The ARM programs under qemu-user: the unit tests, the native and hostile
# cases and the tarball.  The tracing sweeps stay with test-native.
EMULATED_NOTE = echo "Not run under the emulator (test-native runs them): the system-call sweep and" \
  "the kill sweep, since a tracer would trace qemu-user, not the program; the real xdg-open" \
  "case, since xdg-open is the host's own script either way."

test-aarch64:
	@echo "aarch64: the release program and its tests under qemu-aarch64-static as a Cortex-A53."
	@$(EMULATED_NOTE)
	cmake --workflow --preset aarch64

test-armhf:
	@echo "armhf: the release program and its tests under qemu-arm-static as a Cortex-A7."
	@$(EMULATED_NOTE)
	cmake --workflow --preset armhf

test-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	cmake --build --preset fuzz --target fuzz-run

clean:
	rm -rf build
