/* A stand-in for the application the desktop associates with ".bas": it
 * records how it was started by appending its command line, as UTF-8 and
 * followed by CR LF, to recorder.log beside its own executable, and ends. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line,
                   int show) {
  (void)instance;
  (void)previous;
  (void)line;
  (void)show;
  wchar_t log_path[MAX_PATH + 16];
  const DWORD length = GetModuleFileNameW(NULL, log_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wchar_t* name = log_path + length;
  while (name > log_path && name[-1] != L'\\') --name;
  lstrcpyW(name, L"recorder.log");

  const wchar_t* command_line = GetCommandLineW();
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, command_line, -1, NULL, 0, NULL, NULL);
  if (bytes <= 0) return 1;
  char* text = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)bytes + 1);
  if (text == NULL) return 1;
  WideCharToMultiByte(CP_UTF8, 0, command_line, -1, text, bytes, NULL, NULL);
  text[bytes - 1] = '\r'; /* in place of the NUL */
  text[bytes] = '\n';

  /* One appending write per line, so that recorders started at the same
   * time do not mix their lines. */
  HANDLE log = CreateFileW(log_path, FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(log, text, (DWORD)bytes + 1, &written, NULL);
  CloseHandle(log);
  return ok && written == (DWORD)bytes + 1 ? 0 : 1;
}
