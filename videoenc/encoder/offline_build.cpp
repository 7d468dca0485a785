// What the offline libraries (Qz3Video2.dll and Qz3Video.dll) answer where
// the real-time library has its own: the matrices an instance opens with
// and the reader of the sequence header with its user data.
#include "bitstream/headerparse.h"
#include "encoder/coding_stage.h"
#include "transform/scan.h"

namespace venc {

const WORD* OpenMatrix(DWORD intra) { return intra ? kDefaultIntraMatrix : kBuiltinNonIntraMatrix; }

DWORD ReadHeaderInfo(const BYTE* data, DWORD length, VideoHeaderInfo* info) {
  return ParseHeaderInfo(data, length, info);
}

}  // namespace venc
