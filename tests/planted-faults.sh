#!/usr/bin/env bash
# The guards of a suite's verdicts, under test: one case of the suite run
# with each fault that tests/lib.sh plants (ZKNEW_TEST_FAULT, see
# plant_in_case and start_job), and with a case name that no case has.
# Every one must fail the suite: a status other than 0 and 77, no PASS
# line, and the failure the fault calls for.  A failed check must say
# where it failed: a line of the suite's script.
#
#   planted-faults.sh CASE WAIT_CASE COMMAND...
#
# COMMAND runs one case of the suite, with the word {} in place of the
# case's name.  CASE is a case that runs the program in the foreground;
# WAIT_CASE one that waits for a job it started, or - where no case of the
# suite starts one.  Exit status 0 when every fault failed the suite.
set -u -o pipefail

(($# >= 3)) || { echo "usage: planted-faults.sh CASE WAIT_CASE COMMAND..." >&2; exit 2; }
plain_case=$1 wait_case=$2
shift 2
command=("$@")

# Rows: the fault, the case it is planted in, and what its failure must
# show: "status N", "a place" (its FAIL line names a line of the suite's
# script), or a text of the output.
rows=(
  "unknown-name|planted_no_such_case|no case named 'planted_no_such_case'"
  "exit-3|$plain_case|status 3"
  "exit-0|$plain_case|stopped before its end"
  "unbound|$plain_case|unbound variable"
  "error|$plain_case|and nothing checked it: false"
  "aborted|$plain_case|division by 0"
  "killed|$plain_case|status 143"
  "left-running|$plain_case|processes still used the temporary folders"
  "failing-wait|$wait_case|with status 3"
  "failed-check|$plain_case|a place"
)

# The source tree's root, from which a failure names a script's path.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

# place_unnamed OUTPUT: why the FAIL line of the failed check in OUTPUT
# does not name a line of the suite's script (one of the command's words),
# or nothing when it does.
place_unnamed() {
  local line file number word
  line=$(grep -m1 '^FAIL: .*/dev/null holds' <<<"$1") || { echo "no FAIL line of the check"; return; }
  [[ $line =~ ^FAIL:\ ([^:]+):([0-9]+):\  ]] || { echo "its FAIL line names no FILE:LINE: $line"; return; }
  file=${BASH_REMATCH[1]} number=${BASH_REMATCH[2]}
  [[ $file == /* ]] || file=$root/$file
  for word in "${command[@]}"; do
    if [[ -f $word && $(realpath "$word") == "$(realpath "$file")" ]]; then
      [[ -n $(sed -n "${number}{/^[[:space:]]*\(#.*\)\{0,1\}$/!p}" "$file") ]] ||
        echo "line $number of $file is no command: $line"
      return
    fi
  done
  echo "it names $file, not the suite's script: $line"
}

broken=0 planned=0
for row in "${rows[@]}"; do
  IFS='|' read -r fault case_name expected <<<"$row"
  if [[ $case_name == - ]]; then
    echo "$fault: not planted, no case of this suite starts a job"
    continue
  fi
  planned=$((planned + 1))
  words=("${command[@]//\{\}/$case_name}")
  plant=$fault
  [[ $fault != unknown-name ]] || plant=""
  status=0
  output=$(ZKNEW_TEST_FAULT=$plant "${words[@]}" 2>&1 </dev/null) || status=$?
  why=""
  if ((status == 0 || status == 77)); then
    why="the suite ended with status $status"
  elif grep -q '^PASS: ' <<<"$output"; then
    why="the suite printed a PASS line"
  elif [[ -n $plant ]] && ! grep -qxF "PLANTED: $fault" <<<"$output"; then
    why="the fault was never planted"
  elif [[ $expected == "status "* ]]; then
    [[ $status == "${expected#status }" ]] || why="the suite ended with status $status, not ${expected#status }"
  elif [[ $expected == "a place" ]]; then
    why=$(place_unnamed "$output")
  elif ! grep -qF -- "$expected" <<<"$output"; then
    why="its output lacks \"$expected\""
  fi
  if [[ -n $why ]]; then
    broken=$((broken + 1))
    echo "$fault in $case_name: NOT CAUGHT: $why; its output:"
    sed 's/^/    /' <<<"$output"
  else
    if [[ $expected == "status "* ]]; then
      shown=$(grep -E '^FAIL: ' <<<"$output" | tail -n1) || shown=""
    elif [[ $expected == "a place" ]]; then
      shown=$(grep -m1 '^FAIL: .*/dev/null holds' <<<"$output")
    else
      shown=$(grep -F -m1 -- "$expected" <<<"$output")
    fi
    echo "$fault in $case_name: failed as it must (status $status): $shown"
  fi
done

if ((broken != 0)); then
  echo "FAIL: $broken of $planned planted faults did not fail the suite"
  exit 1
fi
echo "PASS: all $planned planted faults failed the suite"
