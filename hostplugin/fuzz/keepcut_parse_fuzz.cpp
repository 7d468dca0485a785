// libFuzzer target: the Keepcut stream scanners, the program-stream item
// walk and the coded-data transfer over the input. The first two bytes
// choose the block and piece sizes; the rest is the stream, walked in
// blocks (an incomplete item read again from its start, as the Keepcut
// sides read), scanned as an elementary stream in pieces, and its payloads
// handed to the transfer on a session that takes everything.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "hostplugin/keepcut/scan.h"
#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/src/ps_parse.h"

using namespace hox;

namespace {

constexpr DWORD kCodeBufferBytes = 1 << 16;
constexpr DWORD kSkipBytes = 12;

EncodeErrorCode WINAPI Take(HANDLE, EncodeFeedData*) { return 0; }
EncodeErrorCode WINAPI Skip(HANDLE, VideoSkipFrameRecord* r) {
  if (r->capacity < kSkipBytes) return 6;
  const BYTE picture[kSkipBytes] = {0, 0, 1, 0, 0, 0x58, 0xFF, 0xF8, 0, 0, 1, 1};
  std::copy(picture, picture + kSkipBytes, r->output);
  r->bytesWritten = kSkipBytes;
  return 0;
}

struct Setup {
  Setup() {
    TransferSession s;
    s.videoData = s.videoFlush = s.videoStop = Take;
    s.audioData = s.audioFlush = s.audioStop = Take;
    s.skipFrame = Skip;
    s.audioHandOffBytes = [] { return DWORD(1000); };
    SetTransferSession(s);
  }
};

// Pieces of 1 to `most` bytes, changing from piece to piece.
size_t NextPiece(size_t* state, size_t most) {
  *state = *state * 1103515245u + 12345u;
  return 1 + (*state >> 8) % most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  const size_t block = 16 + size_t(data[0]) * 64;
  size_t piece = data[1];
  const std::vector<BYTE> stream(data + 2, data + size);  // exact size: reads past it are caught
  const DWORD n = DWORD(stream.size());

  VideoScanner vs{};
  AudioScanner as{};
  StreamParser parser{};
  parser.videoScanner = &vs;
  parser.audioScanner = &as;
  ScanVideoStartCodes(vs, nullptr, 0, SCAN_RESET);
  ScanAudioFrames(as, nullptr, 0, SCAN_RESET);
  parser.pack.kind = data[1] & 1 ? PACK_MPEG1 : PACK_NONE;

  std::vector<BYTE> videoCode(kCodeBufferBytes), audioCode(kCodeBufferBytes);
  AudioScanner feederScanner{};
  FirstSequenceHeader kept{};
  VideoTransfer vt;
  vt.buffer = videoCode.data();
  vt.capacity = kCodeBufferBytes;
  vt.firstSequenceHeader = &kept;
  vt.referenceWidth = 352;
  vt.referenceHeight = 288;
  ResetVideoCodeOutput(vt, CODE_OUTPUT_NEW, 1 + data[0] % 40, data[1] & 3);
  AudioTransfer audio;
  audio.buffer = audioCode.data();
  audio.capacity = kCodeBufferBytes;
  audio.scanner = &feederScanner;
  ResetAudioCodeOutput(audio, CODE_OUTPUT_NEW, data[0] & 1 ? kNoSampleLimit : int32_t(data[0]) * 1152);

  // The item walk.
  DWORD position = 0;
  for (int steps = 0; position < n && steps < 100000; ++steps) {
    const DWORD got = DWORD(std::min<size_t>(block, n - position));
    std::vector<BYTE> chunk(stream.begin() + position, stream.begin() + position + got);
    DWORD offset = 0;
    while (offset < got) {
      DWORD code = 0, length = 0;
      const DWORD r = ParseNextStreamItem(parser, chunk.data() + offset, got - offset, &code, &length);
      if (r != PARSE_OK) break;
      if (length == 0 || length > got - offset) __builtin_trap();
      const PesHeaderInfo* info = code == 0xE0 ? &parser.video : code == 0xC0 ? &parser.audio : nullptr;
      if (info && info->payloadOffset < length) {
        DWORD consumed = 0;
        const BYTE* payload = chunk.data() + offset + info->payloadOffset;
        const DWORD bytes = length - info->payloadOffset;
        if (code == 0xE0)
          PutVideoCode(vt, payload, bytes, &consumed, data[0] & 3);
        else
          PutAudioCode(audio, payload, bytes, &consumed, data[0] & 1);
        if (consumed > bytes) __builtin_trap();
      }
      offset += length;
    }
    if (offset == 0) {
      if (got < block) break;
      offset = got;  // an item longer than the block: go on behind it
    }
    position += offset;
  }
  DWORD passed = 0;
  UpdateVideoCodeFlush(vt, &passed);
  UpdateAudioCodeFlush(audio, &passed);

  // The elementary-stream scans in pieces, and the first-header copy.
  ScanVideoStartCodes(vs, nullptr, 0, SCAN_RESET);
  ScanAudioFrames(as, nullptr, 0, SCAN_RESET);
  for (DWORD at = 0; at < n;) {
    const DWORD m = DWORD(std::min<size_t>(NextPiece(&piece, 600), n - at));
    std::vector<BYTE> part(stream.begin() + at, stream.begin() + at + m);
    ScanVideoStartCodes(vs, part.data(), int32_t(m), SCAN_PIECE);
    if (vs.state.keptLength > kKeptHeaderBytes) __builtin_trap();
    if (ScanAudioFrames(as, part.data(), int32_t(m), SCAN_PIECE) != SCAN_OK) ScanAudioFrames(as, nullptr, 0, SCAN_RESET);
    at += m;
  }
  DWORD offset = 0, code = 0;
  FindPackStart(stream.data(), n, &offset);
  FindStartCode(stream.data(), n, &code, &offset);
  SkipToSystemStartCode(stream.data(), n, &offset);
  return 0;
}
