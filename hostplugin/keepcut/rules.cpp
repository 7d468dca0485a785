/*
 * Turns the host's counts and the option rates into expected sizes, weighs them against the target
 * volume, and works out what each scene can copy, re-encode or fill with silence. The two
 * estimates are made to be passed to CheckDtrVolume, which gets the free space through
 * VolumeFreeSpace. The scene functions stand alone and keep nothing between calls, so drift and
 * running totals are the caller's to carry.
 */
#include "hostplugin/keepcut/rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/paths.h"
#include "win32/win32.h"

namespace hox {
namespace {

// Both streams in one multiplex cost this much more than their rates.
constexpr double kMultiplexShare = 1.012;
// The file holds this much more than its streams.
constexpr double kFileShare = 1.02;
constexpr char kFat16[] = "FAT16";

}  // namespace

void EstimateDtrOutputSize(const HoxHostInfo* host, const HoxOptions& options, double* streamBytes,
                           double* fileBytes) {
  const bool video = host->bVideo != 0, audio = host->bAudio != 0;
  const double audioRate = audio ? double(options.dwAudioBitRate) * 1000.0 : 0.0;
  double rate = (video ? double(options.dwVideoBitRate) * 1000.0 : 0.0) + audioRate;
  if (video && audio) rate = double(static_cast<unsigned long long>(rate * kMultiplexShare));

  // The frame rate is in thousandths: 250 frames at 25000 last 10 seconds. A zero rate gives no
  // length instead of a division by zero.
  const double videoSeconds =
      host->dwFrameRate ? double(host->dwFrameCount) / (double(host->dwFrameRate) / 1000.0) : 0.0;
  const DWORD samplingRate = host->audio.wf.nSamplesPerSec;
  const double audioSeconds = samplingRate ? double(host->dwSampleCount) / double(samplingRate) : 0.0;
  const double duration = audioSeconds > videoSeconds ? audioSeconds : videoSeconds;

  const double stream = rate * duration / 8.0;
  double file = stream;
  // With both streams the audio counts twice, within the stream and alone, which leaves room for
  // the temporary audio file beside the target.
  if (video && audio) file = audioRate * duration / 8.0 * kMultiplexShare + stream;
  *streamBytes = stream;
  *fileBytes = file * kFileShare;
}

int VolumeFreeSpace(const char* root, double* freeBytes, char (&fileSystem)[kFileSystemNameChars]) {
  char name[kFileSystemNameChars] = {};
  const bool known = GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name) != 0;
  if (known && std::strncmp(name, kFat16, sizeof kFat16 - 1) != 0) {
    std::memcpy(fileSystem, name, sizeof name);
    ULARGE_INTEGER available = {}, total = {}, totalFree = {};
    const BOOL r = GetDiskFreeSpaceExA(root, &available, &total, &totalFree);
    if (!r) return r;
    *freeBytes = double(available.QuadPart);
    return 1;
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  const BOOL r = GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters);
  if (!r) return r;
  *freeBytes = double(bytesPerSector) * double(sectorsPerCluster) * double(freeClusters);
  return 1;
}

DWORD CheckDtrVolume(const char* outputName, const char* folder, double streamBytes, double fileBytes) {
  const std::string_view name = outputName ? outputName : "";
  std::string root;
  if (name.size() >= 2 && name[1] == ':') {
    root = std::string(name.substr(0, 2)) + "\\";
  } else if (name.size() >= 2 && OrvIsPathSeparator(name[0]) && OrvIsPathSeparator(name[1])) {
    // A network volume cannot be asked for its free space.
  } else {
    root = folder ? folder : "";
  }
  if (!root.empty()) {
    double freeBytes = 0;
    char fileSystem[kFileSystemNameChars] = {};
    // A volume that cannot be queried does not hold the job back; only a known shortage does.
    if (VolumeFreeSpace(root.c_str(), &freeBytes, fileSystem) == 1 && fileBytes > freeBytes) return DTR_DISK_FULL;
  }
  if (streamBytes > kDtrMaxStreamBytes) return DTR_OVER_4GB;
  return 0;
}

// From start 1000 and length 500, a drift of 100 gives 1100 to 1500 and one of -100 gives 1000 to
// 1600. A drift of 600 exceeds the scene, so the range stays 1000 to 1500.
AudioRange CompensateAudioDrift(long long start, long long length, long long drift) {
  AudioRange r{start, start + length};
  // An excess the scene can give up comes off its start alone; only a
  // shortage is made up at its end.
  if (drift > 0 && start + drift > 0 && drift < length) {
    r.from = start + drift;
  } else if (drift < 0 && start + length - drift > r.from) {
    r.to = start + length - drift;
  }
  return r;
}

// With 1152 samples a frame, 0 written and a target of 2000, the sums 576 and 1728 lie below it
// and 2880 does not: 2 frames.
DWORD SilenceFramesFor(long long written, long long target, DWORD samplesPerFrame) {
  if (samplesPerFrame == 0) return 0;
  const long long half = samplesPerFrame / 2;
  DWORD frames = 0;
  for (; written + half < target; written += samplesPerFrame) ++frames;
  return frames;
}

AudioReencode PlanAudioReencode(long long length, long long room, DWORD chunkSamples, DWORD frameSamples,
                                bool last) {
  const long long frame = frameSamples, chunk = chunkSamples ? chunkSamples : frameSamples;
  if (frame == 0 || length < frame || room <= 0) return {0, 0};
  // The samples the frames of k whole chunks hold.
  auto coded = [&](long long k) { return (k * chunk + frame - 1) / frame * frame; };
  long long chunks = (length + chunk - 1) / chunk;
  // For length 10000, chunk 4096 and frame 1152, a scene with a follower takes 3 chunks, 12288
  // samples coded as 12672. The last scene takes 2, since 9216 lies nearer to 10000.
  if (last) {
    // Frames grow by at most chunk / frame + 1 a chunk: the nearest lie
    // within two chunks of the length's.
    const long long around = length / chunk;
    long long best = 0;
    for (long long k = around > 2 ? around - 2 : 0; k <= around + 2; ++k)
      if (std::llabs(coded(k) - length) < std::llabs(coded(best) - length)) best = k;
    chunks = best;
  }
  // The host's room may cut the last chunk short, so the coded size is worked out again from the
  // samples left.
  const long long samples = std::min(chunks * chunk, room);
  return {samples, coded((samples + chunk - 1) / chunk)};
}

// In IPBBPBB with first 0 and last 5, the next picture is a B, the walk back stops at the P at 4,
// and 2 pictures are counted.
DWORD UncopyableTail(const char* types, size_t count, size_t first, size_t last) {
  if (last + 1 >= count || types[last + 1] != 'B') return 0;
  size_t anchor = last;
  while (anchor > first && types[anchor] == 'B') --anchor;
  if (anchor <= first) return 0;
  return DWORD(last - anchor + 1);
}

}  // namespace hox
