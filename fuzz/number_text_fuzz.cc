// Reads arbitrary bytes as a counter file's first line.  Aborts when the
// exact stored count and the x87 computation part (where long double is the
// x87 format), or when the run number's texts do not read back as it.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frame/process_frame.h"
#include "generator/number_text.h"
#include "platform/floating_point.h"
#include "testing/number_value.h"

namespace {

// Holds the numeric setting the process establishes for one input.
class NumericSetting {
 public:
  NumericSetting() : saved_(zknew::SaveFloatingPointControl()) {
    zknew::EstablishNumericSetting();
  }
  ~NumericSetting() { zknew::RestoreFloatingPointControl(saved_); }
  NumericSetting(const NumericSetting&) = delete;
  NumericSetting& operator=(const NumericSetting&) = delete;

 private:
  zknew::FloatingPointControl saved_;
};

void Fail(const char* what, std::string_view text, int32_t a, int32_t b) {
  std::fprintf(stderr, "%s: %d against %d for the %zu bytes:", what,
               static_cast<int>(a), static_cast<int>(b), text.size());
  for (const char c : text)
    std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

// The written form and run number text of `value` read back as it, and the
// run number text is the written form without its leading blank.
void CheckTexts(std::string_view text, int32_t value) {
  const zknew::NumberText written = zknew::WrittenForm(value);
  const zknew::NumberText run_text = zknew::RunNumberText(value);
  const std::string_view unblanked =
      written.view().substr(written.view().front() == ' ' ? 1 : 0);
  if (run_text.view() != unblanked || written.view().back() == ' ') {
    Fail("run number text", text, value, value);
  }
  if (zknew::StoredCount(written.view()) != value) {
    Fail("written form", text, zknew::StoredCount(written.view()), value);
  }
  if (zknew::StoredCount(run_text.view()) != value) {
    Fail("run number text", text, zknew::StoredCount(run_text.view()), value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const NumericSetting setting;
  const int32_t count = zknew::StoredCount(text);
  static_cast<void>(zknew::NumberValue(text));
#if LDBL_MANT_DIG == 64
  const int32_t extended = zknew::StoredCountExtended(text);
  if (extended != count) Fail("extended count", text, extended, count);
#endif

  // Handed over in pieces, the text reads the same: split at a point the
  // text itself chooses, and a byte at a time.
  if (!text.empty()) {
    const size_t split = static_cast<unsigned char>(text[0]) % (size + 1);
    zknew::NumberReader halves;
    if (halves.Read(text.substr(0, split))) halves.Read(text.substr(split));
    if (halves.Count() != count)
      Fail("count in two pieces", text, halves.Count(), count);
    zknew::NumberReader bytes;
    for (size_t i = 0; i < size && bytes.Read(text.substr(i, 1)); ++i) {
    }
    if (bytes.Count() != count)
      Fail("count byte by byte", text, bytes.Count(), count);
  }

  // The count itself and the run number that follows it.
  CheckTexts(text, count);
  CheckTexts(text, zknew::NextRunNumber(count));
  return 0;
}
