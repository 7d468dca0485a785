// What the Keepcut tests expect of a render, worked out from a source's
// picture types in coding order ("IPBB..."): where a scene's copy starts,
// what its end leaves to the encoder, and the program's text of frame
// ranges.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers.h"

namespace orv::test {

// hoxhost keepcut on a timeline written into the folder, the output named
// relative to it, with the folder's own registry.
inline RunResult RunKeepcut(const fs::path& dir, const std::string& timeline, const std::string& output,
                            const std::vector<std::string>& extra = {}) {
  const fs::path list = dir / (output + ".txt");
  std::ofstream(list) << timeline;
  std::vector<std::string> args = {RequireBuiltProgram("hoxhost").string(), "keepcut", list.string(), output, "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  RunOptions options;
  options.workDir = dir;
  options.timeout = std::chrono::milliseconds(300000);
  options.env = {{"ORV_REGISTRY", (dir / "registry").string()}};
  return RunCommand(args, options);
}

// The frames after a scene's first in which the cut is looked for.
inline constexpr int kCutWindow = 15;

// The n of a scene starting at `first`: the first I-picture whose next
// anchor lies beyond first + window + 1; n = that anchor - first - 1.
inline std::optional<int> CutFrames(const std::string& types, int first) {
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] != 'I') continue;
    size_t j = i + 1;
    while (j < types.size() && types[j] != 'I' && types[j] != 'P') ++j;
    if (j < types.size() && int(j) > first + kCutWindow + 1) return int(j) - first - 1;
  }
  return std::nullopt;
}

// The pictures at the end of a copy ending at `last` that are re-encoded:
// when the next picture is a B-picture, the last anchor and the B-pictures
// after it.
inline int TailFrames(const std::string& types, int last) {
  if (size_t(last) + 1 >= types.size() || types[size_t(last) + 1] != 'B') return 0;
  int anchor = last;
  while (types[size_t(anchor)] == 'B') --anchor;
  return last - anchor + 1;
}

// "a-b c-d" of frame ranges [first, end), those that touch merged; "none".
inline std::string RangesText(std::vector<std::pair<int, int>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& r : ranges) {
    if (r.second <= r.first) continue;
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  if (merged.empty()) return "none";
  std::string text;
  for (const auto& [first, end] : merged) {
    if (!text.empty()) text.push_back(' ');
    text.append(std::to_string(first)).push_back('-');
    text.append(std::to_string(end - 1));
  }
  return text;
}

// The text after a label up to the end of its line ("" without it).
inline std::string LineAfter(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return "";
  return out.substr(at + label.size(), out.find('\n', at) - at - label.size());
}

}  // namespace orv::test
