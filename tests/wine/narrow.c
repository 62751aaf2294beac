/* Shows what the ANSI code page makes of a path, so that a case can check
 * the ground it stands on before it runs zknew.exe:
 *
 *   narrow PATH
 *
 * prints, one per line in UTF-8:
 *   acp=<the ANSI code page>
 *   path=<PATH converted to the ANSI code page and back>
 *   full=<the full path Windows makes of that, dots resolved>
 *   folder=yes|no   (whether that full path names an existing folder)
 * The conversions are made as zknew.exe makes them: flags 0 one way,
 * MB_PRECOMPOSED the other, no default character given. */
#include <stdio.h>
#include <windows.h>

static void PrintUtf8(const char* label, const wchar_t* text) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* utf8 = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)(bytes > 0 ? bytes : 1));
  if (utf8 == NULL) return;
  utf8[0] = '\0';
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, NULL, NULL);
  printf("%s=%s\n", label, utf8);
  HeapFree(GetProcessHeap(), 0, utf8);
}

int main(void) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL || count != 2) {
    fprintf(stderr, "usage: narrow PATH\n");
    return 1;
  }
  const wchar_t* path = arguments[1];
  const int length = lstrlenW(path);
  /* Four bytes a unit hold the longest narrow form of any code page. */
  char* narrow = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)length * 4 + 1);
  wchar_t* back = HeapAlloc(GetProcessHeap(), 0,
                            ((SIZE_T)length * 4 + 1) * sizeof(wchar_t));
  wchar_t full[32768];
  if (narrow == NULL || back == NULL) return 1;
  const int bytes = WideCharToMultiByte(CP_ACP, 0, path, length, narrow,
                                        length * 4, NULL, NULL);
  const int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, narrow, bytes,
                                        back, length * 4);
  back[units > 0 ? units : 0] = L'\0';
  const DWORD full_units = GetFullPathNameW(back, 32768, full, NULL);
  if (full_units == 0 || full_units >= 32768) full[0] = L'\0';
  const DWORD attributes = GetFileAttributesW(full);

  printf("acp=%u\n", GetACP());
  PrintUtf8("path", back);
  PrintUtf8("full", full);
  printf("folder=%s\n", attributes != INVALID_FILE_ATTRIBUTES &&
                                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                            ? "yes"
                            : "no");
  return 0;
}
