# shellcheck shell=bash
# shellcheck disable=SC2154 # zknew, template: set by the sourcing cases
# The native zknew in program folders of its own: a fresh program folder
# per case, a recording desktop opener first on PATH, runs under a time
# limit whose exit status is checked, another process holding the counter
# file, and rounds of runs at once.
#
# Sourced by the native and the hostile cases, which then set zknew and
# template and end with run_case.

set -u -o pipefail

# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# make_program_folder [NAME]: a temporary folder $work holding the program
# folder $prog (named $prog_name: NAME, "program" by default) with zknew
# and files/zktinytemplate.bas in it, and the empty folder $work/home, the
# HOME of every run unless a case gives another; and apart from it
# $recorder, whose bin/ holds an xdg-open that appends each of its
# arguments to $opener_log, one per line.  A snapshot of $work so shows
# anything a run writes in the user's own data folder too.
# shellcheck disable=SC2120 # the cases name some program folders
make_program_folder() {
  prog_name=${1:-program}
  temporary_folder work
  # The program sees its folder with every symbolic link resolved.
  work=$(cd "$work" && pwd -P)
  prog=$work/$prog_name
  mkdir -p "$prog/files" "$work/home"
  cp "$zknew" "$prog/zknew"
  cp "$template" "$prog/files/zktinytemplate.bas"
  run_environment=()

  temporary_folder recorder
  opener_log=$recorder/opener.log
  : >"$opener_log"
  recording_opener "$recorder/bin"
}

# run_program STATUS EXE [PREFIX...]: one run of the executable EXE,
# started through PREFIX when given, with the arguments $run_arguments
# (none unless a case sets them), HOME $work/home and no XDG_DATA_HOME
# unless $run_environment (VARIABLE=VALUE words) says otherwise, the
# recorder first on PATH, standard
# input from $run_input (the null device unless a case sets it) and
# standard output and error into the file $run_output.  It must end within
# $run_seconds seconds (10 unless a case sets it) with exit status STATUS
# ("any" takes every status; $run_status holds it) and print nothing.  A
# program built for another processor runs under its emulator
# ($run_prefix, see tests/lib.sh), right before EXE.
# run_zknew STATUS [PREFIX...]: so for the program folder's zknew.
run_seconds=10
run_arguments=()
run_environment=()
run_input=/dev/null
run_program() {
  local expected=$1 exe=$2 status=0 out
  shift 2
  plant_in_case
  out=$(mktemp -p "$recorder" out.XXXXXX) || fail "no temporary file"
  # shellcheck disable=SC2034 # read by the cases
  run_output=$out
  timeout "$run_seconds" "$@" env -u XDG_DATA_HOME PATH="$recorder/bin:$PATH" \
    ZKNEW_OPENER_LOG="$opener_log" HOME="$work/home" "${run_environment[@]}" \
    "${run_prefix[@]}" "$exe" "${run_arguments[@]}" <"$run_input" >"$out" 2>&1 || status=$?
  # shellcheck disable=SC2034 # read by the cases
  run_status=$status
  [[ $expected == any || $status == "$expected" ]] ||
    fail "${exe##*/} exited with status $status, expected $expected${1:+ (run through $*)}"$'\n'"$(head -c 4000 "$out")"
  [[ ! -s $out ]] || fail "${exe##*/} printed: $(cat "$out")"
}
run_zknew() { run_program "$1" "$prog/zknew" "${@:2}"; }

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
  # Fewer starts show in the comparison below.
  wait_for '(($(wc -l <"$opener_log") >= count))' 5 || true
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

# hold_counter: another process holds files/counter.txt of $prog with an
# exclusive lock (flock(1), the lock the program takes on the file itself)
# until release_counter.
hold_counter() {
  counter=$prog/files/counter.txt
  counter_release=$recorder/release-counter
  rm -f "$counter_release"
  # shellcheck disable=SC2016 # expanded by the holder's shell
  start_job flock -o "$counter" timeout 60 sh -c 'until [ -e "$0" ]; do sleep 0.02; done' \
    "$counter_release"
  counter_holder=$!
  at_exit 'touch "$counter_release"'
  await_job "$counter_holder" "the holder of the counter file" '! flock -n "$counter" true' 5 \
    "the counter file could not be held"
}

# release_counter: the holder lets the counter file go and ends with 0.
release_counter() {
  touch "$counter_release"
  expect_job 0 "the holder of the counter file" "$counter_holder"
}

# concurrent_rounds RUNS ROUNDS: ROUNDS rounds of RUNS runs started at once
# in a fresh program folder.  Each run is bounded by run_zknew's time limit,
# so a round is too, and each must end with 0 and print nothing.  After
# each round every number up to RUNS times the rounds so far has been given
# exactly once (each run asks the opener for its own file) and the counter
# holds that number.  At the end each new file is the template, and nothing
# else in the tree changed.
concurrent_rounds() {
  local runs=$1 rounds=$2 round i pid pids
  make_program_folder
  local before
  before=$(tree_snapshot "$work")
  for ((round = 1; round <= rounds; round++)); do
    pids=()
    for ((i = 0; i < runs; i++)); do
      start_job run_zknew 0
      pids+=($!)
    done
    for pid in "${pids[@]}"; do
      expect_job 0 "a run of round $round" "$pid"
    done
    local total=$((runs * round))
    expect_text "$prog/files/counter.txt" " $total"$'\r\n'
    local opened=()
    for ((i = 1; i <= total; i++)); do opened+=("$prog/tempfiles/zknewapp$i.bas"); done
    expect_opened -u "${opened[@]}"
  done
  local changes=("+$prog_name/tempfiles" "+$prog_name/files/counter.txt")
  for ((i = 1; i <= runs * rounds; i++)); do
    changes+=("+$prog_name/tempfiles/zknewapp$i.bas")
    expect_template_copy "$prog/tempfiles/zknewapp$i.bas"
  done
  expect_changes "$work" "$before" "${changes[@]}"
}

# The users of the locked cases, each a folder below $work that is their
# HOME.  As root each is also a uid of its own (user_ids): 60001, 60002 and
# so on, with a group of its own and no other; as any other user the case
# runs as that user, and the users differ by their HOME alone, as two
# accounts on one machine do.
locked_users=(ann bob cyd)

# make_users: the users' HOME folders below $work, each owned by its user;
# as root, the folders on the way there and the recorder open to them all.
make_users() {
  local i
  for i in "${!locked_users[@]}"; do
    mkdir -p "$work/${locked_users[i]}"
    if ((EUID == 0)); then
      chown "$((60001 + i)):$((60001 + i))" "$work/${locked_users[i]}"
    fi
  done
  if ((EUID == 0)); then
    chmod 755 "$work" "$recorder" "$recorder/bin"
    chmod 666 "$opener_log"
  fi
}

# as_user USER: sets $as_user to the command words that run what follows
# them as USER (see locked_users): setpriv to its uid as root, nothing
# otherwise.
# shellcheck disable=SC2034 # read by the cases
as_user() {
  as_user=()
  ((EUID == 0)) || return 0
  local i
  for i in "${!locked_users[@]}"; do
    if [[ ${locked_users[i]} == "$1" ]]; then
      as_user=(setpriv --reuid=$((60001 + i)) --regid=$((60001 + i)) --clear-groups)
      return 0
    fi
  done
  fail "no user $1"
}

# read_only_mount FOLDER: sets $read_only_mount to the command words that
# run what follows them with FOLDER mounted read-only over itself, as a
# lab's read-only share or medium is, in a user and a mount namespace of
# their own: no privilege is needed, and nothing outside sees the mount.
# shellcheck disable=SC2034 # read by the cases
read_only_mount() {
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  read_only_mount=(unshare --user --map-root-user --mount
    sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"' "$1")
}
