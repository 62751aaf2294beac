// Process entry of the Windows program: a GUI process that opens no window
// of its own.  Of its command line it reads only whether the first argument
// asks for the folder of the user's new files ("--programs").
#include <windows.h>

#include <exception>

#include "frame/process_frame.h"
#include "platform/guarded_call.h"
#include "platform/win32_platform.h"

// The handler std::terminate calls unless another is set.  The run-time
// library's own prints the pending exception's demangled type on stderr,
// which a GUI process does not have; its name demangler and the formatted
// printing that comes with it would make up over a quarter of the
// executable.  Defined here, it takes the library's place: the process ends
// quietly with the status of a fatal failure.
namespace __gnu_cxx {
void __verbose_terminate_handler() { ExitProcess(zknew::kExitFatal); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
  zknew::Win32Platform platform;
  zknew::ProcessEntry(platform, zknew::RunAskedFor(zknew::FirstArgument(
                                    arguments != nullptr ? arguments : "")));
}
