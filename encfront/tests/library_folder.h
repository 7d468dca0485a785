// A folder of libraries for the front end's binding: stand-ins built by the
// tests (fake_library.cpp), copied under the file names of the library
// tables into a temporary folder, with the log they append their loads,
// unloads and calls to.
#pragma once

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "peers.h"
#include "win32/win32.h"

namespace encfront_test {

namespace fs = orv::test::fs;

// The stand-ins as the build makes them.
inline constexpr const char* kFakeVideo = "EncFrontTestVideo.dll";            // all 20 names
inline constexpr const char* kFakeVideoBasic = "EncFrontTestVideoBasic.dll";  // no optional names
inline constexpr const char* kFakeVideoBroken = "EncFrontTestVideoBroken.dll";  // lacks QzVideoEncodeStatus
inline constexpr const char* kFakeAudio = "EncFrontTestAudio.dll";            // no QzAudioPreEncode
inline constexpr const char* kFakeSystem = "EncFrontTestSystem.dll";
inline constexpr const char* kFakeStreamjoin = "EncFrontTestStreamjoin.dll";

// Every file name of the front end's tables, with the stand-in of its kind.
struct Placement {
  const char* name;
  const char* fake;
};
inline const std::vector<Placement>& EveryTableFile() {
  static const std::vector<Placement> all = {
      {"Qz1Audio.dll", kFakeAudio},   {"Qz2Audio.dll", kFakeAudio},
      {"Qz1Video.dll", kFakeVideo},   {"Qz2Video.dll", kFakeVideo},
      {"Qz3Video.dll", kFakeVideo},   {"Qz4Video.dll", kFakeVideo},
      {"Qz2Video2.dll", kFakeVideo},  {"Qz3Video2.dll", kFakeVideo},
      {"Qz4Video2.dll", kFakeVideo},  {"QzSystem.dll", kFakeSystem},
      {"QzSystem2.dll", kFakeSystem},
  };
  return all;
}

// Every file name of the real-time build's tables, with the stand-in of
// its kind.
inline const std::vector<Placement>& EveryRealTimeTableFile() {
  static const std::vector<Placement> all = {
      {"RTQz1Audio.dll", kFakeAudio},    {"RTQz2Audio.dll", kFakeAudio},
      {"RTQz3Audio.dll", kFakeAudio},    {"RTQz1Video.dll", kFakeVideo},
      {"RTQz2Video.dll", kFakeVideo},    {"RTQz3Video.dll", kFakeVideo},
      {"RTQz4Video.dll", kFakeVideo},    {"RTQz2Video2.dll", kFakeVideo},
      {"RTQz3Video2.dll", kFakeVideo},   {"RTQz4Video2.dll", kFakeVideo},
      {"RTQz1VideoU.dll", kFakeVideo},   {"RTQz2VideoU.dll", kFakeVideo},
      {"RTQz3VideoU.dll", kFakeVideo},   {"RTQz4VideoU.dll", kFakeVideo},
      {"RTQz2Video2U.dll", kFakeVideo},  {"RTQz3Video2U.dll", kFakeVideo},
      {"RTQz4Video2U.dll", kFakeVideo},  {"RTQzSystem.dll", kFakeSystem},
      {"RTQzSystem2.dll", kFakeSystem},
  };
  return all;
}

// The folder of the test programs and the libraries the build makes.
inline fs::path BuildFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

class LibraryFolder {
 public:
  // The platform's own shared libraries are always beside the copies.
  LibraryFolder() : log_((dir_ / "calls.log").string()) {
    setenv("ENCFRONT_FAKE_LOG", log_.c_str(), 1);
    orv::test::CopyPlatformLibraries(BuildFolder(), dir_.path());
  }
  ~LibraryFolder() { unsetenv("ENCFRONT_FAKE_LOG"); }

  const fs::path& path() const { return dir_.path(); }
  // The folder with its trailing separator, as the front end keeps it.
  std::string Prefix() const { return dir_.path().string() + "/"; }

  // Copies a file the build made into the folder under another name.
  void Place(const char* name, const char* built) {
    fs::copy_file(BuildFolder() / built, dir_ / name, fs::copy_options::overwrite_existing);
  }
  // Every table file, then the changes: a null stand-in removes the file.
  void PlaceAll(const std::vector<Placement>& changes = {}) { PlaceSet(EveryTableFile(), changes); }
  // The files of a set, then the changes.
  void PlaceSet(const std::vector<Placement>& files, const std::vector<Placement>& changes) {
    for (const Placement& p : files) Place(p.name, p.fake);
    for (const Placement& p : changes) {
      if (p.fake) Place(p.name, p.fake);
      else fs::remove(dir_ / p.name);
    }
  }

  // The log's lines so far.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The files loaded (lines "+name") since the log was last cleared.
  std::set<std::string> Loaded() const {
    std::set<std::string> names;
    for (const std::string& line : Log())
      if (!line.empty() && line[0] == '+') names.insert(line.substr(1));
    return names;
  }
  void ClearLog() const { std::ofstream(log_, std::ios::trunc); }
  // Appends a line of the test's own to the log.
  void AppendLog(const std::string& line) const { std::ofstream(log_, std::ios::app) << line << "\n"; }

 private:
  orv::test::TempDir dir_{"encfront"};
  std::string log_;
};

// The files of a set loaded in the process now.
inline std::set<std::string> LoadedFiles(const std::vector<Placement>& files) {
  std::set<std::string> names;
  for (const Placement& p : files)
    if (GetModuleHandleA(p.name)) names.insert(p.name);
  return names;
}
// The table files loaded in the process now.
inline std::set<std::string> LoadedTableFiles() { return LoadedFiles(EveryTableFile()); }

}  // namespace encfront_test
