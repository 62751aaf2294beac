// Test support: a program folder laid out on the fake platform, the one
// fixture that the tests of the counter, the run and the process build on.
#ifndef ZKNEW_TESTING_PROGRAM_FOLDER_LAYOUT_H_
#define ZKNEW_TESTING_PROGRAM_FOLDER_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_platform.h"

namespace zknew {

/// What a program folder holds.  A file given as nothing is not there.
struct ProgramFolderLayout {
  /// The folder of the executable "zknew", spelt with "/" and ending in one.
  std::string folder = "/p/";
  /// files/counter.txt: " 6" makes the run number 7.
  std::optional<std::string> counter = " 6\r\n";
  /// files/zktinytemplate.bas, and whether it is read-only.
  std::optional<std::string> template_bytes = "10 PRINT \"HELLO\"\r\n";
  bool template_read_only = false;
  /// The scratch folder tempfiles, and the files in it (name, bytes).
  bool scratch = true;
  std::vector<std::pair<std::string, std::string>> scratch_files = {};
  /// The folder, "files" and the files in it read-only to this user, as a
  /// lab installs the program.
  bool locked = false;
  /// The room on the disk for the bytes of copies; no bound when nothing.
  std::optional<uint64_t> room_for_copies = std::nullopt;
};

/// A program folder of `units` units, both separators included: "/", or
/// "/dd...d/".  Filled in place: GCC 12 sees a false overlap in a
/// concatenation of a string of variable length, and warns.
inline std::string FolderOfUnits(size_t units) {
  std::string folder(units, 'd');
  folder.front() = '/';
  folder.back() = '/';
  return folder;
}

/// Lays `layout` out on `fake`, the folder "files" always, and makes the
/// executable's path the folder's "zknew".
inline void LayOut(FakePlatform& fake, const ProgramFolderLayout& layout = {}) {
  const std::string& folder = layout.folder;
  if (folder.size() > 1) fake.AddFolder(FakePath(folder));
  fake.AddFolder(FakePath(folder + "files"));
  if (layout.counter) {
    fake.AddFile(FakePath(folder + "files/counter.txt"), *layout.counter);
  }
  if (layout.template_bytes) {
    const std::u16string path = FakePath(folder + "files/zktinytemplate.bas");
    fake.AddFile(path, *layout.template_bytes);
    if (layout.template_read_only) fake.SetReadOnly(path);
  }
  if (layout.scratch) {
    fake.AddFolder(FakePath(folder + "tempfiles"));
    for (const auto& [name, bytes] : layout.scratch_files) {
      fake.AddFile(FakePath(folder + "tempfiles/" + name), bytes);
    }
  }
  if (layout.locked) {
    fake.SetReadOnly(FakePath(folder));
    fake.SetReadOnly(FakePath(folder + "files"));
    for (const char* file : {"files/counter.txt", "files/zktinytemplate.bas"}) {
      if (fake.KindOf(FakePath(folder + file))) {
        fake.SetReadOnly(FakePath(folder + file));
      }
    }
  }
  fake.SetRoomForCopies(layout.room_for_copies);
  fake.SetModulePath(FakePath(folder + "zknew"));
}

/// The lines of fake.Listing() for the folder `folder` (spelt with "/",
/// ending in one) and everything below it.
inline std::vector<std::string> ListingOf(const FakePlatform& fake,
                                          const std::string& folder) {
  const std::string self = "d " + folder.substr(0, folder.size() - 1);
  std::vector<std::string> lines;
  for (const std::string& line : fake.Listing()) {
    if (line == self || line.rfind("d " + folder, 0) == 0 ||
        line.rfind("f " + folder, 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace zknew

#endif  // ZKNEW_TESTING_PROGRAM_FOLDER_LAYOUT_H_
