// Stand-in bodies of the coding stages. Each stage replaces its part when it
// is built.
#include "encoder/seams.h"

namespace venc {

namespace {
DWORD NoPicture() { return VENC_PICTURE_DONE; }
void NoSlice(int32_t) {}
}  // namespace

void (*fnInputFrame)(const void*, const BITMAPINFOHEADER*, DWORD) = FrameStoreInput;
DWORD (*fnPictureStateFirst)() = NoPicture;
DWORD (*fnPictureStateNext)() = NoPicture;
void (*fnEncodeSlice)(int32_t) = NoSlice;

__attribute__((weak)) DWORD DetectSceneChange(DWORD, DWORD, const BYTE*, const BYTE*) {
  return 0;
}

__attribute__((weak)) DWORD AnalyseSegmentFirstPass() { return VENC_OK; }
__attribute__((weak)) DWORD BeginFirstPass() { return VENC_OK; }
__attribute__((weak)) DWORD BeginSecondPass() { return VENC_OK; }
__attribute__((weak)) DWORD EndFirstPass() { return VENC_OK; }
__attribute__((weak)) void EndSecondPass() {}
__attribute__((weak)) void AllocateTwoPassRate() {}
__attribute__((weak)) int32_t SecondPassVbvSize() { return static_cast<int32_t>(g.vbvSize); }
__attribute__((weak)) void LoadStoredVectors(DWORD, DWORD, DWORD, DWORD) {}

// Without the parser no buffer is recognised as a sequence header.
__attribute__((weak)) DWORD ParseHeaderInfo(const BYTE*, DWORD, VideoHeaderInfo*) {
  return VENC_WRONG_STATE;
}

// The sequence end code, until the header writers are built.
__attribute__((weak)) void WriteSequenceEnd(BitWriter& w, HeaderState& hs) {
  hs.sequenceEndWritten = true;
  AlignBitWriter(w);
  PutWord32(w, 32, 0x000001B7u);
}

// Without the header writers no skipped picture can be written.
__attribute__((weak)) int32_t WriteSkippedPicture(BitWriter&, int32_t, int32_t, uint32_t,
                                                  int32_t, int32_t, bool) {
  return VENC_OUTPUT_FULL;
}

}  // namespace venc
