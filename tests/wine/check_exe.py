#!/usr/bin/env python3
"""Checks the form of the Windows executable.

  check_exe.py ZKNEW_EXE LOGO_ICO KERNEL32_EXPORTS

zknew.exe must be a 32-bit PE for the GUI subsystem, version 4.0 of the
subsystem and of the OS, so that Windows 95, 98 and Me load it and its
platform guard can speak there.  It is linked statically and imports from
the system's DLLs only, and only functions that Windows 95 has: every
KERNEL32 import is in KERNEL32_EXPORTS (the names Windows 95's KERNEL32
exports), and the imports from every DLL are the reviewed ones below.  A
new import fails with its name, so that a change of the program, the
compiler or a library cannot bring one in unseen.  It carries exactly two
resources: the icon group LOGO with one 48x48 image in 24-bit colour, the
image of logo.ico, and the application manifest 1, exactly MANIFEST below,
which asks for the rights of whoever starts the program and for nothing
else that would change how a system loads it.  No version block, dialog,
menu or string table.
"""

import shutil
import struct
import subprocess
import sys

# KERNEL32: the program's own calls and those of the C and C++ run-times,
# exactly these; each must also be one that Windows 95 exports.
KERNEL32 = {
    # the program's own: files, dates, the counter lock, the pause, error
    # state, the platform guard, the exit
    'GetModuleFileNameW', 'GetFileAttributesW', 'CreateDirectoryW',
    'CopyFileW', 'DeleteFileW', 'SetFileAttributesW', 'WideCharToMultiByte',
    'MultiByteToWideChar', 'CreateFileW', 'GetFileType', 'SetFilePointer',
    'ReadFile', 'WriteFile', 'SetEndOfFile', 'CloseHandle',
    'GetSystemTimeAsFileTime', 'SetFileTime', 'CreateMutexW',
    'WaitForSingleObject', 'ReleaseMutex', 'Sleep', 'SetErrorMode',
    'SetLastError', 'GetLastError', 'GetVersionExA', 'ExitProcess',
    # the user's data folder, and the name of the probe that asks whether
    # the program folder takes new entries
    'GetEnvironmentVariableW', 'GetCurrentProcessId',
    # the run-times' start-up, thread support and exit
    'CreateSemaphoreW', 'ReleaseSemaphore', 'InitializeCriticalSection',
    'EnterCriticalSection', 'LeaveCriticalSection', 'DeleteCriticalSection',
    'GetCurrentThreadId', 'TlsAlloc', 'TlsFree', 'TlsGetValue', 'TlsSetValue',
    'GetModuleHandleA', 'GetModuleHandleW', 'GetProcAddress', 'LoadLibraryA',
    'LoadLibraryW', 'FreeLibrary', 'GetStartupInfoA',
    'SetUnhandledExceptionFilter', 'VirtualProtect', 'VirtualQuery',
}
# The reviewed imports of the other DLLs, by the DLL's lower-case name.
# USER32, OLE32 and SHELL32: the program's own calls, exactly these.
NAMED_CALLS = {
    'user32.dll': {'MessageBoxA', 'CharUpperBuffW'},
    'ole32.dll': {'CoInitialize', 'CoUninitialize'},
    'shell32.dll': {'ShellExecuteA'},
}
# MSVCRT: the C run-time's classic start-up, exit and fault report, and
# plain C functions, exactly these: a change of compiler or library that
# adds or drops one is reviewed here.
MSVCRT = {
    # start-up and exit
    '__getmainargs', '__initenv', '__p__acmdln', '__p__commode', '__p__fmode',
    '__set_app_type', '__setusermatherr', '_amsg_exit', '_cexit', '_initterm',
    '_onexit', 'exit', 'abort', 'signal',
    # the start-up's reports on stderr
    '_iob', 'fprintf', 'vfprintf', 'fwrite',
    # memory, texts, error number, files
    'malloc', 'calloc', 'realloc', 'free', 'memchr', 'memcmp', 'memcpy',
    'memmove', 'memset', 'strcmp', 'strlen', 'strncmp', 'wcslen', '_errno',
    '_read', '_close',
}
SYSTEM_DLLS = {'kernel32.dll', 'msvcrt.dll', *NAMED_CALLS}
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
# The manifest, byte for byte: asInvoker in the trustInfo form of the
# urn:schemas-microsoft-com:asm.v2 namespace, which Windows XP loads too.
# No compatibility section, no dpiAware, no dependency on the common
# controls: nothing that changes how an older Windows loads the program.
MANIFEST = (
    b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" '
    b'manifestVersion="1.0">\n'
    b'  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v2">\n'
    b'    <security>\n'
    b'      <requestedPrivileges>\n'
    b'        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>\n'
    b'      </requestedPrivileges>\n'
    b'    </security>\n'
    b'  </trustInfo>\n'
    b'</assembly>\n')
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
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
    (self.os_version, self.image_version,
     self.subsystem_version) = (struct.unpack_from('<HH', data, optional + at)
                                for at in (40, 44, 48))
    self.subsystem = struct.unpack_from('<H', data, optional + 68)[0]
    directories = optional + 96
    self.import_rva = struct.unpack_from('<I', data, directories + 1 * 8)[0]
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

  def text(self, rva):
    at = self.offset(rva)
    return self.data[at:self.data.index(b'\0', at)].decode('ascii')

  def imports(self):
    """[(DLL name, [function name, or '#ordinal'])] in the file's order."""
    result = []
    if self.import_rva == 0:
      return result
    at = self.offset(self.import_rva)
    while True:
      lookup, _, _, name, thunks = struct.unpack_from('<IIIII', self.data, at)
      if name == 0:
        return result
      functions = []
      entry = self.offset(lookup or thunks)
      while True:
        value = struct.unpack_from('<I', self.data, entry)[0]
        if value == 0:
          break
        if value & 0x80000000:
          functions.append(f'#{value & 0xFFFF}')
        else:
          functions.append(self.text(value + 2))  # after the hint
        entry += 4
      result.append((self.text(name), functions))
      at += 20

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


def read_exports(path):
  with open(path, encoding='ascii') as f:
    return {line.strip() for line in f
            if line.strip() and not line.startswith('#')}


def check_imports(pe, win95_kernel32):
  imports = pe.imports()
  check(imports, 'the executable imports nothing')
  seen = set()
  for dll, functions in imports:
    key = dll.lower()
    check(key not in seen, f'{dll} has two import entries')
    seen.add(key)
    if not check(key in SYSTEM_DLLS,
                 f'imports from {dll}, which is not one of the system DLLs '
                 f'{sorted(SYSTEM_DLLS)}: {", ".join(functions)}'):
      continue
    by_ordinal = [f for f in functions if f.startswith('#')]
    check(not by_ordinal, f'{dll} imports by ordinal: {", ".join(by_ordinal)}')
    names = set(functions) - set(by_ordinal)
    if key == 'kernel32.dll':
      not_win95 = sorted(names - win95_kernel32)
      check(not not_win95, f'{dll} imports {", ".join(not_win95)}: '
            "not exported by Windows 95's KERNEL32")
    allowed = {'kernel32.dll': KERNEL32, 'msvcrt.dll': MSVCRT}.get(
        key) or NAMED_CALLS[key]
    missing = allowed - names
    check(not missing, f'{dll} no longer imports {", ".join(sorted(missing))}'
          ' (drop it from the reviewed list)')
    new = sorted(names - allowed)
    check(not new, f'{dll} imports {", ".join(new)}: not among the reviewed '
          'imports')
  missing = {'kernel32.dll', 'msvcrt.dll', *NAMED_CALLS} - seen
  check(not missing, f'no imports from {", ".join(sorted(missing))}')
  return imports


def check_resources(pe, ico):
  resources = pe.resources()
  check(set(resources) == {RT_ICON, RT_GROUP_ICON, RT_MANIFEST},
        f'resource types {sorted(resources, key=str)}, expected only the '
        'icon, its group and the manifest')
  manifests = resources.get(RT_MANIFEST, {})
  shown = ''.join(f'{name}:\n{data.decode("utf-8", "replace")}'
                  for name, data in manifests.items())
  check(manifests == {1: MANIFEST},
        f'the manifests are\n{shown}expected only 1:\n{MANIFEST.decode()}')
  groups = resources.get(RT_GROUP_ICON, {})
  if not check(list(groups) == ['LOGO'],
               f'icon groups {list(groups)}, expected LOGO'):
    return
  group = groups['LOGO']
  _, _, count = struct.unpack_from('<HHH', group, 0)
  check(count == 1, f'icon group LOGO holds {count} images, expected 1')
  width, height, _, _, _, bits, _, icon_id = struct.unpack_from(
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


def main():
  exe, ico, exports = sys.argv[1:4]
  with open(exe, 'rb') as f:
    pe = Pe(f.read())

  check(pe.machine == 0x14C, f'machine {pe.machine:#x}, expected i386')
  check(pe.magic == 0x10B, f'optional header magic {pe.magic:#x}, not PE32')
  check(pe.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
        f'subsystem {pe.subsystem}, expected 2 (GUI)')
  for what, version in (('subsystem', pe.subsystem_version),
                        ('OS', pe.os_version)):
    check(version == (4, 0),
          f'{what} version {version[0]}.{version[1]}, expected 4.0')
  if shutil.which('file'):
    described = subprocess.run(['file', '-b', exe], capture_output=True,
                               text=True).stdout
    check(described.startswith('PE32 executable (GUI) Intel 80386'),
          f'file says: {described.strip()}')

  imports = check_imports(pe, read_exports(exports))
  check_resources(pe, ico)

  for failure in failures:
    print(f'FAIL: {failure}', file=sys.stderr)
  if not failures:
    print(f'{exe}: PE32 GUI, subsystem and OS version 4.0; one icon group '
          'LOGO, one 48x48 24-bit image; the manifest asInvoker; imports:')
    for dll, functions in imports:
      print(f'  {dll} ({len(functions)}): {" ".join(functions)}')
  return 1 if failures else 0


if __name__ == '__main__':
  sys.exit(main())
