// The narrow encoding where the system has no ANSI code page: UTF-8, with
// every byte that is not part of valid UTF-8 carried losslessly as the lone
// surrogate U+DC80 to U+DCFF, so that any file name survives the round trip
// bytes -> UTF-16 -> bytes.
#ifndef ZKNEW_PLATFORM_NARROW_TEXT_H_
#define ZKNEW_PLATFORM_NARROW_TEXT_H_

#include <string>
#include <string_view>

namespace zknew {

/// UTF-16 to narrow bytes.  A lone U+DC80..U+DCFF becomes the byte it
/// carries; any other lone surrogate has no narrow form and becomes "?".
std::string WideToNarrow(std::u16string_view wide);

/// Narrow bytes to UTF-16.  Valid UTF-8 decodes as such; each other byte
/// 0x80..0xFF becomes U+DC00 plus the byte.
std::u16string NarrowToWide(std::string_view narrow);

}  // namespace zknew

#endif  // ZKNEW_PLATFORM_NARROW_TEXT_H_
