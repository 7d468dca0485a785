// The stream-join library: StreamjoinQueryFileInfo describes an MPEG-1
// system stream, an MPEG-2 program stream or a video or audio elementary
// stream; StreamjoinDemux hands every packet's payload, in file order, to
// a callback with its stream identifier byte (an elementary stream whole,
// as 0xE0 or 0xC0).
#include "outside/streamjoin/streamjoin.h"

#include <cstring>
#include <vector>

#include "mpeg_headers.h"
#include "pack_walk.h"
#include "win32/files.h"
#include "win32/handles.h"

using namespace mpegparse;

namespace {

// StreamjoinQueryFileInfo looks no further than this first megabyte, so headers that begin later
// in a file go unseen.
constexpr DWORD kProbeBytes = 1 << 20;
constexpr DWORD kDemuxBlock = 1 << 20;
// Once this much video payload is gathered without a usable sequence header, DescribeSystem stops
// adding more.
constexpr size_t kVideoProbeBytes = 65536;
constexpr size_t kTransportPacket = 188;
constexpr uint8_t kTransportSync = 0x47;
constexpr BYTE kElementaryVideoId = 0xE0, kElementaryAudioId = 0xC0;
enum : DWORD { kJoinOk = 0, kJoinFailed = 1 };

// Owns the handle and closes it on destruction. Pass it by reference, as the demultiplexers do: a
// copy would close the same handle a second time.
class File {
 public:
  // A null name takes the same failed state as an unopenable file, so ok() is the one test callers
  // need.
  explicit File(const char* name)
      : h_(name ? CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr)
                : INVALID_HANDLE_VALUE) {}
  ~File() {
    if (ok()) CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  // True with *got at 0 means the end of the file; false means the read itself failed.
  bool Read(BYTE* to, DWORD count, DWORD* got) { return ReadFile(h_, to, count, got, nullptr) != FALSE; }

 private:
  HANDLE h_;
};

// Wants the sync byte at offsets 0, 188 and 376, since one 0x47 alone could be chance. Fewer than
// 564 bytes never count as transport.
bool IsTransport(const BYTE* p, size_t n) {
  return n >= 3 * kTransportPacket && p[0] == kTransportSync && p[kTransportPacket] == kTransportSync &&
         p[2 * kTransportPacket] == kTransportSync;
}

// Turns the header's mode number into the record's own code, which runs differently: 0 becomes 3,
// 2 stays 2, 3 becomes 1 and 1 becomes 4.
BYTE ModeCode(LONG mode) {
  switch (mode) {
    case 0: return STREAMJOIN_MODE_STEREO;
    case 2: return STREAMJOIN_MODE_DUAL;
    case 3: return STREAMJOIN_MODE_SINGLE;
    default: return 4;  // joint stereo
  }
}

// A header that parses but yields no bit rate or sampling rate is refused too, which weeds out
// chance matches when DescribeSystem tries each 0xFF byte. The parse must come first, because the
// other two tests read what it stored in h.
bool UsableAudio(const BYTE* p, size_t n, AudioHeaderInfo* h) {
  return ParseAudioHeader(p, n, h) == kParsed && AudioHeaderBitRate(*h) != 0 &&
         SamplingRateOf(uint32_t(h->samplingFrequency)) != 0;
}

void FillAudio(const AudioHeaderInfo& h, StreamjoinFileInfo* info) {
  info->audioBitRate = AudioHeaderBitRate(h);
  info->audioSamplingRate = SamplingRateOf(uint32_t(h.samplingFrequency));
  info->audioLayer = DWORD(h.layer);
  info->audioMode = ModeCode(h.mode);
}

void FillVideo(const SequenceRecord& s, StreamjoinFileInfo* info) {
  info->aspectRatio = s.aspectRatio;
  info->frameRate1000 = FrameRate1000Of(s.frameRateCode);
  info->videoBitRate = s.bitRate;
  info->width = s.width;
  info->height = s.height;
  info->userDataBitRate = s.userDataBitRate;
  info->userDataFrameCount = s.userDataFrameCount;
}

// The first sequence header of video data: true with its record.
bool FindSequence(const std::vector<BYTE>& v, SequenceRecord* s) {
  // Only the first sequence header code is tried. If its header does not parse, for instance
  // because the data ends inside it, the answer is false and the caller may ask again with more
  // bytes.
  for (size_t i = 0; i + 4 <= v.size(); ++i)
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == kSequenceHeaderCode)
      return ScanSequenceHeader(v.data() + i, v.size() - i, s) == kParsed;
  return false;
}

// Walks the packs and packets of the probe until one video and one audio header are known or the
// walk can't go on. It may leave info partly filled when it returns false.
bool DescribeSystem(const BYTE* p, size_t n, StreamjoinFileInfo* info) {
  PackWalker walker(p, n, 0);
  if (!walker.Start(true)) return false;
  std::vector<BYTE> video;
  bool packSeen = false, videoFound = false, audioFound = false;
  DWORD kind = kPackMpeg1;
  WalkItem item;
  while (!(videoFound && audioFound)) {
    const WalkEvent e = walker.Next(&item);
    if (e == kWalkEnd) {
      // The walker reported an end; Resync decides whether there is a further place to continue
      // from.
      if (!walker.Resync()) break;
      continue;
    }
    if (e != kWalkPack && e != kWalkPacket) break;
    if (e == kWalkPack) {
      // The first pack alone settles the mux rate and the MPEG kind; later packs are skipped.
      if (!packSeen) info->muxRate = item.pack.muxRate, kind = item.pack.kind;
      packSeen = true;
      continue;
    }
    const BYTE* payload = p + item.at + item.packet.payload;
    const size_t bytes = item.packet.bytes - item.packet.payload;
    if (item.code >= kFirstVideoCode && item.code <= kLastVideoCode && !videoFound &&
        video.size() < kVideoProbeBytes) {
      // Payloads are joined and searched again from the start, because a sequence header may be
      // split between two packets. Packets of all video identifiers go into the same buffer.
      video.insert(video.end(), payload, payload + bytes);
      SequenceRecord s;
      if (FindSequence(video, &s)) {
        FillVideo(s, info);
        videoFound = true;
      }
    } else if (item.code >= kFirstAudioCode && item.code <= kLastAudioCode && !audioFound) {
      AudioHeaderInfo h;
      // Unlike video, an audio header must lie within one payload. A payload may start in the
      // middle of a frame, so each offset with four bytes left is tried.
      for (size_t i = 0; i + 4 <= bytes; ++i)
        if (payload[i] == 0xFF && UsableAudio(payload + i, bytes - i, &h)) {
          FillAudio(h, info);
          audioFound = true;
          break;
        }
    }
  }
  // One described stream is enough, so a file with only video or only audio passes, but a pack
  // must have been seen.
  if (!packSeen || !(videoFound || audioFound)) return false;
  info->streamType = kind == kPackMpeg2 ? STREAMJOIN_MPEG2_PROGRAM : STREAMJOIN_MPEG1_SYSTEM;
  return true;
}

// Hands a whole elementary stream to the callback in blocks.
DWORD DemuxElementary(File& f, BYTE id, StreamjoinDataProc data, uint64_t* read) {
  std::vector<BYTE> block(kDemuxBlock);
  for (;;) {
    DWORD got = 0;
    if (!f.Read(block.data(), kDemuxBlock, &got)) return kJoinFailed;
    if (got == 0) return kJoinOk;
    *read += got;
    // A stop asked for by the callback counts as success, and the block it was given is already in
    // *read.
    if (data(id, got, block.data()) == 0) return kJoinOk;
  }
}

// Reads into a buffer, walks the complete items in it, then moves the unconsumed tail to the front
// so that the next read completes it. The walker is built anew each round because the bytes have
// moved.
DWORD DemuxSystem(File& f, StreamjoinDataProc data, uint64_t* read) {
  std::vector<BYTE> buffer(2 * kDemuxBlock);
  size_t held = 0;
  bool atEnd = false, started = false;
  while (!atEnd) {
    DWORD got = 0;
    if (!f.Read(buffer.data() + held, DWORD(buffer.size() - held), &got)) return kJoinFailed;
    *read += got;
    held += got;
    // An empty read still lets the round finish, so the held bytes are walked a last time.
    atEnd = got == 0;
    PackWalker walker(buffer.data(), held, 0);
    if (!started) {
      started = walker.Start(true);
      if (!started) {
        // Keep the last bytes, which may begin a pack start code.
        const size_t keep = held > 3 ? 3 : held;
        std::memmove(buffer.data(), buffer.data() + held - keep, keep);
        held = keep;
        continue;
      }
    }
    WalkItem item;
    for (bool more = true; more;) {
      switch (walker.Next(&item)) {
        case kWalkPack:
          break;
        case kWalkPacket:
          // The size test skips empty payloads and keeps the unsigned subtraction from wrapping.
          // The pointer leads into the buffer, whose bytes move after the walk, so the callback
          // must use or copy them before it returns.
          if (item.packetHeaderValid && item.packet.bytes > item.packet.payload &&
              data(item.code, DWORD(item.packet.bytes - item.packet.payload),
                   buffer.data() + item.at + item.packet.payload) == 0)
            return kJoinOk;
          break;
        case kWalkEnd:
          more = walker.Resync();
          break;
        default:
          // Any other event ends this round; the bytes from the walker's position on wait for more
          // data.
          more = false;
      }
    }
    // The position is capped at held, or the subtraction below would wrap.
    const size_t from = walker.Position() < held ? walker.Position() : held;
    std::memmove(buffer.data(), buffer.data() + from, held - from);
    held -= from;
  }
  return kJoinOk;
}

}  // namespace

ORV_API DWORD WINAPI StreamjoinQueryFileInfo(const char* fileName, StreamjoinFileInfo* info) {
  if (!info) return kJoinFailed;
  File f(fileName);
  if (!f.ok()) return kJoinFailed;
  std::vector<BYTE> p(kProbeBytes);
  DWORD got = 0;
  if (!f.Read(p.data(), kProbeBytes, &got) || got < 4 || IsTransport(p.data(), got)) return kJoinFailed;
  // Results are gathered here and copied out only on success, so the caller's record stays
  // untouched on failure.
  StreamjoinFileInfo found{};
  SequenceRecord s;
  AudioHeaderInfo h;
  if (DescribeSystem(p.data(), got, &found)) {
  } else if (ScanSequenceHeader(p.data(), got, &s) == kParsed) {
    // Clears what DescribeSystem may have stored, such as a mux rate, before it gave up.
    found = StreamjoinFileInfo{};
    FillVideo(s, &found);
    found.streamType = s.mpeg2 ? STREAMJOIN_MPEG2_VIDEO : STREAMJOIN_MPEG1_VIDEO;
  } else if (UsableAudio(p.data(), got, &h)) {
    found = StreamjoinFileInfo{};
    FillAudio(h, &found);
    found.streamType = STREAMJOIN_MPEG1_AUDIO;
  } else {
    return kJoinFailed;
  }
  *info = found;
  return kJoinOk;
}

ORV_API DWORD WINAPI StreamjoinDemux(const char* fileName, const StreamjoinFileInfo* info, StreamjoinDataProc data,
                                     StreamjoinEndProc end) {
  if (!info || !data) return kJoinFailed;
  File f(fileName);
  if (!f.ok()) return kJoinFailed;
  uint64_t read = 0;
  DWORD result = kJoinFailed;
  // Of info only the stream type is used; every type not listed is walked as a system stream.
  switch (info->streamType) {
    case STREAMJOIN_MPEG1_VIDEO:
    case STREAMJOIN_MPEG2_VIDEO:
      result = DemuxElementary(f, kElementaryVideoId, data, &read);
      break;
    case STREAMJOIN_MPEG1_AUDIO:
      result = DemuxElementary(f, kElementaryAudioId, data, &read);
      break;
    default:
      result = DemuxSystem(f, data, &read);
  }
  // Once the file is open, end is called after a failure or a stop as well. It gets the low 32
  // bits of the count.
  if (end) end(DWORD(read));
  return result;
}
