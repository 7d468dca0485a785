#include "mdaccess/src/probe.h"

#include <cstring>

#include "common/mpeg_audio_header.h"
#include "mdaccess/src/stream_syntax.h"
#include "win32/files.h"

namespace md {

namespace {

constexpr uint32_t kRunHeaders = 4;
// Video probe bytes end this far before the bytes read (the decoder reads
// up to 4 bytes past its write offset); audio ones 2.
constexpr uint32_t kVideoTailBytes = 4;
constexpr uint32_t kAudioTailBytes = 2;
constexpr uint32_t kStartCodeBytes = 4;

// Reads up to `count` bytes; the bytes read.
uint32_t ReadUpTo(HANDLE file, uint8_t* out, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(file, out + total, count - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  return total;
}

bool IsStartCode(const uint8_t* b, uint32_t code) { return IsStartCodePrefix(b) && (0x100 | b[3]) == code; }

bool FindStartCode(const uint8_t* bytes, uint32_t count, uint32_t code) {
  for (uint32_t i = 0; i + kStartCodeBytes <= count; ++i)
    if (IsStartCode(bytes + i, code)) return true;
  return false;
}

// The stream's first packet start in the probe bytes or in the blocks that
// follow them in the file, up to 0x200000 bytes in all; the blocks are read
// into `area` behind the last 4 bytes of the one before.
bool FindPacketStart(HANDLE file, uint8_t* area, uint32_t probeCount, uint32_t code) {
  if (FindStartCode(area, probeCount, code)) return true;
  uint32_t kept = probeCount < kStartCodeBytes ? probeCount : kStartCodeBytes;
  std::memmove(area, area + probeCount - kept, kept);
  for (uint32_t total = probeCount; total < kProbeSearchBytes;) {
    const uint32_t got = ReadUpTo(file, area + kept, kProbeBytes);
    if (got == 0) return false;
    if (FindStartCode(area, kept + got, code)) return true;
    total += got;
    const uint32_t tail = kept + got < kStartCodeBytes ? kept + got : kStartCodeBytes;
    std::memmove(area, area + kept + got - tail, tail);
    kept = tail;
  }
  return false;
}

struct ProgramMarks {
  bool program = false;  // a valid pack header or packet of the first audio or video stream
  bool packSeen = false;
  uint32_t packKind = kPackUnknown;
};

ProgramMarks ScanProgramMarks(const uint8_t* bytes, uint32_t count, uint32_t tail, bool isAudio) {
  ProgramMarks m;
  const uint32_t end = count > tail ? count - tail : 0;
  for (uint32_t i = 0; i < end && i + 5 <= count; ++i) {
    const uint8_t* b = bytes + i;
    if (!IsStartCodePrefix(b)) continue;
    const uint32_t code = 0x100 | b[3];
    const uint32_t available = count - i;
    if (code == kPackStartCode) {
      if (IsMpeg1Pack(b, available) || IsMpeg2Pack(b, available)) m.program = true;
      if (!isAudio && PackKindOf(b) != kPackBroken) {
        m.packKind = PackKindOf(b);
        m.packSeen = true;
      }
    } else if (code == kAudioStreamCode || code == kVideoStreamCode) {
      if (IsMpeg1Packet(b, available) || IsMpeg2Packet(b, available)) m.program = true;
    }
    if (isAudio ? m.program : m.program && m.packSeen) break;
  }
  return m;
}

bool ProbeVideoElementary(MdVideoSlot* v, uint32_t count) {
  if (count <= kVideoTailBytes || !v->decoder.open) return false;
  v->context.readOffset = 0;
  v->context.writeOffset = int32_t(count - kVideoTailBytes);
  v->context.ringSize = int32_t(kRingBytes);
  const bool accepted = v->decoder.open(&v->context, &v->sequence) == VIDEO_OK;
  if (v->decoder.close) v->decoder.close();
  v->context.readOffset = 0;
  return accepted;
}

}  // namespace

bool HoldsAudioFrames(const uint8_t* bytes, uint32_t count, bool wholeFile) {
  const uint32_t headerBytes = orv::kMpegAudioHeaderBytes;
  for (uint32_t start = 0; start + headerBytes <= count; ++start) {
    orv::MpegAudioHeader first, h;
    if (!orv::ParseMpegAudioHeader(bytes + start, &first) || !orv::IsDecodableMpegAudioHeader(first)) continue;
    uint64_t at = start;
    uint32_t run = 0;
    bool broken = false;
    while (at + headerBytes <= count) {
      if (!orv::ParseMpegAudioHeader(bytes + at, &h) || !orv::IsDecodableMpegAudioHeader(h) ||
          h.layerBits != first.layerBits || h.samplingIndex != first.samplingIndex) {
        broken = true;
        break;
      }
      if (++run == kRunHeaders) return true;
      at += orv::MpegAudioFrameBytes(h);
    }
    // A shorter file: its frames reach exactly to its end (a header needs
    // more than the bytes left).
    if (wholeFile && !broken && at <= count) return true;
  }
  return false;
}

int ProbeStreamType(bool isAudio, MdVideoSlot* video, MdAudioSlot* audio) {
  HANDLE file = isAudio ? audio->file : video->file;
  uint8_t* bytes = isAudio ? audio->stream.coded : video->context.ringBase;
  if (!file || file == INVALID_HANDLE_VALUE || !bytes) return 0;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return 0;
  const uint32_t count = ReadUpTo(file, bytes, kProbeBytes);
  const ProgramMarks marks =
      ScanProgramMarks(bytes, count, isAudio ? kAudioTailBytes : kVideoTailBytes, isAudio);
  if (isAudio) {
    audio->programStream = marks.program ? kProgramStream : kElementaryStream;
    if (marks.program) return FindPacketStart(file, bytes, count, kAudioStreamCode);
    return HoldsAudioFrames(bytes, count, count < kProbeBytes);
  }
  video->programStream = marks.program ? kProgramStream : kElementaryStream;
  if (marks.program) {
    video->packKind = marks.packKind;
    // A program stream without video (only audio packets, say) is no
    // stream for a video slot.
    return marks.packSeen && FindPacketStart(file, bytes, count, kVideoStreamCode);
  }
  return ProbeVideoElementary(video, count);
}

}  // namespace md
