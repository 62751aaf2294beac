# shellcheck shell=bash
# Helpers for the end-to-end cases of the native zknew: a fresh program
# folder per case, a recording desktop opener first on PATH, runs under a
# time limit, and snapshots that show what a run changed.
#
# Sourced by cases.sh, which sets ZKNEW and TEMPLATE first.

set -u -o pipefail

# shellcheck source=../tree.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tree.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ctest reports exit status 77 as a skipped test.
skip() {
  echo "SKIP: $*" >&2
  exit 77
}

cleanup_folders=()
cleanup_immutable=()
cleanup() {
  local path
  for path in "${cleanup_immutable[@]}"; do chattr -i "$path" 2>/dev/null; done
  for path in "${cleanup_folders[@]}"; do rm -rf "$path"; done
}
trap cleanup EXIT

# new_program_folder [NAME]: a temporary folder $work holding the program
# folder $prog (named NAME, "program" by default) with zknew and
# files/zktinytemplate.bas in it, and apart from it $recorder, whose bin/
# holds an xdg-open that appends each of its arguments to $opener_log, one
# per line.
new_program_folder() {
  prog_name=${1:-program}
  work=$(mktemp -d) || fail "no temporary folder"
  cleanup_folders+=("$work")
  # The program sees its folder with every symbolic link resolved.
  work=$(cd "$work" && pwd -P)
  prog=$work/$prog_name
  mkdir -p "$prog/files"
  cp "$ZKNEW" "$prog/zknew"
  cp "$TEMPLATE" "$prog/files/zktinytemplate.bas"

  recorder=$(mktemp -d) || fail "no temporary folder"
  cleanup_folders+=("$recorder")
  opener_log=$recorder/opener.log
  : >"$opener_log"
  mkdir "$recorder/bin"
  # The recorder lifts a soft file-size limit that a case puts on zknew.
  cat >"$recorder/bin/xdg-open" <<SCRIPT
#!/bin/sh
ulimit -f unlimited 2>/dev/null
for argument in "\$@"; do printf '%s\n' "\$argument" >>'$opener_log'; done
SCRIPT
  chmod 755 "$recorder/bin/xdg-open"
}

# run_zknew [PREFIX...]: one run of the program folder's zknew, started
# through PREFIX when given, with the recorder first on PATH.  It must end
# within $run_seconds seconds (10 unless a case sets it) with status 0 and
# print nothing.
run_seconds=10
run_zknew() {
  local status=0 out
  out=$(mktemp -p "$recorder" out.XXXXXX) || fail "no temporary file"
  timeout "$run_seconds" "$@" env PATH="$recorder/bin:$PATH" "$prog/zknew" \
    </dev/null >"$out" 2>&1 || status=$?
  [[ $status == 0 ]] ||
    fail "zknew exited with status $status${1:+ (run through $*)}"$'\n'"$(head -c 4000 "$out")"
  [[ ! -s $out ]] || fail "zknew printed: $(cat "$out")"
}

# snapshot: every path below $work, the program folder and everything
# beside it, with its type, mode, inode, times and content (../tree.sh).
snapshot() { snapshot_tree "$work"; }

# assert_changed BEFORE [PATH...]: the paths below the program folder that
# were created or changed since the snapshot BEFORE are exactly PATH..., and
# nothing outside the program folder has changed.
assert_changed() {
  local before=$1
  shift
  local changes changed expected path
  changes=$(tree_changes "$work" "$before")
  changed=$(cut -f1 <<<"$changes" | cut -c2- | sed '/^$/d' | LC_ALL=C sort -u)
  expected=$(for path in "$@"; do printf '%s\n' "$prog_name/$path"; done | LC_ALL=C sort -u)
  [[ $changed == "$expected" ]] ||
    fail "changed paths differ from the expected ones"$'\n'"changed:"$'\n'"$changed"$'\n'"expected:"$'\n'"$expected"$'\n'"details (before | after):"$'\n'"$changes"
}

# assert_bytes FILE HEX...: FILE holds exactly these bytes.
assert_bytes() {
  local file=$1
  shift
  local actual
  actual=$(od -An -v -tx1 "$file" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  [[ $actual == "$*" ]] || fail "$file holds '$actual', expected '$*'"
}

# assert_copy NAME: tempfiles/NAME is byte for byte the template.
assert_copy() {
  cmp -s "$TEMPLATE" "$prog/tempfiles/$1" || fail "tempfiles/$1 is not the template"
}

# assert_opened PATH...: the opener was started once per PATH, with PATH as
# its single argument, in this order (any order when -u comes first).
assert_opened() {
  local unordered=0
  if [[ $1 == -u ]]; then
    unordered=1
    shift
  fi
  local tries=0
  while (($(wc -l <"$opener_log") < $#)) && ((tries++ < 100)); do sleep 0.05; done
  # Time for a start beyond the expected ones to show.
  sleep 0.2
  local actual expected
  actual=$(cat "$opener_log")
  expected=$(printf '%s\n' "$@")
  if ((unordered)); then
    actual=$(LC_ALL=C sort <<<"$actual")
    expected=$(LC_ALL=C sort <<<"$expected")
  fi
  [[ $actual == "$expected" ]] ||
    fail "opener calls differ"$'\n'"called with:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
}
