/*
 * Holds the process's one job state, picks a job's options and sizes its coded-video buffer.
 */
#include <algorithm>

#include "hostplugin/keepcut/job.h"

namespace hox {
namespace {

constexpr DWORD kMinVideoCodeBytes = 0x20000;

}  // namespace

DtrJobState& DtrJob() {
  static DtrJobState state;
  return state;
}

const HoxOptions& DtrOptions(const EncodeJob* job) {
  return job->hostInfo.options ? *job->hostInfo.options : job->options;
}

// At 8000 kbit/s the buffer is 1,000,000 * 3 / 2 + 8 = 1,500,008 bytes; low rates get 196,616 from
// the minimum.
DWORD VideoCodeBufferBytes(DWORD videoKbps) {
  return std::max<DWORD>((videoKbps >> 3) * 1000, kMinVideoCodeBytes) * 3 / 2 + 8;
}

}  // namespace hox
