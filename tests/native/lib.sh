# shellcheck shell=bash
# shellcheck disable=SC2154 # zknew, template: set by the sourcing cases
# The native zknew in program folders of its own: a fresh program folder
# per case, a recording desktop opener first on PATH, and runs under a time
# limit.
#
# Sourced by the native and the hostile cases, which set zknew and template
# first.

set -u -o pipefail

# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cleanup_folders=()
cleanup_immutable=()
cleanup() {
  local path
  for path in "${cleanup_immutable[@]}"; do chattr -i "$path" 2>/dev/null; done
  for path in "${cleanup_folders[@]}"; do rm -rf "$path"; done
}
trap cleanup EXIT

# new_program_folder [NAME]: a temporary folder $work holding the program
# folder $prog (named $prog_name: NAME, "program" by default) with zknew
# and files/zktinytemplate.bas in it, and apart from it $recorder, whose
# bin/ holds an xdg-open that appends each of its arguments to $opener_log,
# one per line.
new_program_folder() {
  prog_name=${1:-program}
  work=$(mktemp -d) || fail "no temporary folder"
  cleanup_folders+=("$work")
  # The program sees its folder with every symbolic link resolved.
  work=$(cd "$work" && pwd -P)
  prog=$work/$prog_name
  mkdir -p "$prog/files"
  cp "$zknew" "$prog/zknew"
  cp "$template" "$prog/files/zktinytemplate.bas"

  recorder=$(mktemp -d) || fail "no temporary folder"
  cleanup_folders+=("$recorder")
  opener_log=$recorder/opener.log
  : >"$opener_log"
  recording_opener "$recorder/bin"
}

# run_program EXE [PREFIX...]: one run of the executable EXE, started
# through PREFIX when given, with the recorder first on PATH.  It must end
# within $run_seconds seconds (10 unless a case sets it) with status 0 and
# print nothing.  run_zknew [PREFIX...]: so for the program folder's zknew.
# A program built for another processor runs under the emulator that
# ZKNEW_RUN_PREFIX names (words split at spaces), right before EXE.
run_seconds=10
read -r -a run_prefix <<<"${ZKNEW_RUN_PREFIX:-}"
run_program() {
  local exe=$1 status=0 out
  shift
  out=$(mktemp -p "$recorder" out.XXXXXX) || fail "no temporary file"
  timeout "$run_seconds" "$@" env PATH="$recorder/bin:$PATH" ZKNEW_OPENER_LOG="$opener_log" \
    "${run_prefix[@]}" "$exe" </dev/null >"$out" 2>&1 || status=$?
  [[ $status == 0 ]] ||
    fail "${exe##*/} exited with status $status${1:+ (run through $*)}"$'\n'"$(head -c 4000 "$out")"
  [[ ! -s $out ]] || fail "${exe##*/} printed: $(cat "$out")"
}
run_zknew() { run_program "$prog/zknew" "$@"; }

# expect_opened [-u] PATH...: the opener was started once per PATH, with
# PATH as its single argument, in this order (any order with -u).
expect_opened() {
  local unordered=0
  if [[ $1 == -u ]]; then
    unordered=1
    shift
  fi
  # shellcheck disable=SC2034 # read by the command that wait_for runs
  local count=$#
  wait_for '(($(wc -l <"$opener_log") >= count))' 5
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

# expect_not_opened: the opener was not started (given the time that
# expect_opened allows a start to show).
expect_not_opened() {
  sleep 0.5
  [[ ! -s $opener_log ]] || fail "the opener was started with:"$'\n'"$(cat "$opener_log")"
}
