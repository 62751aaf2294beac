#!/usr/bin/env python3
"""The summary of `make test` (summary.py) on suites of real ctest runs
and fuzz-target output: a skip counts as a skip and shows its reason, a
failure names its test with its last lines, and a suite that ran no test,
showed no result or did not run at all fails.

  summary_test.py CMAKE CTEST
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = os.path.join(HERE, 'summary.py')

# Test name and shell command, for the throwaway ctest projects.
TESTS = {
    'passes': 'echo fine',
    'skips': 'echo looking; echo "SKIP: no tracer here" >&2; exit 77',
    'fails': 'for i in 1 2 3; do echo "step $i"; done; echo "FAIL: the count went back" >&2; exit 1',
    'cannot_start': None,
}

failures = []


def check(condition, what, output):
  if not condition:
    failures.append(f'{what}\n--- the output:\n{output}---')


def ctest_project(cmake, root, names):
  """A configured project in root/NAME whose ctest runs the tests names."""
  source = os.path.join(root, 'source-' + '-'.join(names or ['none']))
  os.makedirs(source)
  with open(os.path.join(source, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
    f.write('cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\nenable_testing()\n')
    for name in names:
      command = f'sh -c [=[{TESTS[name]}]=]' if TESTS[name] else root + '/no-such-program'
      f.write(f'add_test(NAME {name} COMMAND {command})\n')
      f.write(f'set_tests_properties({name} PROPERTIES SKIP_RETURN_CODE 77)\n')
  build = source + '/build'
  subprocess.run([cmake, '-S', source, '-B', build], check=True, stdout=subprocess.DEVNULL)
  return build


def run_suite(logs, name, command):
  result = subprocess.run([sys.executable, SUMMARY, 'run', logs, name] + command,
                          capture_output=True, text=True)
  return result.returncode, result.stdout + result.stderr


def report(logs, names, *extra):
  result = subprocess.run([sys.executable, SUMMARY, 'report', logs] + names + list(extra),
                          capture_output=True, text=True)
  return result.returncode, result.stdout + result.stderr


def row(output, suite):
  """The verdict, passed, failed and skipped counts in the summary's line of
  the suite."""
  for line in output.splitlines():
    words = line.split()
    if words and words[0] == suite and len(words) >= 5:
      return words[1:5]
  return None


def fuzz_command(*lines, status=0, before=''):
  script = before + '; ' if before else ''
  script += ''.join(f'echo {line!r}; ' for line in lines) + f'exit {status}'
  return ['sh', '-c', script]


def main(cmake, ctest):
  with tempfile.TemporaryDirectory() as root:
    logs = os.path.join(root, 'logs')

    def ctest_suite(name, tests):
      build = ctest_project(cmake, root, tests)
      return run_suite(logs, name, [ctest, '--test-dir', build,
                                    '--output-junit', os.path.join(logs, name + '.xml')])

    # A green run: a pass, a skip with its reason, and two fuzz targets.
    status, output = ctest_suite('unit', ['passes', 'skips'])
    check(status == 0, 'run gave a status', output)
    check('unit: started' in output and 'unit: passed (1 passed, 0 failed, 1 skipped)' in output,
          'the start and end lines of a green suite', output)
    run_suite(logs, 'fuzz', fuzz_command(
        '[ 50%] Built target a_fuzz', 'a_fuzz: #2 INITED cov: 3', 'b_fuzz: #4 NEW cov: 4',
        'a_fuzz: Done 2352731 runs in 61 second(s)', 'b_fuzz: Done 77 runs in 60 second(s)'))
    notes = os.path.join(root, 'notes')
    with open(notes, 'w', encoding='utf-8') as f:
      f.write('WARNING: wine died by SIGSEGV on its way out after a pass for T.x\n')
    status, output = report(logs, ['fuzz', 'unit'], '--wine-notes', f'unit={notes}')
    check(status == 0, 'a green report failed', output)
    check('skipped skips: SKIP: no tracer here' in output, 'the skip and its reason', output)
    check('a_fuzz: 2352731 runs in 61 s' in output and 'b_fuzz: 77 runs in 60 s' in output,
          'the fuzz targets\' run counts', output)
    check(row(output, 'fuzz') == ['passed', '2', '0', '0'], 'the fuzz suite\'s counts', output)
    check(row(output, 'unit') == ['passed', '1', '0', '1'], 'a skip counted as a pass', output)
    check('WARNING: wine died' in output, 'the Wine notes', output)
    check(output.rstrip().endswith('make test: passed (all 2 suites)'), 'the verdict', output)

    # A suite's time is rounded once: its end line and its row in the
    # summary show the same whole seconds, also for a time just short of
    # a half second past a whole one.
    status, output = run_suite(logs, 'timed', fuzz_command('a_fuzz: Done 1 runs in 1 second(s)',
                                                           before='sleep 1.45'))
    ended = re.search(r'^timed: passed \(.*\) in (\d+) s$', output, re.MULTILINE)
    check(ended is not None, 'the end line of a timed suite', output)
    status, summary = report(logs, ['timed'])
    shown = [line.split()[5] for line in summary.splitlines() if line.split()[:1] == ['timed']]
    check(ended is not None and shown == [ended.group(1)],
          'the end line and the summary show the suite\'s time alike', output + summary)

    # A failed test: its name, ctest's word and its last lines; every
    # other suite still counts.
    status, output = ctest_suite('broken', ['passes', 'fails', 'cannot_start'])
    check('broken: FAILED (1 passed, 2 failed, 0 skipped)' in output,
          'the end line of a failure, a test that could not start among the failed', output)
    status, output = report(logs, ['unit', 'broken'])
    check(status == 1, 'a failed test gave status 0', output)
    check('FAILED fails' in output and '| step 3' in output and
          '| FAIL: the count went back' in output, 'the failed test and its last lines', output)
    check('FAILED cannot_start (Unable to find executable)' in output,
          'the test that could not start', output)
    check('make test: FAILED (1 of 2 suites: broken)' in output, 'the verdict of a failure', output)
    status, output = report(logs, ['unit'], '--title', 'make test-root')
    check(output.rstrip().endswith('make test-root: passed (all 1 suites)'),
          'the verdict under the name of another target', output)

    # A ctest that ran no test, a suite with no result at all, a crashed
    # fuzz target, and a suite that never ran: each fails.
    ctest_suite('empty', [])
    run_suite(logs, 'silent', ['true'])
    run_suite(logs, 'crash', fuzz_command('a_fuzz: #2 INITED', 'a_fuzz: ==1==ERROR: deadly signal',
                                          status=1))
    for name, words in [('empty', 'its ctest ran no test'),
                        ('silent', 'its log shows no result at all'),
                        ('crash', 'FAILED a_fuzz'),
                        ('never', 'it did not run')]:
      status, output = report(logs, [name])
      check(status == 1 and words in output, f'the suite {name} did not fail with "{words}"',
            output)
    status, output = report(logs, ['crash'])
    check('| ==1==ERROR: deadly signal' in output and 'status 1' in output,
          'the crashed target\'s last lines and status', output)

  if failures:
    print('FAIL: ' + '\nFAIL: '.join(failures))
    return 1
  print('PASS: the summary counts, names and fails as it should')
  return 0


if __name__ == '__main__':
  sys.exit(main(*sys.argv[1:3]))
