// The process-wide start-time cache of the program streams' positioning,
// and the learning of a file's first random-access point.
#include "mdaccess/src/video_position.h"

#include <cstring>

#include "mdaccess/src/picture_scan.h"
#include "mdaccess/src/segment_reader.h"

namespace md {

namespace {

constexpr int32_t kStartLearnFrames = 60;

// The start-time cache: one file's first random-access point.
constexpr uint32_t kCacheTag = 0x496e696e;
struct StartTimeCache {
  uint32_t tag;
  char key[276];
  uint64_t stamp;
  uint64_t position;
};
StartTimeCache gCache;

// The file (and the frame rate) whose first random-access point could not
// be learnt the last time: every later positioning of it would position the
// same frames again in vain, so it goes on without.
struct UnlearntStart {
  char key[kIdentityChars];
  uint32_t frameRate;
};
UnlearntStart gUnlearnt;

void ReadyCache() {
  if (gCache.tag == kCacheTag) return;
  std::memset(&gCache, 0, sizeof gCache);
  gCache.tag = kCacheTag;
}

}  // namespace

void StoreStartTimeCache(const char* path, uint64_t stamp, uint64_t position) {
  ReadyCache();
  char key[kIdentityChars];
  MakeFileIdentity(path, key);
  std::memset(gCache.key, 0, sizeof gCache.key);
  std::memcpy(gCache.key, key, kIdentityChars);
  gCache.stamp = stamp;
  gCache.position = position;
}

int LoadStartTimeCache(const char* path, uint64_t* stamp, uint64_t* position) {
  ReadyCache();
  *stamp = *position = 0;
  char key[kIdentityChars];
  if (!MakeFileIdentity(path, key) || gCache.key[0] == 0) return 0;
  if (std::strncmp(gCache.key, key, kIdentityComparedChars) != 0) return 0;
  *stamp = gCache.stamp;
  *position = gCache.position;
  return 1;
}

void ClearStartTimeCache() {
  gCache.tag = 0;
  ReadyCache();
  gUnlearnt = UnlearntStart{};
}

int LearnVideoStartStamp(MdVideoSlot* s, uint64_t* stamp, uint64_t* position) {
  if (LoadStartTimeCache(s->path, stamp, position)) return 1;
  char key[kIdentityChars];
  const bool identified = MakeFileIdentity(s->path, key);
  if (identified && gUnlearnt.frameRate == s->frameRate && std::strncmp(gUnlearnt.key, key, kIdentityComparedChars) == 0)
    return 0;
  for (int32_t frame = 0; frame < kStartLearnFrames; ++frame) {
    int32_t start = 0;
    if (PositionVideoPs(frame, &start, s) == kPositioned && s->decodeStartStamp != 0) {
      *stamp = s->decodeStartStamp;
      *position = s->decodeStartPosition;
      StoreStartTimeCache(s->path, *stamp, *position);
      return 1;
    }
  }
  if (identified) {
    std::memcpy(gUnlearnt.key, key, kIdentityChars);
    gUnlearnt.frameRate = s->frameRate;
  }
  return 0;
}

}  // namespace md
