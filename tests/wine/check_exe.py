#!/usr/bin/env python3
"""Checks the form of the Windows executable.

  check_exe.py ZKNEW_EXE LOGO_ICO OBJDUMP

zknew.exe must be a 32-bit PE for the GUI subsystem, linked statically (it
imports from system DLLs only), and carry exactly one resource: the icon
group LOGO with one 48x48 image in 24-bit colour, the image of logo.ico.  No
version block, manifest, dialog, menu or string table.
"""

import shutil
import struct
import subprocess
import sys

SYSTEM_DLLS = {'kernel32.dll', 'msvcrt.dll', 'user32.dll', 'shell32.dll',
               'ole32.dll'}
RT_ICON, RT_GROUP_ICON = 3, 14
failures = []


def check(condition, message):
  if not condition:
    failures.append(message)
  return condition


class Pe:
  """The parts of a PE file this check reads."""

  def __init__(self, data):
    self.data = data
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    if data[pe:pe + 4] != b'PE\0\0':
      raise ValueError('no PE signature')
    self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from(
        '<HHIIIHH', data, pe + 4)
    optional = pe + 24
    self.magic = struct.unpack_from('<H', data, optional)[0]
    self.subsystem = struct.unpack_from('<H', data, optional + 68)[0]
    directories = optional + 96
    self.resource_rva = struct.unpack_from('<I', data, directories + 2 * 8)[0]
    self.sections = []
    table = optional + optional_size
    for i in range(sections):
      name, vsize, rva, raw_size, raw_offset = struct.unpack_from(
          '<8sIIII', data, table + 40 * i)
      self.sections.append((rva, max(vsize, raw_size), raw_offset))

  def offset(self, rva):
    for start, size, raw in self.sections:
      if start <= rva < start + size:
        return raw + rva - start
    raise ValueError(f'address {rva:#x} lies in no section')

  def resources(self):
    """{type: {name or id: bytes}}, first language of each."""
    if self.resource_rva == 0:
      return {}
    base = self.offset(self.resource_rva)

    def entries(directory):
      named, ids = struct.unpack_from('<HH', self.data, base + directory + 12)
      for i in range(named + ids):
        key, value = struct.unpack_from('<II', self.data,
                                        base + directory + 16 + 8 * i)
        if key & 0x80000000:
          at = base + (key & 0x7FFFFFFF)
          length = struct.unpack_from('<H', self.data, at)[0]
          key = self.data[at + 2:at + 2 + 2 * length].decode('utf-16-le')
        yield key, value

    result = {}
    for kind, kind_dir in entries(0):
      result[kind] = {}
      for name, name_dir in entries(kind_dir & 0x7FFFFFFF):
        languages = list(entries(name_dir & 0x7FFFFFFF))
        check(len(languages) == 1,
              f'resource {kind}/{name} has {len(languages)} languages')
        leaf = languages[0][1]
        rva, size = struct.unpack_from('<II', self.data, base + leaf)
        at = self.offset(rva)
        result[kind][name] = self.data[at:at + size]
    return result


def main():
  exe, ico, objdump = sys.argv[1:4]
  with open(exe, 'rb') as f:
    pe = Pe(f.read())

  check(pe.machine == 0x14C, f'machine {pe.machine:#x}, expected i386')
  check(pe.magic == 0x10B, f'optional header magic {pe.magic:#x}, not PE32')
  check(pe.subsystem == 2, f'subsystem {pe.subsystem}, expected 2 (GUI)')
  if shutil.which('file'):
    described = subprocess.run(['file', '-b', exe], capture_output=True,
                               text=True).stdout
    check(described.startswith('PE32 executable (GUI) Intel 80386'),
          f'file says: {described.strip()}')

  dump = subprocess.run([objdump, '-p', exe], capture_output=True, text=True,
                        check=True).stdout
  dlls = [line.split(':', 1)[1].strip() for line in dump.splitlines()
          if line.strip().startswith('DLL Name:')]
  check(dlls, 'objdump lists no imported DLL')
  foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS]
  check(not foreign, f'imports from DLLs that are not the system\'s: {foreign}')

  resources = pe.resources()
  check(set(resources) == {RT_ICON, RT_GROUP_ICON},
        f'resource types {sorted(resources, key=str)}, expected only the '
        'icon and its group')
  groups = resources.get(RT_GROUP_ICON, {})
  if check(list(groups) == ['LOGO'],
           f'icon groups {list(groups)}, expected LOGO'):
    group = groups['LOGO']
    reserved, kind, count = struct.unpack_from('<HHH', group, 0)
    check(count == 1, f'icon group LOGO holds {count} images, expected 1')
    width, height, _, _, planes, bits, size, icon_id = struct.unpack_from(
        '<BBBBHHIH', group, 6)
    check((width, height, bits) == (48, 48, 24),
          f'LOGO image is {width}x{height}, {bits} bits, expected 48x48, 24')
    icons = resources.get(RT_ICON, {})
    check(list(icons) == [icon_id], f'icon images {list(icons)}')
    with open(ico, 'rb') as f:
      ico_data = f.read()
    offset = struct.unpack_from('<I', ico_data, 18)[0]
    check(icons.get(icon_id) == ico_data[offset:],
          'the icon image differs from logo.ico')

  for failure in failures:
    print(f'FAIL: {failure}', file=sys.stderr)
  if not failures:
    print(f'{exe}: PE32 GUI, imports {", ".join(dlls)}; one icon group LOGO, '
          'one 48x48 24-bit image')
  return 1 if failures else 0


if __name__ == '__main__':
  sys.exit(main())
