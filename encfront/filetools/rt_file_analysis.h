// The real-time build's analysis of one MPEG file: three passes (program
// or system stream, video elementary stream, audio elementary stream) over
// 128 KB windows, the sequence headers read by the bound video library,
// and the frame and sample estimates of GetMPEGFileInfo(Ex).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/build.h"
#include "encfront/file_info.h"

namespace encfront {

inline constexpr DWORD kRtAnalysisWindow = 131072;

// A sequence-header parser: 1 when the header at the bytes was read into
// the record (the bound library's, ReadSequenceHeaderInfo), else 0.
using SequenceHeaderParser = int (*)(const BYTE* bytes, DWORD length, VideoHeaderInfo* info);

// Which pass recognised the file.
enum RtPassResult : DWORD { RT_PASS_NONE = 0, RT_PASS_VIDEO = 1, RT_PASS_AUDIO = 2, RT_PASS_SYSTEM = 7 };

struct RtAnalysis {
  MpegFileInfo info{};
  DWORD pass = RT_PASS_NONE;
  DWORD leadingData = 0;  // the recognising pass met its first header after byte 0 of the first window
  uint64_t size = 0;
};

// Runs the passes: 0, or a file tool result (3, 36, 256..259); the record
// keeps what the passes filled also when none recognised the file.
// `search` false: the first window's header must be at byte 0.
DWORD RtAnalyzeMpegFile(const char* name, bool search, SequenceHeaderParser parse, RtAnalysis* out);

// The picture rate x 1000 of a frame_rate_code: -1 for code 0, 0 for the
// reserved codes 9 to 15.
DWORD RtFrameRate1000(DWORD code);

// GetMPEGFileInfo (search false: 1 on success) and GetMPEGFileInfoEx
// (search true: 0 on success, *leadingData written on success only).
DWORD RtFileInfoEntry(const char* name, MpegFileInfo* record, bool search, DWORD* leadingData,
                      SequenceHeaderParser parse);

}  // namespace encfront
