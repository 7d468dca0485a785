// Path helpers: '/' and '\' both separate components, '/' is written.
// A drive letter ("C:") or a UNC prefix ("\\server\share") is recognised
// and dropped, so "C:\work\a.prm" names "/work/a.prm" and "C:a.prm" names
// "a.prm". Every path the file services receive goes through
// OrvNormalizePath.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

inline bool OrvIsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Backslashes become '/', the drive letter or UNC prefix is dropped and
// runs of separators collapse to one ("a//b" -> "a/b"). "." and ".."
// components are kept.
ORV_WIN32 std::string OrvNormalizePath(std::string_view path);

// Length of the drive letter or UNC prefix at the start of path (0 when
// there is none): "C:" -> 2, "\\srv\share" -> 10.
ORV_WIN32 size_t OrvPathPrefixLength(std::string_view path);

// True for a path that starts at a root ("/x", "\x", "C:\x", "\\srv\s\x").
ORV_WIN32 bool OrvPathIsAbsolute(std::string_view path);

// True when the path has a separator or a drive letter, i.e. names a folder.
ORV_WIN32 bool OrvPathHasFolder(std::string_view path);

// Offset of the file name: just past the last separator (or the drive
// prefix), 0 when there is none.
ORV_WIN32 size_t OrvPathFileNameOffset(std::string_view path);

// The folder part with its trailing separator as written ("a\b\c.txt" ->
// "a\b\"), empty when there is none.
ORV_WIN32 std::string_view OrvPathFolder(std::string_view path);

// The file name part ("a/b/c.txt" -> "c.txt").
ORV_WIN32 std::string_view OrvPathFileName(std::string_view path);

// The extension with its dot ("c.tar.gz" -> ".gz"), empty when the file
// name has none (a leading dot alone is no extension).
ORV_WIN32 std::string_view OrvPathExtension(std::string_view path);

// folder + '/' + name, normalised; an absolute name is returned alone and
// an empty folder gives the name.
ORV_WIN32 std::string OrvPathJoin(std::string_view folder, std::string_view name);
