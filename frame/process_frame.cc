#include "frame/process_frame.h"

#include <cstdlib>

#include "generator/new_file_run.h"
#include "platform/guarded_call.h"

namespace zknew {

Run RunAskedFor(std::string_view first_argument) {
  return first_argument == "--programs" ? Run::kProgramsFolder : Run::kNewFile;
}

std::string_view FirstArgument(std::string_view arguments) {
  constexpr std::string_view kBlanks = " \t";
  const size_t start = arguments.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  arguments.remove_prefix(start);
  if (arguments.front() == '"') {
    arguments.remove_prefix(1);
    return arguments.substr(0, arguments.find('"'));
  }
  return arguments.substr(0, arguments.find_first_of(kBlanks));
}

void ProcessEntry(Platform& platform, Run run) {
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
  const int32_t result = run == Run::kProgramsFolder
                             ? ProgramsFolderRun(platform)
                             : NewFileRun(platform);
  platform.CoUninitialize();
  platform.ExitProcess(static_cast<uint32_t>(result));
  // ExitProcess does not return; nothing may run past it.
  std::abort();
}

}  // namespace zknew
