// Path helpers shared by every file service of the platform layer.
#include <cctype>

#include "win32/paths.h"

namespace {

// The cast matters: isalpha is undefined for negative char values, which bytes above 127 can be.
bool IsDriveLetter(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// "\\server\share" (at least one of the two leading separators a
// backslash: a POSIX "//x" stays a plain path).
bool IsUnc(std::string_view p) {
  return p.size() >= 3 && OrvIsPathSeparator(p[0]) && OrvIsPathSeparator(p[1]) &&
         (p[0] == '\\' || p[1] == '\\') && !OrvIsPathSeparator(p[2]);
}

}  // namespace

// Counts the drive or share part: 2 for "C:\a", 14 for "\\server\share\a", 0 for "/a". For
// "\\server" alone it is the whole text.
size_t OrvPathPrefixLength(std::string_view path) {
  if (IsDriveLetter(path)) return 2;
  if (IsUnc(path)) {
    size_t i = 2;
    while (i < path.size() && !OrvIsPathSeparator(path[i])) ++i;  // server
    if (i < path.size()) ++i;
    while (i < path.size() && !OrvIsPathSeparator(path[i])) ++i;  // share
    return i;
  }
  return 0;
}

// "C:\a" is absolute, but "C:a" is not: no separator follows its drive.
bool OrvPathIsAbsolute(std::string_view path) {
  if (IsUnc(path)) return true;
  size_t p = OrvPathPrefixLength(path);
  return p < path.size() && OrvIsPathSeparator(path[p]);
}

bool OrvPathHasFolder(std::string_view path) {
  if (OrvPathPrefixLength(path) > 0) return true;
  for (char c : path)
    if (OrvIsPathSeparator(c)) return true;
  return false;
}

// Drops the prefix and folds each run of separators into one '/': "C:\a\\b" gives "/a/b", "C:a"
// gives "a", "\\server\share\x" gives "/x". Components "." and ".." stay as they are.
std::string OrvNormalizePath(std::string_view path) {
  const bool unc = IsUnc(path);
  const size_t prefix = OrvPathPrefixLength(path);
  std::string out;
  out.reserve(path.size() + 1);
  if (unc) out.push_back('/');  // what follows the share starts at the root
  for (size_t i = prefix; i < path.size(); ++i) {
    char c = path[i];
    if (OrvIsPathSeparator(c)) {
      if (!out.empty() && out.back() == '/') continue;
      out.push_back('/');
    } else {
      out.push_back(c);
    }
  }
  if (out.empty() && prefix > 0 && !unc) out.assign(1, '.');  // "C:" alone: the current folder
  return out;
}

// Searches backwards but stops at the prefix, so "C:a.txt" gives 2 and the drive never becomes
// part of the name.
size_t OrvPathFileNameOffset(std::string_view path) {
  size_t start = OrvPathPrefixLength(path);
  for (size_t i = path.size(); i > start; --i)
    if (OrvIsPathSeparator(path[i - 1])) return i;
  return start;
}

// Keeps the trailing separator, so folder and file name together give the path again.
std::string_view OrvPathFolder(std::string_view path) {
  return path.substr(0, OrvPathFileNameOffset(path));
}

std::string_view OrvPathFileName(std::string_view path) {
  return path.substr(OrvPathFileNameOffset(path));
}

std::string_view OrvPathExtension(std::string_view path) {
  std::string_view name = OrvPathFileName(path);
  size_t dot = name.rfind('.');
  // A name whose only dot is its first character, such as ".profile", has no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string OrvPathJoin(std::string_view folder, std::string_view name) {
  // An absolute name replaces the folder instead of being appended.
  if (folder.empty() || OrvPathIsAbsolute(name)) return OrvNormalizePath(name);
  std::string joined(folder);
  joined.push_back('/');
  joined.append(name);
  return OrvNormalizePath(joined);
}
