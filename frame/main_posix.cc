// Process entry of the native program (Linux, macOS).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "frame/process_frame.h"
#include "generator/new_file_run.h"
#include "platform/narrow_text.h"
#include "platform/posix_platform.h"
#include "zknew_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: zknew [--help | --version | --programs]\n"
    "\n"
    "Starts a new program from the template: copies files/zktinytemplate.bas\n"
    "beside this program to tempfiles/zknewappN.bas, N being the next number\n"
    "from files/counter.txt, and asks the desktop (xdg-open) to open it.\n"
    "A file already under that name is kept as it is and opened instead.\n"
    "Where you may not write in this program's folder (a read-only install),\n"
    "or a package installed it for everyone, files/counter.txt and tempfiles/\n"
    "are in your own data folder instead: $XDG_DATA_HOME/zknew, or\n"
    "~/.local/share/zknew; the template is still the one beside this program.\n"
    "The program prints nothing and takes no other options.\n"
    "\n"
    "  --programs  asks the desktop to open the folder of your new programs\n"
    "              (tempfiles/), making it first where it is missing\n"
    "\n"
    "Exit status:\n"
    "  0    the new file (or folder) is there and the open request was "
    "accepted\n"
    "  1    no new file, or the open request was refused\n"
    "  255  a fatal fault ended the run\n"
    "\n";

// Where this user's runs keep their counter and new files now, for the
// usage: asked of the system as a run asks, and nothing made.
std::string DataFolderNow() {
  zknew::PosixPlatform platform;
  const std::u16string program = zknew::ProgramFolder(platform);
  if (program.empty()) {
    return "Your runs have no folder: this program's own cannot be found.\n";
  }
  const zknew::DataFolder data = zknew::ChooseDataFolder(platform, program);
  if (data.path.empty()) {
    return "Your runs have no folder: neither XDG_DATA_HOME nor HOME names "
           "one.\n";
  }
  return "Your counter and new files: " + zknew::WideToNarrow(data.path) +
         "\nYour new programs: " +
         zknew::WideToNarrow(data.path + zknew::kScratchFolder) + "\n";
}

// The answer to a request for help or the version, for standard output;
// nothing for any other command line, which the program ignores.
std::optional<std::string> AnswerTo(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const char* const first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    return kUsage + DataFolderNow();
  }
  if (std::strcmp(first, "--version") == 0) {
    return std::string("zknew " ZKNEW_VERSION "\n");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<std::string> answer = AnswerTo(argc, argv)) {
    const bool printed =
        std::fputs(answer->c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return printed ? 0 : 1;
  }
  // A file-size limit makes a write beyond it fail, rather than end the
  // process in the middle of a copy.  Where SIGXFSZ cannot be ignored the
  // run goes on all the same.
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  zknew::PosixPlatform platform;
  zknew::ProcessEntry(platform, zknew::RunAskedFor(argc > 1 ? argv[1] : ""));
}
