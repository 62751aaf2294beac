// The fault sweep: a run made again and again on fresh fakes, the k-th of
// its chosen calls failed in the k-th case, until a run ends without
// reaching the fault.  The number of cases comes from the runs themselves.
#ifndef ZKNEW_TESTING_FAULT_SWEEP_H_
#define ZKNEW_TESTING_FAULT_SWEEP_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "testing/fake_log.h"
#include "testing/fake_platform.h"

namespace zknew {

/// Which calls a fault sweep fails, and how.
struct SweepFault {
  /// The calls counted: the k-th of them fails in the k-th case.
  OpSet ops = kGuardedFileOps;
  /// The code left (0: each operation's default), and whether the call
  /// does its work and reports success all the same.
  uint32_t error = 0;
  bool returns_ok = false;
};

/// One case of a sweep, as its check sees it.
struct SweepCase {
  /// The k-th call among the swept ones failed.
  int k;
  /// The call that failed.
  LogEntry call;
  /// The exit status, when the run ended the process.
  std::optional<uint32_t> status;
};

/// Fails the k-th call among `fault.ops` for k = 1, 2, ... until a run ends
/// without reaching the fault.  Each case is a fresh fake that `lay_out`
/// prepares and `run` runs (an exit of the process included); `check` then
/// looks at what the run left, with the failed call in a SCOPED_TRACE.  The
/// number of cases comes from the runs alone: the sweep checks that the last
/// run, the one the fault did not reach, makes one swept call per case, at
/// least one, and that the k-th of them is the call the k-th case failed.
/// Returns the exit status of that last run, when it ended the process.
std::optional<uint32_t> SweepFaults(
    const SweepFault& fault, const std::function<void(FakePlatform&)>& lay_out,
    const std::function<void(FakePlatform&)>& run,
    const std::function<void(FakePlatform&, const SweepCase&)>& check);

}  // namespace zknew

#endif  // ZKNEW_TESTING_FAULT_SWEEP_H_
