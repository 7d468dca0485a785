// Names of divided file sets: a first file base.ext followed by the parts
// base.001.ext, base.002.ext, ... (the part number in three digits at
// least). One routine for every library that reads or writes such a set.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// Splits a path into its base (the path without extension and without part
// number), its extension (the text after the file name's last dot, without
// the dot), its directory (the text before the last separator, '/' or '\',
// without it) and its part number. Returns 1 when the name carries a part
// number: 2 to 7 decimal digits between the file name's last two dots
// ("clip.002.mpg": base "clip", part 2); else 0 with *partNumber 0. Only
// dots of the file name count, never those of a folder; a file name without
// a dot, or with only a leading one, has no extension and its base is the
// whole path. Any output may be null.
int SplitPartName(std::string_view path, std::string* base, std::string* extension,
                  std::string* directory, long* partNumber);

// The name of a part: part 0 is base.ext, part n > 0 base.nnn.ext with n
// in `digits` digits at least; without an extension "clip" and "clip.001".
std::string FormatPartName(std::string_view base, std::string_view extension, long number,
                           int digits = 3);

}  // namespace orv
