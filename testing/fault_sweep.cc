#include "testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zknew {

std::optional<uint32_t> SweepFaults(
    const SweepFault& fault, const std::function<void(FakePlatform&)>& lay_out,
    const std::function<void(FakePlatform&)>& run,
    const std::function<void(FakePlatform&, const SweepCase&)>& check) {
  // A sweep that never ends is a run that keeps reaching the fault.
  constexpr int kMostCases = 10000;
  std::vector<LogEntry> failed;
  for (int k = 1; k <= kMostCases; ++k) {
    FakePlatform fake;
    lay_out(fake);
    fake.Fail(fault.ops,
              {.nth = k, .error = fault.error, .returns_ok = fault.returns_ok});
    const std::optional<uint32_t> status = ExitStatusOf([&] { run(fake); });
    const LogEntry* call = fake.log().FirstFault();
    if (call == nullptr) {
      // The run the fault did not reach makes the calls every case made up
      // to its fault: the k-th case failed its k-th swept call.
      const std::vector<LogEntry> calls = fake.log().Calls(fault.ops);
      EXPECT_FALSE(calls.empty()) << "the run makes none of the swept calls";
      EXPECT_EQ(calls.size(), failed.size()) << fake.log().Text();
      for (size_t i = 0; i < std::min(calls.size(), failed.size()); ++i) {
        EXPECT_TRUE(calls[i].op == failed[i].op &&
                    calls[i].nth == failed[i].nth)
            << "case " << i + 1 << " failed " << fake_log::Text(failed[i])
            << ", the run without a fault makes " << fake_log::Text(calls[i]);
      }
      return status;
    }
    failed.push_back(*call);
    SCOPED_TRACE("the fault at swept call " + std::to_string(k) + ", " +
                 fake_log::Text(*call));
    check(fake, SweepCase{k, *call, status});
  }
  ADD_FAILURE() << "the sweep did not end after " << kMostCases << " cases";
  return std::nullopt;
}

}  // namespace zknew
