#!/bin/bash
# The system call sweep's own guards, each shown on a planted fault.
#
#   harness.sh PYTHON ZKNEW TEMPLATE [--sanitized]
#
# One sweep runs with every fault that ZKNEW_SWEEP_PLANT can plant, each on
# a case of its own (sweep.py lists them): it must fail, name each planted
# case broken for its own reason, and count exactly those cases as not
# having reached their verdict.  Two more run under tracers that do not
# work here: each must fail, not skip.  The whole is one case, which earns
# its verdict as every suite's case does (run_case).
set -u -o pipefail

# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

(($# >= 3)) || fail "usage: harness.sh PYTHON ZKNEW TEMPLATE [--sanitized]"
python=$1
shift
sweep=("$python" "$(dirname "${BASH_SOURCE[0]}")/sweep.py" "$@")
declare work
temporary_folder work

# expect_failed_sweep WHAT STATUS OUTPUT: the sweep under WHAT ended with a
# status other than 0 and 77 (a skip).
expect_failed_sweep() {
  (($2 != 0 && $2 != 77)) || fail "$1: the sweep ended with status $2:"$'\n'"$3"
}

# expect_tracer_failure WHAT MESSAGE: with the shell script on standard
# input as strace first on PATH, the sweep fails, and its FAIL line holds
# MESSAGE.
expect_tracer_failure() {
  local folder output status=0
  folder=$(mktemp -d "$work/tracer.XXXXXX") || fail "no temporary folder"
  { echo '#!/bin/sh' && cat; } >"$folder/strace"
  chmod 755 "$folder/strace"
  output=$(PATH="$folder:$PATH" "${sweep[@]}" 2>&1) || status=$?
  expect_failed_sweep "a tracer that $1" $status "$output"
  grep -q "^FAIL: .*$2" <<<"$output" ||
    fail "a tracer that $1: the sweep failed otherwise than with \"$2\":"$'\n'"$output"
}

case_sweep_guards() {
  local output status=0 plant reason summary
  output=$(ZKNEW_SWEEP_PLANT="unknown exit3 wait kill lost" "${sweep[@]}" 2>&1) || status=$?
  expect_failed_sweep "planted faults" $status "$output"
  # Each planted fault and the reason its case must be given, one a line.
  while IFS='|' read -r plant reason; do
    grep -qxF "    job: $reason" <<<"$output" ||
      fail "planted $plant: no case broken with \"job: $reason\":"$'\n'"$output"
  done <<'REASONS'
unknown|exit status 1; no verdict (KeyError: 'unknown')
exit3|exit status 3
wait|exit status 1; no verdict (ChildProcessError: [Errno 10] No child processes)
kill|killed by signal 9; no verdict
lost|no exit status (the wait for it failed: No child processes)
REASONS
  grep -q "^unknown " <<<"$output" || fail "the planted case of an unknown layout is not named:"$'\n'"$output"
  summary=$(tail -n 1 <<<"$output")
  [[ $summary =~ ^([0-9]+)\ cases\ planned,\ ([0-9]+)\ reached\ their\ verdict ]] ||
    fail "no count of the cases planned and reached: $summary"
  ((BASH_REMATCH[1] - BASH_REMATCH[2] == 5)) ||
    fail "5 planted cases reach no verdict, the summary says otherwise: $summary"

  expect_tracer_failure "runs the program but records nothing" "recorded none of its calls" <<'TRACER'
while [ $# -gt 0 ]; do
  case $1 in
    -o | -e | -s) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
exec "$@"
TRACER
  expect_tracer_failure "may not trace, as where ptrace is not permitted" "strace cannot trace here" <<'TRACER'
echo "strace: test_ptrace_get_syscall_info: PTRACE_TRACEME: Operation not permitted" >&2
exit 1
TRACER
}

run_case sweep_guards
