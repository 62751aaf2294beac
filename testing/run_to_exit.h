// Test support: a whole process run against the fake platform.
#ifndef ZKNEW_TESTING_RUN_TO_EXIT_H_
#define ZKNEW_TESTING_RUN_TO_EXIT_H_

#include <cstdint>

#include "frame/process_frame.h"
#include "testing/fake_platform.h"

namespace zknew {

/// Runs the whole process on `platform` and returns its exit status.
inline uint32_t RunToExit(FakePlatform& platform) {
  return ExitStatusOf([&] { ProcessEntry(platform); }).value();
}

}  // namespace zknew

#endif  // ZKNEW_TESTING_RUN_TO_EXIT_H_
