#include "frame/process_frame.h"

#include <cstdlib>

#include "generator/new_file_run.h"
#include "platform/guarded_call.h"

namespace zknew {

void ProcessEntry(Platform& platform) {
  OsVersionInfo version;
  version.size = kOsVersionInfoSize;
  // A failed query leaves the platform id 0 and is refused like Win32s.
  platform.GetVersionExA(&version);
  if (version.platform_id != kPlatformWin32Nt) {
    platform.MessageBoxA(kNoSupportMessage, nullptr, kMbTaskModalSetForeground);
    platform.ExitProcess(kExitFatal);
  }
  // The run's shell open request is made in this apartment; a failure here
  // changes nothing.
  platform.CoInitialize();
  EstablishNumericSetting();
  const int32_t result = NewFileRun(platform);
  platform.CoUninitialize();
  platform.ExitProcess(static_cast<uint32_t>(result));
  // ExitProcess does not return; nothing may run past it.
  std::abort();
}

}  // namespace zknew
