# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034 # work, prog, recorder, opener_log: lib.sh's
# Helpers of the hostile-folder cases, on top of the native cases' library
# (fresh program folder, recording opener, runs under a time limit): a
# snapshot of the whole temporary tree with content hashes and link
# targets, the exact expected difference between two snapshots, and program
# folders built to an exact length.
#
# Sourced by cases.sh after ../native/lib.sh.

# (lib.sh brings ../tree.sh.)

# tree_snapshot: the snapshot of $work, the program folder and everything
# beside it.  expect_changes BEFORE [CHANGE...]: the exact changes below
# $work since BEFORE (../tree.sh).
tree_snapshot() { snapshot_tree "$work"; }
expect_changes() {
  local before=$1
  shift
  expect_tree_changes "$work" "$before" "$@"
}

# units TEXT: the length of TEXT in UTF-16 code units (TEXT is UTF-8).
units() {
  local bytes
  bytes=$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | wc -c) || fail "not UTF-8: $1"
  echo $((bytes / 2))
}

# sized_program_folder UNITS [FIRST]: a fresh program folder (as
# new_program_folder makes it) whose own text, with its trailing "/", is
# exactly UNITS UTF-16 units long.  It lies below $work, under the
# component FIRST when given (and under $work/base otherwise), then as many
# ASCII components of at most 200 bytes as the length needs.
sized_program_folder() {
  local wanted=$1 first=${2:-base}
  new_program_folder placeholder
  local relative=$first need
  need=$((wanted - $(units "$work/$first/")))
  # Each further component takes its name's length and one "/"; the last
  # "/" is the program folder's own.
  ((need >= 2)) || fail "a program folder of $wanted units cannot lie below $work/$first"
  while ((need > 201 + 2)); do
    relative+=/$(printf 'd%.0s' {1..200})
    need=$((need - 201))
  done
  relative+=/$(head -c $((need - 1)) /dev/zero | tr '\0' p)
  mkdir -p "$(dirname "$work/$relative")"
  mv "$work/placeholder" "$work/$relative"
  prog=$work/$relative
  prog_name=$relative
  local actual
  actual=$(units "$prog/")
  ((actual == wanted)) || fail "the program folder is $actual units long, not $wanted"
}

# assert_text FILE TEXT: FILE holds exactly the bytes of TEXT.
assert_text() {
  local expected
  expected=$(printf '%s' "$2" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  # shellcheck disable=SC2086 # one argument per byte
  assert_bytes "$1" $expected
}

# run_program EXE: one run of the executable EXE (for an executable that is
# not named zknew), under the same terms as run_zknew.
run_program() {
  local status=0 out
  out=$(mktemp -p "$recorder" out.XXXXXX) || fail "no temporary file"
  timeout 10 env PATH="$recorder/bin:$PATH" "$1" </dev/null >"$out" 2>&1 || status=$?
  [[ $status == 0 ]] || fail "$1 exited with status $status"$'\n'"$(head -c 4000 "$out")"
  [[ ! -s $out ]] || fail "$1 printed: $(cat "$out")"
}

# assert_not_opened: the opener was not started (given the time that
# assert_opened allows a start to show).
assert_not_opened() {
  sleep 0.5
  [[ ! -s $opener_log ]] || fail "the opener was started with:"$'\n'"$(cat "$opener_log")"
}
