/*
 * Works on text alone and touches no file. The split looks backwards from the end of the file name
 * for its last two dots and tests what lies between them; the formatter joins the pieces again.
 * The round trip keeps the number but not its width: "clip.02.mpg" splits into "clip", "mpg" and
 * 2, which three digits turn into "clip.002.mpg".
 */
#include "common/part_name.h"

#include <cstdio>

#include "win32/paths.h"

namespace orv {

namespace {

constexpr size_t kMinPartDigits = 2;
// Seven digits stay below 10,000,000, so std::stol cannot overflow even a 32-bit long.
constexpr size_t kMaxPartDigits = 7;

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int SplitPartName(std::string_view path, std::string* base, std::string* extension,
                  std::string* directory, long* partNumber) {
  const size_t nameAt = OrvPathFileNameOffset(path);
  std::string_view folder = path.substr(0, nameAt);
  if (!folder.empty() && OrvIsPathSeparator(folder.back())) folder.remove_suffix(1);
  if (directory) directory->assign(folder);
  if (partNumber) *partNumber = 0;

  const std::string_view name = path.substr(nameAt);
  const size_t lastDot = name.rfind('.');
  if (lastDot == std::string_view::npos || lastDot == 0) {
    if (base) base->assign(path);
    if (extension) extension->clear();
    return 0;
  }
  if (extension) extension->assign(name.substr(lastDot + 1));
  // lastDot is at least 1 here, so lastDot - 1 cannot wrap. In "clip.002.mpg" the dots are at 8
  // and 4, leaving 8 - 4 - 1 = 3 digits.
  const size_t earlierDot = name.rfind('.', lastDot - 1);
  if (earlierDot != std::string_view::npos) {
    const std::string_view digits = name.substr(earlierDot + 1, lastDot - earlierDot - 1);
    if (digits.size() >= kMinPartDigits && digits.size() <= kMaxPartDigits && AllDigits(digits)) {
      if (base) base->assign(path.substr(0, nameAt + earlierDot));
      if (partNumber) *partNumber = std::stol(std::string(digits));
      return 1;
    }
  }
  if (base) base->assign(path.substr(0, nameAt + lastDot));
  return 0;
}

std::string FormatPartName(std::string_view base, std::string_view extension, long number,
                           int digits) {
  std::string name(base);
  if (number > 0) {
    char text[32];
    std::snprintf(text, sizeof text, ".%0*ld", digits, number);
    name += text;
  }
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

}  // namespace orv
