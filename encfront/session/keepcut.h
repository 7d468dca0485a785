// The header rewriting of Keepcut sessions: a video stream assembled from
// copied coded pictures and re-encoded ones is made to read as one stream
// (one aspect code, GOP time codes that count every picture before them,
// one identification block of the encoder after the first sequence header).
#pragma once

#include "win32/types.h"

namespace encfront {

// The running state of one session's video stream.
struct KeepcutHeaderState {
  DWORD frameCount = 0;         // pictures passed so far (dwFrameCount)
  bool firstSequenceSeen = false;
};

// What the session fixes for the rewrite.
struct KeepcutHeaderParams {
  DWORD aspect = 0;             // aspect_ratio_information of every sequence header
  DWORD pictureRateCode = 0;    // of the time codes
  bool raiseBitRate = false;    // variable rate: bit_rate_value at least the maximum
  DWORD maxBitRate = 0;         // bit/s
  DWORD bitRate = 0;            // bit/s, into the identification block
  DWORD plannedFrames = 0;      // into the identification block
  bool checkCount = false;      // the video library has coded nothing yet
  DWORD picturesCoded = 0;
};

// The identification block the encoder writes after the sequence header
// that starts its stream: start code, signature, 10 bytes of bit rate and
// frame count.
constexpr DWORD kIdentificationBytes = 39;

// Rewrites the headers of a coded block in place, up to `maxPictures`
// pictures. The block may grow by the identification block, within
// `capacity` bytes: 0, or 20 when it would not fit (nothing changed then).
DWORD UpdateVideoHeader(KeepcutHeaderState& state, const KeepcutHeaderParams& params, DWORD maxPictures,
                        BYTE* block, DWORD* bytes, DWORD capacity);

// The 25-bit time_code {drop_frame_flag, hours, minutes, marker, seconds,
// pictures} of picture number n at a picture-rate code; drop-frame counting
// at 29.97.
DWORD Integer2TimeCode(DWORD n, DWORD pictureRateCode);

// A block's trailing sequence end code (00 00 01 B7), removed: the new
// byte count.
DWORD WithoutTrailingSequenceEnd(const BYTE* block, DWORD bytes);

}  // namespace encfront
