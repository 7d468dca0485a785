// KxDecode.dll: MPEG file access. Opens MPEG-1 and MPEG-2 program and
// elementary streams (also divided into numbered parts) by slot, finds and
// decodes pictures and audio by position through per-slot copies of the
// video decoder (KxVideo.dll) and the display library (KxDisp.dll) and the
// imported audio decoder (KxAudio.dll).
//
// The md* entry points (stdcall) answer small codes: slot numbers or
// MD_BEGIN_FAILED from the begin calls, MdReadResult from the reading calls,
// MdQueryResult from the position queries.
#pragma once

#include <cstdint>

// Slots of each kind (video and audio readers), numbered 0 to 99.
inline constexpr int32_t kMdSlots = 100;

inline constexpr int32_t MD_BEGIN_FAILED = -1;

enum MdReadResult : int32_t {
  MD_READ_FAILED = 0,
  MD_READ_DONE = 1,
  MD_READ_END = 2,  // end of stream: the last picture again, or silence
};

enum MdQueryResult : int32_t {
  MD_QUERY_FAILED = -1,
  MD_QUERY_ANSWERED = 0,
  MD_QUERY_END_OF_DATA = 8,
};
