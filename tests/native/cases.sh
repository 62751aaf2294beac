#!/bin/bash
# End-to-end cases of the native zknew, one per function.
#
#   cases.sh CASE ZKNEW TEMPLATE
#
# runs the function case_CASE against the zknew binary ZKNEW and the
# template file TEMPLATE, each in a fresh temporary program folder.

zknew=$(realpath "$2")
template=$(realpath "$3")
# shellcheck source=tests/native/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# A bare program folder: the scratch folder and the counter file appear,
# the new file is the template, and the opener gets its full path.
case_first_run() {
  new_program_folder
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp1.bas" \
    "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp1.bas"
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# The stored count is advanced and rewritten in its exact form; a second
# line does not survive the rewrite.
case_counter_advances() {
  new_program_folder
  mkdir "$prog/tempfiles"
  printf ' 41\r\nsecond line\r\n' >"$prog/files/counter.txt"
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp42.bas" \
    "~$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# A file that already has the new file's name holds what the user wrote
# there: it is kept as it is and opened, and the counter goes on.
case_existing_file_kept() {
  new_program_folder
  mkdir "$prog/tempfiles"
  printf ' 41\r\n' >"$prog/files/counter.txt"
  printf '10 PRINT "MINE"\r\n' >"$prog/tempfiles/zknewapp42.bas"
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  expect_changes "$work" "$before" "~$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_bytes "$prog/tempfiles/zknewapp42.bas" 31 30 20 50 52 49 4e 54 20 22 4d 49 4e 45 22 0d 0a
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# Without a template the counter still advances and the opener is still
# asked, for a file that does not exist.
case_missing_template() {
  new_program_folder
  rm "$prog/files/zktinytemplate.bas"
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  [[ -z $(ls -A "$prog/tempfiles") ]] || fail "a new file appeared without a template"
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# A plain file where the scratch folder belongs stays as it is; the counter
# advances and the opener is asked all the same.
case_tempfiles_is_a_file() {
  new_program_folder
  printf 'not a folder\n' >"$prog/tempfiles"
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  expect_changes "$work" "$before" "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# Without "files" nothing can be counted or copied: every run is number 1
# and only the scratch folder is made.
case_no_files_folder() {
  new_program_folder
  rm -r "$prog/files"
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  run_zknew
  expect_changes "$work" "$before" "+$prog_name/tempfiles"
  [[ -z $(ls -A "$prog/tempfiles") ]] || fail "a new file appeared without a template"
  expect_opened "$prog/tempfiles/zknewapp1.bas" "$prog/tempfiles/zknewapp1.bas"
}

# A counter file held by another process cannot be read, and is not
# rewritten: the run is number 1, the counter file stays as it was, and the
# user's zknewapp1.bas from long ago is kept and opened.
case_counter_held() {
  new_program_folder
  mkdir "$prog/tempfiles"
  local counter=$prog/files/counter.txt
  printf ' 41\r\n' >"$counter"
  printf '10 REM MY FIRST\r\n' >"$prog/tempfiles/zknewapp1.bas"
  flock -o "$counter" sleep 5 &
  local holder=$!
  wait_for '! flock -n "$counter" true' 5 || fail "the counter file could not be held"
  local before
  before=$(tree_snapshot "$work")
  run_zknew
  expect_changes "$work" "$before"
  expect_bytes "$counter" 20 34 31 0d 0a
  expect_opened "$prog/tempfiles/zknewapp1.bas"
  wait "$holder"
}

# A counter file that cannot be written is read but stays as it was: every
# run gets the same number.  The first run makes that new file; the user
# writes in it, and the second run keeps the edit and opens it again.  Root
# writes through a read-only mode, so root runs zknew as an unprivileged
# user, or else makes the file immutable.
case_counter_read_only() {
  new_program_folder
  mkdir "$prog/tempfiles"
  local counter=$prog/files/counter.txt
  printf ' 41\r\n' >"$counter"
  chmod 444 "$counter"
  local prefix=()
  if ((EUID == 0)); then
    local group
    group=$(id -g nobody 2>/dev/null)
    prefix=(setpriv --reuid=nobody --regid="${group:-65534}" --clear-groups)
    chmod 755 "$work" "$recorder"
    chmod 666 "$opener_log"
    chown -R nobody "$prog"
    if ! "${prefix[@]}" test -x "$prog/zknew" 2>/dev/null; then
      chown -R root "$prog"
      prefix=()
      if chattr +i "$counter" 2>/dev/null; then
        cleanup_immutable+=("$counter")
      else
        skip "neither an unprivileged user nor an immutable file is available"
      fi
    fi
  fi
  local before
  before=$(tree_snapshot "$work")
  run_zknew "${prefix[@]}"
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  printf '20 PRINT "EDITED"\r\n' >>"$prog/tempfiles/zknewapp42.bas"
  local edited
  edited=$(hex <"$prog/tempfiles/zknewapp42.bas")
  run_zknew "${prefix[@]}"
  expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp42.bas"
  expect_bytes "$counter" 20 34 31 0d 0a
  expect_bytes "$prog/tempfiles/zknewapp42.bas" "$edited"
  expect_opened "$prog/tempfiles/zknewapp42.bas" "$prog/tempfiles/zknewapp42.bas"
}

# A file-size limit (a full quota, say) refuses every write: the count
# stays whole, no part of the template is left as a new file, and the next
# run without the limit goes on from the stored count.
case_file_size_limit() {
  new_program_folder
  mkdir "$prog/tempfiles"
  printf ' 41\r\n' >"$prog/files/counter.txt"
  local before
  before=$(tree_snapshot "$work")
  # SIGXFSZ ignored: each write beyond the limit fails with EFBIG instead.
  # A soft limit, which the recording opener lifts for itself.
  # shellcheck disable=SC2016
  run_zknew bash -c 'trap "" XFSZ; ulimit -S -f 0; exec "$@"' limited
  expect_changes "$work" "$before"
  expect_bytes "$prog/files/counter.txt" 20 34 31 0d 0a
  run_zknew
  expect_changes "$work" "$before" "~$prog_name/files/counter.txt" \
    "+$prog_name/tempfiles/zknewapp42.bas"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  expect_opened "$prog/tempfiles/zknewapp42.bas" "$prog/tempfiles/zknewapp42.bas"
}

# A first line larger than the memory the process may have is read like
# any other, a piece at a time: its count goes on.
case_first_line_beyond_memory() {
  # A sanitizer's shadow memory does not fit under the limit.
  local libraries
  libraries=$(ldd "$zknew" 2>/dev/null)
  if grep -q -E 'lib(a|ub|t)san' <<<"$libraries"; then
    skip "a sanitizer build cannot run under an address-space limit"
  fi
  new_program_folder
  mkdir "$prog/tempfiles"
  # "41" and 300 MB of NUL bytes, all of them one line, on no disk space.
  printf '41' >"$prog/files/counter.txt"
  truncate -s 300M "$prog/files/counter.txt"
  local before
  before=$(tree_snapshot "$work")
  # Two million pieces of 128 bytes take a debug build some seconds.
  run_seconds=60
  run_zknew prlimit --as=$((250 * 1024 * 1024))
  expect_changes "$work" "$before" "~$prog_name/files/counter.txt" \
    "+$prog_name/tempfiles/zknewapp42.bas"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# A counter file that is not a file (a folder, a FIFO with nobody at the
# other end) neither blocks the run nor is written to: the run is number 1.
case_counter_not_a_file() {
  local kind
  for kind in folder fifo; do
    new_program_folder
    mkdir "$prog/tempfiles"
    if [[ $kind == folder ]]; then
      mkdir "$prog/files/counter.txt"
    else
      mkfifo "$prog/files/counter.txt"
    fi
    local before
    before=$(tree_snapshot "$work")
    run_zknew
    expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp1.bas"
    expect_template_copy "$prog/tempfiles/zknewapp1.bas"
    expect_opened "$prog/tempfiles/zknewapp1.bas"
  done
}

# Program folders whose names hold a space, non-ASCII characters, or bytes
# that are not UTF-8 work like any other, and the opener gets the path as
# one argument, byte for byte.
case_unusual_folder_names() {
  local name
  for name in "new programs" "Ünïcødé ✓ 程序" $'raw\xff\xfe bytes'; do
    new_program_folder "$name"
    printf ' 6\r\n' >"$prog/files/counter.txt"
    local before
    before=$(tree_snapshot "$work")
    run_zknew
    expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp7.bas" \
      "~$prog_name/files/counter.txt"
    expect_bytes "$prog/files/counter.txt" 20 37 0d 0a
    expect_template_copy "$prog/tempfiles/zknewapp7.bas"
    expect_opened "$prog/tempfiles/zknewapp7.bas"
  done
}

# Runs at the same time each get their own number: none is lost or given
# twice, and the counter ends at the number of runs.
case_concurrent_runs() {
  new_program_folder
  local runs=32 pids=() i pid
  for ((i = 0; i < runs; i++)); do
    run_zknew &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "a concurrent run failed"
  done
  expect_bytes "$prog/files/counter.txt" 20 33 32 0d 0a
  local expected=()
  for ((i = 1; i <= runs; i++)); do
    expect_template_copy "$prog/tempfiles/zknewapp$i.bas"
    expected+=("$prog/tempfiles/zknewapp$i.bas")
  done
  (($(ls -A "$prog/tempfiles" | wc -l) == runs)) || fail "not $runs files in tempfiles"
  expect_opened -u "${expected[@]}"
}

declare -F "case_$1" >/dev/null || fail "no case named $1"
"case_$1"
