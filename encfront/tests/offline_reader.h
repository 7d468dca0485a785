// EncFront.dll, the offline build, as a second reader and writer of the
// real-time build's parameter files. Its records are kept to its own
// translation unit; these calls trade only plain values.
#pragma once

#include <string>

namespace encfront_test {

// The field order and progressive words of the offline build's model.
struct OfflineFieldWords {
  unsigned topFieldFirst = 99, progressive = 99;
};

// Opens EncFront.dll for a 352x240 picture with stereo audio, sets its
// field order and progressive words to `before`, loads `file` and answers
// the load's result with the words afterwards.
unsigned LoadInOfflineBuild(const std::string& file, OfflineFieldWords before, OfflineFieldWords* after);

// Saves the offline build's model with the field words given into `file`.
unsigned SaveFromOfflineBuild(const std::string& file, OfflineFieldWords words);

}  // namespace encfront_test
