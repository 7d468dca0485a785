// A fresh folder under $TMPDIR for one test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvw32.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "TempFolder: cannot make %s\n", pattern.c_str());
      std::abort();  // never let a test write into the root folder
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path/name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
