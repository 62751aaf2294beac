/* Holds a file open with share mode 0, as another Windows program might.
 *
 *   holder FILE READY RELEASE TIMEOUT_MS
 *
 * Opens FILE for reading and writing with no sharing, then creates READY,
 * and keeps FILE open until RELEASE exists or TIMEOUT_MS have passed.
 * Exit status: 0 released, 2 FILE could not be opened, 3 READY could not be
 * made, 4 timed out. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: holder FILE READY RELEASE TIMEOUT_MS\n");
    return 1;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "holder: cannot open %s: error %lu\n", argv[1],
            GetLastError());
    return 2;
  }
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "holder: cannot create %s: error %lu\n", argv[2],
            GetLastError());
    return 3;
  }
  CloseHandle(ready);
  const DWORD timeout_ms = strtoul(argv[4], NULL, 10);
  const DWORD start = GetTickCount();
  int status = 0;
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeout_ms) {
      status = 4;
      break;
    }
    Sleep(20);
  }
  CloseHandle(held);
  return status;
}
