# The two commands a fresh machine needs: `make run` and `make test`.
.PHONY: all run package test test-native test-asan test-win32 test-fuzz deps clean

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

# Both release archives: the Linux tarball and the Windows zip.
package: deps
	cmake --preset release
	cmake --build --preset release
	cd build/release && cpack
	cmake --preset win32-release
	cmake --build --preset win32-release
	cd build/win32-release && cpack
	@ls -l build/release/package/*.tar.gz build/win32-release/package/*.zip

test: deps test-fuzz test-asan test-win32 test-native

test-native:
	cmake --workflow --preset ci

test-asan:
	cmake --workflow --preset asan

test-win32:
	cmake --workflow --preset win32

test-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	cmake --build --preset fuzz --target fuzz-run

clean:
	rm -rf build
