// Process entry of the Windows program: a GUI process that opens no window
// of its own and takes nothing from its command line.
#include <windows.h>

#include "frame/process_frame.h"
#include "platform/win32_platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  zknew::Win32Platform platform;
  zknew::ProcessEntry(platform);
}
