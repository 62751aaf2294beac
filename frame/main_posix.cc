// Process entry of the native program (Linux, macOS).
#include "frame/process_frame.h"
#include "platform/posix_platform.h"

int main() {
  zknew::PosixPlatform platform;
  zknew::ProcessEntry(platform);
}
