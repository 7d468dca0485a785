// The MPEG files the fixture script makes at test time (make_fixtures.sh,
// run by CTest before the tests that need them), and small file helpers.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "peers.h"
#include "win32/files.h"

namespace mdtest {

namespace fs = std::filesystem;

// A fixture's path; throws when the script has not made it.
inline fs::path Fixture(const char* name) {
  const fs::path path = fs::path(MD_FIXTURE_DIR) / name;
  if (!fs::exists(path))
    throw orv::test::PeerError("fixture " + path.string() + " is missing: run make_fixtures.sh (ctest does)");
  return path;
}

// The folder of the running test program (where the build's programs and
// libraries are), with a trailing '/'.
inline std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  const std::string s(path, size_t(n));
  return s.substr(0, s.rfind('/') + 1);
}

// Cuts a file into a divided set with the split tool: part 0 at `output`.
inline void Split(const fs::path& input, const fs::path& output, const std::vector<uint64_t>& sizes) {
  orv::test::Args args = {ProgramFolder() + "mdsplit", input.string(), output.string()};
  for (uint64_t s : sizes) args.push_back(std::to_string(s));
  orv::test::RunCommandOk(args);
}

// An open handle of a file for reading, as a begin call makes it.
inline HANDLE OpenForReading(const fs::path& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace mdtest
