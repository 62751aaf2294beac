#!/usr/bin/env python3
"""Runs the suites of `make test` and sums up what they showed.

  summary.py run LOGS SUITE COMMAND...
      Runs COMMAND (the suite's make target) with all of its output in
      LOGS/SUITE.log, and its status and time in LOGS/SUITE.json, the time
      in whole seconds as the end line and the summary both show it.
      Prints one line as the suite starts and its result when it ends.
      Exit status 0: the verdict is for `report`.

  summary.py report LOGS SUITE... [--wine-notes SUITE=FILE] [--title TARGET]
      The summary of the suites that ran: each one's passed, failed and
      skipped counts, each skipped test with the reason it printed, each
      fuzz target's run count, and the suite's time; for a failure, the
      failed tests' names and the last lines of each one's output; last,
      the verdict of TARGET ("make test" unless given).  Exit status 1
      when any suite failed.

A suite's results come from what it left beside its log: the JUnit file
LOGS/SUITE.xml that ctest writes (--output-junit), and the lines of fuzz
targets in its log ("NAME_fuzz: ...", as fuzz/prefix-lines writes them,
with libFuzzer's "Done N runs in S second(s)").  A suite fails when its
command failed, when it showed no result at all, when its ctest ran no
test, or when any of its tests or targets failed.  A test that skipped
itself counts as skipped, never as passed; one that could not run (its
executable missing, a fixture it needs failed) counts as failed.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

# The lines of output shown for each failure.
TAIL_LINES = 12

FUZZ_LINE = re.compile(r'^([A-Za-z0-9_]+_fuzz): ?(.*)$')
FUZZ_DONE = re.compile(r'^Done (\d+) runs in (\d+) second')


@dataclass
class Test:
  name: str
  output: list  # its lines
  detail: str = ''  # ctest's message for a failure, or a skip's reason


@dataclass
class Suite:
  name: str
  status: int = 0
  seconds: float = 0.0
  passed: list = field(default_factory=list)
  failed: list = field(default_factory=list)
  skipped: list = field(default_factory=list)
  fuzz_runs: list = field(default_factory=list)  # (target, runs, seconds)
  problems: list = field(default_factory=list)  # why it failed besides its tests
  log_tail: list = field(default_factory=list)

  @property
  def ok(self):
    return not self.problems and not self.failed


def paths(logs, suite):
  return {kind: os.path.join(logs, f'{suite}.{kind}') for kind in ('log', 'xml', 'json')}


def last_lines(lines, count=TAIL_LINES):
  lines = [line for line in lines if line.strip()]
  return lines[-count:]


def read_junit(path, suite):
  try:
    root = ElementTree.parse(path).getroot()
  except (ElementTree.ParseError, OSError) as error:
    suite.problems.append(f'its JUnit file {path} cannot be read: {error}')
    return 0
  count = 0
  for case in root.iter('testcase'):
    count += 1
    name = case.get('name', '?')
    output = (case.findtext('system-out') or '').splitlines()
    status = case.get('status')
    if status == 'run':
      suite.passed.append(Test(name, output))
    elif status == 'notrun' and skipped_by_itself(case):
      reason = last_lines(output, 1)
      suite.skipped.append(Test(name, output, reason[0] if reason else 'no reason printed'))
    elif status == 'disabled':
      suite.skipped.append(Test(name, output, 'disabled'))
    else:
      # A failure, or a test that could not run: its executable missing, a
      # fixture it needs failed.
      element = case.find('failure')
      if element is None:
        element = case.find('skipped')
      message = element.get('message', '') if element is not None else ''
      if not message and status != 'fail':
        message = f'status {status}'
      suite.failed.append(Test(name, output, message))
  if count == 0:
    suite.problems.append('its ctest ran no test')
  return count


def skipped_by_itself(case):
  """Whether ctest did not count the test because the test said it skips:
  its SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION."""
  skipped = case.find('skipped')
  return skipped is not None and skipped.get('message', '').startswith('SKIP_')


def read_fuzz_lines(log_lines, suite):
  targets = {}
  for line in log_lines:
    match = FUZZ_LINE.match(line)
    if match:
      targets.setdefault(match.group(1), []).append(match.group(2))
  for target, lines in sorted(targets.items()):
    done = [FUZZ_DONE.match(line) for line in lines]
    done = [match for match in done if match]
    if done:
      suite.passed.append(Test(target, lines))
      suite.fuzz_runs.append((target, int(done[-1].group(1)), int(done[-1].group(2))))
    else:
      suite.failed.append(Test(target, lines, 'it never said "Done N runs"'))


def load(logs, name):
  suite = Suite(name)
  files = paths(logs, name)
  try:
    with open(files['json'], encoding='utf-8') as f:
      record = json.load(f)
    suite.status, suite.seconds = record['status'], record['seconds']
  except (OSError, ValueError, KeyError):
    suite.problems.append('it did not run')
    return suite
  try:
    with open(files['log'], encoding='utf-8', errors='replace') as f:
      log_lines = f.read().splitlines()
  except OSError:
    log_lines = []
  suite.log_tail = last_lines(log_lines)
  junit_cases = read_junit(files['xml'], suite) if os.path.exists(files['xml']) else None
  read_fuzz_lines(log_lines, suite)
  if suite.status != 0:
    suite.problems.insert(0, f'its command ended with status {suite.status}')
  if junit_cases is None and not (suite.passed or suite.failed or suite.skipped):
    suite.problems.append('its log shows no result at all')
  return suite


def shown_time(suite):
  """The suite's time as its end line and the summary both show it."""
  return f'{suite.seconds} s'


def counts(suite):
  return (f'{len(suite.passed)} passed, {len(suite.failed)} failed, '
          f'{len(suite.skipped)} skipped')


def verdict(suite):
  return 'passed' if suite.ok else 'FAILED'


def run(logs, name, command):
  os.makedirs(logs, exist_ok=True)
  files = paths(logs, name)
  for path in files.values():
    if os.path.exists(path):
      os.remove(path)
  print(f'{name}: started, its output in {files["log"]}', flush=True)
  start = time.monotonic()
  with open(files['log'], 'wb') as log:
    status = subprocess.call(command, stdin=subprocess.DEVNULL, stdout=log,
                             stderr=subprocess.STDOUT)
  # Rounded once, here: the end line and the summary show what is stored.
  seconds = round(time.monotonic() - start)
  with open(files['json'], 'w', encoding='utf-8') as f:
    json.dump({'status': status, 'seconds': seconds}, f)
  suite = load(logs, name)
  print(f'{name}: {verdict(suite)} ({counts(suite)}) in {shown_time(suite)}', flush=True)
  return 0


def report(logs, names, wine_notes, title='make test'):
  suites = [load(logs, name) for name in names]
  width = max(len(name) for name in names + ['suite'])
  out = [f'Summary (each suite\'s whole output is in {logs}/SUITE.log):',
         f'  {"suite":<{width}}  verdict  passed  failed  skipped    time']
  indent = ' ' * (width + 4)
  for suite in suites:
    out.append(f'  {suite.name:<{width}}  {verdict(suite):<7}  {len(suite.passed):>6}  '
               f'{len(suite.failed):>6}  {len(suite.skipped):>7}  {shown_time(suite):>6}')
    for target, runs, seconds in suite.fuzz_runs:
      out.append(f'{indent}{target}: {runs} runs in {seconds} s')
    for test in suite.skipped:
      out.append(f'{indent}skipped {test.name}: {test.detail}')
    if suite.name in wine_notes:
      out.extend(notes_lines(wine_notes[suite.name], indent))
    for problem in suite.problems:
      out.append(f'{indent}FAILED: {problem}')
    for test in suite.failed:
      out.append(f'{indent}FAILED {test.name}' + (f' ({test.detail})' if test.detail else '') +
                 ', its last lines:')
      out.extend(f'{indent}  | {line}' for line in last_lines(test.output))
    if suite.problems and not suite.failed and suite.log_tail:
      out.append(f'{indent}the last lines of its log:')
      out.extend(f'{indent}  | {line}' for line in suite.log_tail)
  failed = [suite.name for suite in suites if not suite.ok]
  if failed:
    out.append(f'{title}: FAILED ({len(failed)} of {len(suites)} suites: {", ".join(failed)})')
  else:
    out.append(f'{title}: passed (all {len(suites)} suites)')
  print('\n'.join(out))
  return 1 if failed else 0


def notes_lines(path, indent):
  """What the Wine suite tolerated: crashes of Wine at exit after a test
  wrote its result, and cases run once more after one."""
  try:
    with open(path, encoding='utf-8', errors='replace') as f:
      notes = [line.rstrip() for line in f if line.strip()]
  except OSError:
    notes = []
  if not notes:
    return [f'{indent}Wine: no crash at exit tolerated, no case run again']
  return ([f'{indent}Wine: {len(notes)} crash(es) at exit tolerated or case(s) run again '
           f'({path}):'] + [f'{indent}  {note}' for note in notes])


def wine_notes_argument(text):
  suite, separator, path = text.partition('=')
  if not separator or not suite or not path:
    raise argparse.ArgumentTypeError(f'{text!r} is not SUITE=FILE')
  return suite, path


def main(argv):
  parser = argparse.ArgumentParser(prog='summary.py', description=__doc__,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)
  commands = parser.add_subparsers(dest='command', required=True)
  run_command = commands.add_parser(
      'run', help='run one suite, its output in LOGS/SUITE.log, its status and time beside it')
  run_command.add_argument('logs', metavar='LOGS')
  run_command.add_argument('suite', metavar='SUITE')
  run_command.add_argument('suite_command', metavar='COMMAND', nargs=argparse.REMAINDER,
                           help='the suite\'s command and its arguments')
  report_command = commands.add_parser('report', help='the summary of the suites that ran')
  report_command.add_argument('logs', metavar='LOGS')
  report_command.add_argument('suites', metavar='SUITE', nargs='+')
  report_command.add_argument('--wine-notes', metavar='SUITE=FILE', type=wine_notes_argument,
                              action='append', default=[],
                              help='what the Wine suite SUITE tolerated, noted in FILE')
  report_command.add_argument('--title', metavar='TARGET', default='make test',
                              help='the make target the suites ran for, named in the last line')
  arguments = parser.parse_args(argv)
  if arguments.command == 'run':
    if not arguments.suite_command:
      run_command.error('the suite needs a COMMAND')
    return run(arguments.logs, arguments.suite, arguments.suite_command)
  return report(arguments.logs, arguments.suites, dict(arguments.wine_notes),
                arguments.title)


if __name__ == '__main__':
  sys.exit(main(sys.argv[1:]))
