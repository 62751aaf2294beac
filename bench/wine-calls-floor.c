/* The same-calls floor for zknew.exe under Wine: a GUI program that makes
 * the Win32 calls of one run of zknew.exe, in the same order, on the same
 * files of its own program folder, and nothing else: the platform query,
 * the COM apartment, the module path, the question whether the folder
 * carries the installed-for-everyone mark, the check that the folder takes
 * new files, the scratch folder, the counter update under its named mutex,
 * the template's copy with its attributes and date put right (or what a
 * copy that ran out of room made removed), the name's round trip through
 * the ANSI code page, and the open request.  Each call
 * the run guards is made as the guard makes it, between its error-mode and
 * last-error calls.  No text rules, no error handling beyond not crashing:
 * what zknew.exe costs beyond this floor is its own code, not Wine's cost
 * of the calls a run must make.
 *
 * The run is one straight line of calls, one call a line: a call the run
 * gains is one more line here, at its place, GUARDED(...) when the run
 * guards it.  bench/wine-run times it beside zknew.exe; it ends with the
 * status zknew.exe gives for the same outcome (1 when the open request or
 * the copy failed).
 *
 *   i686-w64-mingw32-gcc-win32 -O2 -static -mwindows -s \
 *       -o wine-calls-floor.exe wine-calls-floor.c -lole32 -lshell32 -luser32
 */
#include <objbase.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

/* The longest path of this floor's own folder and files. */
#define PATH_UNITS 300

/* A call as the run guards it: the error mode that keeps the system's own
 * boxes away for the length of the call, and the last-error code cleared
 * before it and read after it. */
static DWORD last_error;
#define GUARDED(call)                                                  \
  do {                                                                 \
    UINT previous_mode_ =                                              \
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); \
    SetLastError(0);                                                   \
    call;                                                              \
    last_error = GetLastError();                                       \
    SetErrorMode(previous_mode_);                                      \
  } while (0)

/* `to` = `a` followed by `b`; both fit, the paths being this floor's own.
 * The C library's string functions, as zknew.exe has its own: no Win32
 * call that the run does not make. */
static void join(WCHAR *to, const WCHAR *a, const WCHAR *b) {
  wcscpy(to, a);
  wcscat(to, b);
}

/* The decimal digits of a positive `number`, NUL-terminated. */
static void digits(WCHAR *to, int number) {
  WCHAR reversed[12];
  int count = 0;
  do {
    reversed[count++] = (WCHAR)(L'0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *to++ = reversed[--count];
  *to = 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command,
                   int show) {
  (void)instance;
  (void)previous;
  (void)command;
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  CoInitialize(NULL);

  /* The program folder, with its separator. */
  WCHAR folder[PATH_UNITS];
  DWORD length = GetModuleFileNameW(NULL, folder, 264);
  while (length > 0 && folder[length - 1] != L'\\') --length;
  folder[length] = 0;

  /* Whether a package installed the folder for everyone. */
  WCHAR mark[PATH_UNITS];
  join(mark, folder, L"zkinstalled.txt");
  GetFileAttributesW(mark);

  /* Whether this user may make files in the program folder: a probe file
   * of the process's own, gone when its handle closes. */
  WCHAR probe[PATH_UNITS];
  join(probe, folder, L"zkwritecheck00000000.tmp");
  HANDLE file;
  GUARDED(file = CreateFileW(probe, DELETE, 0, NULL, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                 FILE_FLAG_DELETE_ON_CLOSE,
                             NULL);
          if (file != INVALID_HANDLE_VALUE) CloseHandle(file));

  WCHAR scratch[PATH_UNITS];
  join(scratch, folder, L"tempfiles");
  DWORD attributes = GetFileAttributesW(scratch);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    GUARDED(CreateDirectoryW(scratch, NULL));
  }

  /* The counter update, under the lock of its path: the first line read in
   * one piece of 128 bytes, the next count written over it, the rest cut. */
  WCHAR counter[PATH_UNITS];
  join(counter, folder, L"files\\counter.txt");
  WCHAR upper[PATH_UNITS];
  wcscpy(upper, counter);
  DWORD saved_error = GetLastError();
  CharUpperBuffW(upper, (DWORD)wcslen(upper));
  HANDLE mutex = CreateMutexW(NULL, FALSE, L"Local\\zknew-floor-counter");
  WaitForSingleObject(mutex, 5000);
  SetLastError(saved_error);

  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  LONG high = 0;
  char line[129];
  DWORD got = 0;
  GUARDED(file = CreateFileW(counter, GENERIC_READ, 0, &inherited,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
  if (file != INVALID_HANDLE_VALUE) {
    GUARDED(GetFileType(file));
    GUARDED(SetFilePointer(file, 0, &high, FILE_BEGIN));
    GUARDED(ReadFile(file, line, 128, &got, NULL));
    GUARDED(CloseHandle(file));
  }
  line[got] = 0;
  const int number = atoi(line) + 1;

  WCHAR number_text[12];
  digits(number_text, number);
  char written[16] = " ";
  int size = 1;
  for (const WCHAR *digit = number_text; *digit != 0; ++digit) {
    written[size++] = (char)*digit;
  }
  written[size++] = '\r';
  written[size++] = '\n';
  DWORD done = 0;
  GUARDED(file = CreateFileW(counter, GENERIC_WRITE, 0, &inherited, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL));
  if (file != INVALID_HANDLE_VALUE) {
    GUARDED(GetFileType(file));
    GUARDED(SetFilePointer(file, 0, &high, FILE_BEGIN));
    GUARDED(WriteFile(file, written, (DWORD)size, &done, NULL));
    GUARDED(SetEndOfFile(file));
    GUARDED(CloseHandle(file));
  }
  saved_error = GetLastError();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  SetLastError(saved_error);

  /* The copy, then its attributes and its date put right; after a failed
   * copy, whether a file is at the name. */
  WCHAR destination[PATH_UNITS];
  join(destination, scratch, L"\\zknewapp");
  wcscat(destination, number_text);
  wcscat(destination, L".bas");
  WCHAR template_path[PATH_UNITS];
  join(template_path, folder, L"files\\zktinytemplate.bas");
  BOOL copied;
  GUARDED(copied = CopyFileW(template_path, destination, TRUE));
  if (copied) {
    attributes = GetFileAttributesW(destination);
    const DWORD kept_from_the_user =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & kept_from_the_user) != 0) {
      GUARDED(SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL));
    }
    GUARDED(file = CreateFileW(
                destination, FILE_WRITE_ATTRIBUTES,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    GUARDED(SetFileTime(file, NULL, NULL, &now));
    GUARDED(CloseHandle(file));
  } else {
    if (last_error == ERROR_DISK_FULL || last_error == ERROR_HANDLE_DISK_FULL) {
      GUARDED(DeleteFileW(destination));
    }
    GetFileAttributesW(destination);
  }

  /* The new file's name, through the ANSI code page and back. */
  const int units = (int)wcslen(destination);
  char narrow[PATH_UNITS * 4];
  const int bytes = WideCharToMultiByte(CP_ACP, 0, destination, units, narrow,
                                        (int)sizeof narrow - 1, NULL, NULL);
  narrow[bytes > 0 ? bytes : 0] = 0;
  WCHAR round_trip[PATH_UNITS];
  MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, narrow, bytes, round_trip, units);

  const HINSTANCE opened =
      ShellExecuteA(NULL, "Open", narrow, "", "", SW_SHOWNORMAL);
  CoUninitialize();
  /* Never taken (no show command has this value), but it keeps the import
   * of the platform guard's message box, so that Wine loads what it loads
   * for zknew.exe. */
  if (show == -0x5A5A) MessageBoxA(NULL, narrow, NULL, MB_OK);
  ExitProcess(copied && (INT_PTR)opened > 32 ? 0 : 1);
}
