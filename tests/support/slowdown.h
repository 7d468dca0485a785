// How many times longer a program of this build may take than the same
// program of a plain build: the sanitized builds run several times slower.
// The same factors as ORV_TEST_TIMEOUT_FACTOR in the top CMakeLists.txt,
// which scales ctest's limits; tests that shorten the platform's waits with
// ORV_TIME_SCALE, or kill a child after a time, allow for it with this one.
#pragma once

namespace orv::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

}  // namespace orv::test
