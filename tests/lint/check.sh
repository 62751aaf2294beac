#!/usr/bin/env bash
# The project's sources as clang-format and clang-tidy want them, and the
# layers as their includes show them.
#   check.sh format SOURCE_DIR
#   check.sh tidy SOURCE_DIR BUILD_DIR   (BUILD_DIR holds compile_commands.json)
#   check.sh includes SOURCE_DIR
#   check.sh shell SOURCE_DIR
set -euo pipefail

mode=$1
source=$2
cd "$source"
mapfile -t sources < <(find bench frame fuzz generator platform testing tests -type f \
  \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort)

case $mode in
  format)
    clang-format --dry-run --Werror "${sources[@]}"
    echo "clang-format: ${#sources[@]} files clean"
    ;;
  tidy)
    build=$3
    # The product's own code for this platform: the core, the backend and
    # the process entry (tests and the other backends aside).
    mapfile -t product < <(printf '%s\n' "${sources[@]}" |
      grep -E '^(generator|frame|platform)/' | grep -vE '_test\.cc$|\.h$|win32')
    if ! output=$(clang-tidy -p "$build" --quiet "${product[@]}" 2>&1); then
      printf '%s\n' "$output" | grep -v ' warnings generated\.$'
      exit 1
    fi
    echo "clang-tidy: ${#product[@]} files clean"
    ;;
  includes)
    # Three rules:
    # - no file under platform/ includes a header of frame/ or generator/,
    #   the layers above it (quoted or in angle brackets);
    # - frame/, generator/ and platform/ hold the product and its tests
    #   (*_test.cc) only: no other file there includes GoogleTest
    #   (gtest/..., gmock/...) or the test support of testing/;
    # - in generator/, frame/, testing/ and fuzz/ only the two process
    #   entries, frame/main_posix.cc and frame/main_win32.cc, may include a
    #   system header: anywhere else there an include in angle brackets
    #   names a C++ standard header (a name without an extension) or
    #   GoogleTest's.  Under platform/ any header is allowed.
    include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
    mapfile -t platform < <(printf '%s\n' "${sources[@]}" | grep '^platform/')
    mapfile -t product < <(printf '%s\n' "${sources[@]}" |
      grep -E '^(generator|frame|platform)/' | grep -v '_test\.cc$')
    mapfile -t above < <(printf '%s\n' "${sources[@]}" |
      grep -E '^(generator|frame|testing|fuzz)/' | grep -vxE 'frame/main_(posix|win32)\.cc')
    status=0
    if grep -nE "${include}[\"<](frame|generator)/" "${platform[@]}"; then
      echo "platform/ includes a header of frame/ or generator/" >&2
      status=1
    fi
    if grep -nE "${include}[\"<](gtest/|gmock/|testing/)" "${product[@]}"; then
      echo "a product source includes GoogleTest or test support: tests are *_test.cc, their support lives in testing/" >&2
      status=1
    fi
    if grep -nE "${include}<" "${above[@]}" | grep -vE '<([a-z_0-9]+|(gtest|gmock)/[a-z_0-9./-]+)>'; then
      echo "a source outside platform/ and the process entries includes a system header" >&2
      status=1
    fi
    if [[ $status == 0 ]]; then
      echo "includes: ${#platform[@]} files of platform/, ${#product[@]} product files, ${#above[@]} files above platform/ clean"
    fi
    exit $status
    ;;
  shell)
    # Every shell script: the *.sh files and those whose first line starts
    # a shell, in every folder that holds scripts.  Sourced files are
    # followed as their shellcheck directives name them, from the source
    # root; style and info notes aside.  The warnings hold SC2155: "local
    # x=$(false)" (or export, declare, readonly) hides the command's status
    # from the case's ERR trap, and the case would pass.
    mapfile -t scripts < <(find .ci bench fuzz packaging scripts tests -type f | sort |
      while IFS= read -r file; do
        if [[ $file == *.sh ]] || head -n1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$'; then
          echo "$file"
        fi
      done)
    shellcheck --external-sources --severity=warning "${scripts[@]}"
    echo "shellcheck: ${#scripts[@]} scripts clean"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
