// The counter file "files/counter.txt": the last run number used, as one line
// of text in the data folder (beside the program, or the user's own).
#ifndef ZKNEW_GENERATOR_COUNTER_FILE_H_
#define ZKNEW_GENERATOR_COUNTER_FILE_H_

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace zknew {

/// Reads the stored count from the counter file below `data_folder`
/// (which ends in a separator), rewrites the file with the run number's
/// written form and CR LF, and returns the run number: the stored count plus
/// one, wrapping in 32 bits.  Never fails towards its caller: when nothing
/// can be read the run number is 1, and every failure is dispatched.
/// The count is never lost: a counter file that is there but cannot be read
/// is not rewritten, and after any single failure of the rewrite the file
/// holds the old line or the new one, whole.  Updates of one counter file
/// are serialised between processes, and an open that another process's
/// handle excludes for a moment is tried again (kHeldCounterPauseMs apart,
/// kHeldCounterWaitMs in all per update).
int32_t CounterUpdate(Platform& platform, std::u16string_view data_folder);

/// The folder that holds the counter file, in the data folder CounterUpdate
/// is given, and the template, beside the program.
inline constexpr char16_t kFilesFolder[] = u"files";

/// The longest path, in units, that an open of the counter file accepts.
inline constexpr size_t kCounterPathLimit = 255;

/// How long apart the opens of a held counter file are tried, and how long
/// one update waits for it in all, its read and its write together.
inline constexpr uint32_t kHeldCounterPauseMs = 50;
inline constexpr uint32_t kHeldCounterWaitMs = 2000;

}  // namespace zknew

#endif  // ZKNEW_GENERATOR_COUNTER_FILE_H_
