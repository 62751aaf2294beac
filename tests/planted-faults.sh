#!/usr/bin/env bash
# The guards of a suite's verdicts, under test: one case of the suite run
# with each fault that tests/lib.sh plants (ZKNEW_TEST_FAULT, see
# plant_in_case and start_job), and with a case name that no case has.
# Every one must fail the suite: a status other than 0 and 77, no PASS
# line, and the failure the fault calls for.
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
# show: "status N", or a text of the output.
rows=(
  "unknown-name|planted_no_such_case|FAIL: no case named 'planted_no_such_case'"
  "exit-3|$plain_case|status 3"
  "exit-0|$plain_case|stopped before its end"
  "unbound|$plain_case|unbound variable"
  "error|$plain_case|and nothing checked it: false"
  "aborted|$plain_case|division by 0"
  "killed|$plain_case|status 143"
  "left-running|$plain_case|processes still used the temporary folders"
  "failing-wait|$wait_case|with status 3"
)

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
