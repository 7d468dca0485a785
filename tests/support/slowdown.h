// How many times longer a program of this build may take than the same
// program of a plain build: the sanitized builds run several times slower.
// The value is ORV_TEST_TIMEOUT_FACTOR of the top CMakeLists.txt (which also
// scales ctest's limits), handed to every program that links
// orv_testsupport; tests that shorten the platform's waits with
// ORV_TIME_SCALE, or kill a child after a time, allow for it with this one.
#pragma once

#ifndef ORV_TEST_SLOWDOWN
#error "ORV_TEST_SLOWDOWN comes with orv_testsupport: link it"
#endif

namespace orv::test {

inline constexpr int kSlowdown = ORV_TEST_SLOWDOWN;

}  // namespace orv::test
