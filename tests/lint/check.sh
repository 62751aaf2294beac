#!/usr/bin/env bash
# The project's sources as clang-format and clang-tidy want them.
#   check.sh format SOURCE_DIR
#   check.sh tidy SOURCE_DIR BUILD_DIR   (BUILD_DIR holds compile_commands.json)
set -euo pipefail

mode=$1
source=$2
cd "$source"
mapfile -t sources < <(find bench frame fuzz generator platform tests -type f \
  \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort)

case $mode in
  format)
    clang-format --dry-run --Werror "${sources[@]}"
    echo "clang-format: ${#sources[@]} files clean"
    ;;
  tidy)
    build=$3
    # The product's own code for this platform: the core, the backend and
    # the process entry (tests, the fake and the other backends aside).
    mapfile -t product < <(printf '%s\n' "${sources[@]}" |
      grep -E '^(generator|frame|platform)/' | grep -vE '_test\.cc$|\.h$|fake_platform|win32|main_win32')
    if ! output=$(clang-tidy -p "$build" --quiet "${product[@]}" 2>&1); then
      printf '%s\n' "$output" | grep -v ' warnings generated\.$'
      exit 1
    fi
    echo "clang-tidy: ${#product[@]} files clean"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
