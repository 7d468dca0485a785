// Fixture files of the splitter's tests, made by ffmpeg into a folder.
#pragma once

#include <filesystem>
#include <string>

#include "peers.h"

namespace orv::test {

// Runs ffmpeg with `head`, then `middle`, then `tail`, writing `dir`/`name`.
inline void MakeWithFfmpeg(const std::filesystem::path& dir, Args head, const Args& middle, const Args& tail,
                           const std::string& name) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  head.push_back(dir / name);
  Ffmpeg(head);
}

}  // namespace orv::test
