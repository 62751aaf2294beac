// The counter update over any counter-file bytes, on the in-memory platform:
// it never crashes or hangs, the run number is always the stored count of
// the first line plus one, and the file afterwards holds exactly the run
// number's written form and CR LF, with nothing left open.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "generator/counter_file.h"
#include "generator/number_text.h"
#include "testing/fake_platform.h"
#include "testing/number_value.h"
#include "testing/program_folder_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zknew::FakePlatform fake;
  zknew::LayOut(fake, {.counter = std::string(bytes),
                       .template_bytes = std::nullopt,
                       .scratch = false});
  const std::u16string counter = zknew::FakePath("/p/files/counter.txt");

  const int32_t run_number = zknew::CounterUpdate(fake, zknew::FakePath("/p/"));

  // The first line ends at the first CR or Ctrl-Z.
  const std::string_view line = bytes.substr(0, bytes.find_first_of("\r\x1a"));
  const int32_t expected = zknew::NextRunNumber(zknew::StoredCount(line));
  std::string rewritten(zknew::WrittenForm(expected).view());
  rewritten += "\r\n";
  if (run_number != expected || fake.FileBytes(counter) != rewritten ||
      fake.OpenHandleCount() != 0) {
    std::abort();
  }
  return 0;
}
