/* Reports the message box a program of the same Wine prefix shows:
 *
 *   inspect_box.exe CAPTION
 *
 * Finds the visible top-level windows with the caption CAPTION and prints a
 * line for each one and for every child window it holds:
 *
 *   box class=#32770 caption="Error"
 *   child class=Static visible=1 icon=0 text="Win98 No Support"
 *   child class=Button visible=1 icon=0 text="OK"
 *
 * "icon" is 1 for a static control that shows an icon.  Exit status 0 when
 * exactly one such window is found, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static const char *caption;
static int boxes;

static BOOL CALLBACK ReportChild(HWND child, LPARAM unused) {
  char class_name[64] = "", text[256] = "";
  LONG style = GetWindowLongA(child, GWL_STYLE);
  int icon = 0;
  (void)unused;
  GetClassNameA(child, class_name, sizeof class_name);
  GetWindowTextA(child, text, sizeof text);
  if (lstrcmpiA(class_name, "Static") == 0 &&
      (style & SS_TYPEMASK) == SS_ICON) {
    icon = SendMessageA(child, STM_GETICON, 0, 0) != 0;
  }
  printf("child class=%s visible=%d icon=%d text=\"%s\"\n", class_name,
         IsWindowVisible(child) ? 1 : 0, icon, text);
  return TRUE;
}

static BOOL CALLBACK ReportBox(HWND window, LPARAM unused) {
  char class_name[64] = "", text[256] = "";
  (void)unused;
  if (!IsWindowVisible(window)) return TRUE;
  GetWindowTextA(window, text, sizeof text);
  if (strcmp(text, caption) != 0) return TRUE;
  GetClassNameA(window, class_name, sizeof class_name);
  printf("box class=%s caption=\"%s\"\n", class_name, text);
  EnumChildWindows(window, ReportChild, 0);
  ++boxes;
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: inspect_box.exe CAPTION\n");
    return 2;
  }
  caption = argv[1];
  EnumWindows(ReportBox, 0);
  return boxes == 1 ? 0 : 1;
}
