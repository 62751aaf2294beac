#!/usr/bin/env python3
"""The verdict on one run of a GoogleTest program under Wine.

  gtest_verdict.py RESULT_XML STATUS COMMAND...

RESULT_XML is the file the program was asked to write (--gtest_output=xml),
STATUS the exit status of its `wine` process, COMMAND the command line, for
the messages.  The result GoogleTest wrote decides, not the status alone:
now and then the `wine` process dies by a signal on its way out, after the
program has finished and written its result.  So:

- a run that wrote a pass (or, for --gtest_list_tests, the list) and then
  died by a signal passes, with a warning line that names its tests, also
  appended to the file $ZKNEW_WINE_NOTES when that is set;
- a run that died before writing its result, a failed test, and any other
  non-zero status fail;
- a status of 0 with no result written fails too: the program ended before
  GoogleTest could report.

Exit status 0 passed, 1 failed.
"""

import os
import signal
import sys
import xml.etree.ElementTree as ElementTree


def read_result(path):
  """(tests, failed) as the XML file tells, or None when there is none."""
  try:
    root = ElementTree.parse(path).getroot()
  except (OSError, ElementTree.ParseError):
    return None
  if root.tag != 'testsuites':
    return None
  tests = [f'{suite.get("name")}.{case.get("name")}'
           for suite in root.iter('testsuite') for case in suite.iter('testcase')]
  failed = (any(True for _ in root.iter('failure')) or
            any(True for _ in root.iter('error')) or
            int(root.get('failures', '0')) > 0 or
            int(root.get('errors', '0')) > 0)
  return tests, failed


def signal_of(status):
  if 128 < status <= 128 + 64:
    try:
      return signal.Signals(status - 128).name
    except ValueError:
      return f'signal {status - 128}'
  return None


def main():
  path, status, command = sys.argv[1], int(sys.argv[2]), ' '.join(sys.argv[3:])
  listing = '--gtest_list_tests' in sys.argv[3:]
  result = read_result(path)
  died_by = signal_of(status)

  def fail(message):
    print(f'FAIL: {message} ({command})', file=sys.stderr)
    return 1

  if result is None:
    if status == 0:
      return fail('GoogleTest wrote no result, yet the program ended with 0')
    if died_by:
      return fail(f'wine died by {died_by} before GoogleTest wrote its result')
    return status
  tests, failed = result
  if failed:
    return status or fail('GoogleTest reports a failure, yet the status is 0')
  if status == 0:
    return 0
  if not died_by:
    return fail(f'GoogleTest wrote a pass, yet the program ended with {status}')
  what = 'the test list' if listing else ('a pass for ' + ', '.join(tests))
  warning = (f'WARNING: wine died by {died_by} on its way out after '
             f'GoogleTest had written {what}; the result stands')
  print(warning, file=sys.stderr)
  notes = os.environ.get('ZKNEW_WINE_NOTES')
  if notes:
    with open(notes, 'a', encoding='utf-8') as f:
      f.write(warning + '\n')
  return 0


if __name__ == '__main__':
  sys.exit(main())
