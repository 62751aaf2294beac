/* The floor for zknew.exe under Wine: a GUI program that imports the same
 * system DLLs (KERNEL32, msvcrt, ole32, SHELL32, USER32), so that Wine
 * loads the same libraries, and does nothing: it ends at once with status 0.
 * A run of zknew.exe cannot cost less than this.
 *
 * Built with -DWITH_APARTMENT it also opens and closes the single-threaded
 * COM apartment that zknew.exe must open around its run: the apartment
 * floor of bench/wine-run.  Without it, the difference shows how much of
 * zknew.exe's cost is the apartment's.  The floor that also makes the run's
 * own file calls is bench/wine-calls-floor.c.
 *
 *   i686-w64-mingw32-gcc-win32 -O2 -static -mwindows -s -o wine-floor.exe \
 *       wine-floor.c -lole32 -lshell32 -luser32
 */
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line,
                   int show) {
  (void)instance;
  (void)previous;
  (void)line;
#ifdef WITH_APARTMENT
  CoInitialize(NULL);
  CoUninitialize();
#endif
  /* Never taken (no show command has this value), but it keeps each import
   * in the executable. */
  if (show == -0x5A5A) {
    CoInitialize(NULL);
    ShellExecuteA(NULL, "open", line, "", "", SW_SHOWNORMAL);
    MessageBoxA(NULL, line, NULL, MB_OK);
    CoUninitialize();
  }
  ExitProcess(0);
}
