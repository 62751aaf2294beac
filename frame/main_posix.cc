// Process entry of the native program (Linux, macOS).
#include <csignal>
#include <cstdio>
#include <cstring>

#include "frame/process_frame.h"
#include "platform/posix_platform.h"
#include "zknew_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: zknew [--help | --version]\n"
    "\n"
    "Starts a new program from the template: copies files/zktinytemplate.bas\n"
    "beside this program to tempfiles/zknewappN.bas, N being the next number\n"
    "from files/counter.txt, and asks the desktop (xdg-open) to open it.\n"
    "A file already under that name is kept as it is and opened instead.\n"
    "Where you may not write in this program's folder (a read-only install),\n"
    "files/counter.txt and tempfiles/ are in your own data folder instead:\n"
    "$XDG_DATA_HOME/zknew, or ~/.local/share/zknew; the template is still\n"
    "the one beside this program.\n"
    "The program prints nothing and takes no other options.\n"
    "\n"
    "Exit status:\n"
    "  0    the new file is there and the open request was accepted\n"
    "  1    no new file, or the open request was refused\n"
    "  255  a fatal fault ended the run\n";

// The answer to a request for help or the version, for standard output;
// nullptr for any other command line, which the program ignores.
const char* AnswerTo(int argc, char** argv) {
  if (argc < 2) return nullptr;
  const char* const first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    return kUsage;
  }
  if (std::strcmp(first, "--version") == 0) return "zknew " ZKNEW_VERSION "\n";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* answer = AnswerTo(argc, argv)) {
    const bool printed =
        std::fputs(answer, stdout) >= 0 && std::fflush(stdout) == 0;
    return printed ? 0 : 1;
  }
  // A file-size limit makes a write beyond it fail, rather than end the
  // process in the middle of a copy.  Where SIGXFSZ cannot be ignored the
  // run goes on all the same.
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  zknew::PosixPlatform platform;
  zknew::ProcessEntry(platform, zknew::RunAskedFor(argc > 1 ? argv[1] : ""));
}
