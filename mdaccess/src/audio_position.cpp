#include "mdaccess/src/audio_position.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/mpeg_audio_header.h"
#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/stream_syntax.h"
#include "mdaccess/src/video_position.h"

namespace md {

namespace {

constexpr uint64_t kTicksPerSecond = 90000;
constexpr uint32_t kResyncRun = 3;

uint32_t Pending(const MdAudioSlot* s) { return s->stream.writeOffset - s->stream.readOffset; }

// Moves the bytes not yet decoded to the front of the coded buffer.
void CompactCoded(MdAudioSlot* s) {
  KxAudioStream& st = s->stream;
  if (st.readOffset == 0) return;
  std::memmove(st.coded, st.coded + st.readOffset, Pending(s));
  st.writeOffset -= st.readOffset;
  st.readOffset = 0;
}

// Appends bytes to the coded buffer, first dropping the bytes before the
// read offset: false when they do not fit.
bool AppendCoded(MdAudioSlot* s, const uint8_t* bytes, uint32_t count) {
  KxAudioStream& st = s->stream;
  if (st.writeOffset + count > kCodedAudioBytes) CompactCoded(s);
  if (st.writeOffset + count > kCodedAudioBytes) return false;
  std::memcpy(st.coded + st.writeOffset, bytes, count);
  st.writeOffset += count;
  return true;
}

// The slot's bookkeeping of one audio packet's stamp and bytes: a stamp
// later than the bytes received since the last one account for means
// missing frames, kept as silence to insert.
void CountPacket(MdAudioSlot* s, const WalkedPacket& p) {
  if (p.hasStamp) {
    if (s->lastPacketStamp != 0 && p.stamp > s->lastPacketStamp && s->frameBytes) {
      const int64_t expected = int64_t((p.stamp - s->lastPacketStamp) * s->bitRate / 8 / kTicksPerSecond);
      const int64_t shortfall = expected - int64_t(s->bytesSinceStamp);
      if (shortfall > 0) s->silenceFramesPending += uint32_t(shortfall / s->frameBytes);
    }
    s->lastPacketStamp = p.stamp;
    s->bytesSinceStamp = 0;
  }
  s->bytesSinceStamp += p.payloadBytes;
}

// Reads the elementary stream's bytes at the file position behind the
// buffered ones: the bytes read, or -1 for a read error.
int64_t ReadEsBytes(MdAudioSlot* s, uint32_t count) {
  CompactCoded(s);
  count = std::min(count, kCodedAudioBytes - s->stream.writeOffset);
  uint32_t total = 0;
  while (total < count) {
    uint32_t got = std::min(count - total, kReadBlockBytes);
    const int code = ReadAt(&s->reader, s->readBlock, &got, s->filePosition);
    if (code == kReadError) return -1;
    if (code != kReadDone) break;
    std::memcpy(s->stream.coded + s->stream.writeOffset, s->readBlock, got);
    s->stream.writeOffset += got;
    s->filePosition += got;
    total += got;
  }
  return total;
}

// Walks audio packets from the file position until `need` bytes lie beyond
// the read offset: kAudioPositioned, kAudioEndOfData, or a read error.
int WalkMore(MdAudioSlot* s, uint32_t need) {
  PacketWalk walk(&s->reader, s->readBlock, kReadBlockBytes, s->filePosition, kNoLimit, &s->packKind);
  while (Pending(s) < need) {
    WalkedPacket p;
    const int code = walk.Next(kAudioStreamCode, &p);
    if (code == kReadError) return code;
    if (code != kSearchFound) {
      s->endOfData = 1;
      return kAudioEndOfData;
    }
    if (!AppendCoded(s, p.payload, p.payloadBytes)) return kAudioPositioned;  // the buffer is full
    CountPacket(s, p);
    s->filePosition = p.end;
  }
  return kAudioPositioned;
}

// The frame facts of the header a sync search found, and its length.
bool HeaderAt(const uint8_t* bytes, orv::MpegAudioHeader* h) {
  return orv::ParseMpegAudioHeader(bytes, h) && orv::IsDecodableMpegAudioHeader(*h);
}

// Where the bytes appended to the coded buffer came from, packet by packet,
// so that a header found in the buffer has its place in the file. Bytes are
// counted over everything appended, which compaction does not change.
class PayloadPlaces {
 public:
  void Appended(const WalkedPacket& p) {
    places_.push_back({appended_, p.end - p.payloadBytes, p.position});
    appended_ += p.payloadBytes;
  }
  // The file position of the byte at `offset` in the coded buffer, and the
  // start of the packet holding it.
  bool Find(const KxAudioStream& st, uint32_t offset, uint64_t* position, uint64_t* packet) const {
    const uint64_t at = appended_ - (st.writeOffset - offset);
    for (auto it = places_.rbegin(); it != places_.rend(); ++it) {
      if (it->first > at) continue;
      *position = it->payload + (at - it->first);
      *packet = it->packet;
      return true;
    }
    return false;
  }

 private:
  struct Place {
    uint64_t first;    // the count of bytes appended before this payload
    uint64_t payload;  // the payload's file position
    uint64_t packet;   // the packet's file position
  };
  std::vector<Place> places_;
  uint64_t appended_ = 0;
};

int PositionAudioPs(uint32_t first, uint32_t count, uint32_t* frameStart, MdAudioSlot* s) {
  const uint64_t spf = s->samplesPerFrame, rate = s->samplingRate;
  const uint64_t k = first / spf;
  const uint64_t offset = first - k * spf;
  const uint64_t frames = (count + offset + spf - 1) / spf;
  const uint64_t need64 = std::max<uint64_t>(frames, 1) * s->frameBytes;
  const uint32_t need = uint32_t(std::min<uint64_t>(need64, kCodedAudioBytes));
  const uint64_t target = k * spf * kTicksPerSecond / rate;
  const uint64_t low = target > kTicksPerSecond ? target - kTicksPerSecond : 0;
  uint64_t relative = 0, position = 0;
  // What the buffer held belongs to an earlier request.
  s->stream.readOffset = s->stream.writeOffset = 0;
  const int found = TimeSearch(&s->reader, s->readBlock, kReadBlockBytes, kAudioStreamCode, low, target, &relative,
                               &position, &s->packKind);
  if (found != kSearchFound) {
    // No audio packet that late.
    const SegmentReader& r = s->reader;
    if (found != kReadError && r.totalSize && int64_t(r.endStamp - r.startStamp) > 0 &&
        low > r.endStamp - r.startStamp)
      return kAudioBeyondEnd;
    return found;
  }
  if (s->packKind != kPackMpeg1 && s->packKind != kPackMpeg2) return kAudioUnsupported;
  // The first header of the packet is the frame its stamp belongs to.
  uint64_t number = (relative * rate / kTicksPerSecond + spf / 2) / spf * spf;
  s->stream.readOffset = s->stream.writeOffset = 0;
  s->lastPacketStamp = 0;
  s->bytesSinceStamp = 0;
  s->silenceFramesPending = 0;
  bool located = false;
  PayloadPlaces places;
  PacketWalk walk(&s->reader, s->readBlock, kReadBlockBytes, position, kNoLimit, &s->packKind);
  for (;;) {
    WalkedPacket p;
    const int code = walk.Next(kAudioStreamCode, &p);
    if (code == kReadError) return code;
    if (code != kSearchFound) {
      s->endOfData = 1;
      if (located) *frameStart = uint32_t(number);
      return kAudioEndOfData;
    }
    // Bytes already searched go first; a buffer full of bytes in which no
    // header was found ends the positioning.
    if (!AppendCoded(s, p.payload, p.payloadBytes)) {
      if (!located) return kAudioFailed;
      break;
    }
    if (!located) places.Appended(p);
    CountPacket(s, p);
    s->filePosition = p.end;
    while (!located) {
      if (KxAudioFindHeader(&s->stream) != KXAUDIO_FOUND) break;
      orv::MpegAudioHeader h;
      if (number >= k * spf) {
        // The frame's header, and the packet its first byte came in.
        located = places.Find(s->stream, s->stream.readOffset, &s->framePosition, &s->headerPacketPosition);
        if (!located) return kAudioFailed;
        break;
      }
      if (!HeaderAt(s->stream.coded + s->stream.readOffset, &h)) break;
      s->stream.readOffset += std::max<uint32_t>(orv::MpegAudioFrameBytes(h), 1);
      number += spf;
    }
    if (located && Pending(s) >= need) break;
  }
  *frameStart = uint32_t(number);
  return kAudioPositioned;
}

int PositionAudioEs(uint32_t first, uint32_t count, uint32_t* frameStart, MdAudioSlot* s) {
  const uint64_t spf = s->samplesPerFrame, rate = s->samplingRate;
  const uint64_t k = first / spf;
  const uint64_t offset = first - k * spf;
  const uint64_t frames = (count + offset + spf - 1) / spf;
  const uint32_t need = uint32_t(std::min<uint64_t>(std::max<uint64_t>(frames, 1) * s->frameBytes, kCodedAudioBytes));
  *frameStart = uint32_t(k * spf);
  const uint64_t estimate = k * spf * s->bitRate / rate / 8;
  // Padded frames make the estimate up to a byte late: the search starts
  // half a frame before it.
  uint64_t position = estimate > s->frameBytes / 2 ? estimate - s->frameBytes / 2 : 0;
  // What the buffer held belongs to an earlier request.
  s->stream.readOffset = s->stream.writeOffset = 0;
  if (!ResyncAudio(s, &position)) {
    s->endOfData = 1;
    return kAudioEndOfData;
  }
  s->filePosition = position;
  const int64_t got = ReadEsBytes(s, need);
  if (got < 0) return kReadError;
  s->framePosition = s->headerPacketPosition = position;
  if (uint32_t(got) < need) {
    s->endOfData = 1;
    return kAudioEndOfData;
  }
  return kAudioPositioned;
}

// The stamp of the file's first random-access point of video, from the
// start-time cache or from a reader of the file's video opened for the
// purpose (whose positioning learns it even when the decoder then refuses
// the pictures). False for a file without a video stream.
bool VideoStartStamp(MdAudioSlot* s, uint64_t* stamp) {
  uint64_t position = 0;
  if (LoadStartTimeCache(s->path, stamp, &position)) return true;
  const int32_t video = BeginVideoReader(s->path, nullptr);
  if (video >= 0) EndVideoReader(video);
  return LoadStartTimeCache(s->path, stamp, &position) != 0;
}

}  // namespace

int PositionAudio(uint32_t first, uint32_t count, uint32_t* frameStart, MdAudioSlot* s) {
  const int reset = ResetReaderIfChanged(&s->reader, s->path, s->file);
  if (reset < 0) return kAudioFailed;
  if (reset) s->videoStartKnown = 0;  // another file under the name
  s->file = nullptr;  // the reader owns the handle from now on
  if (s->samplesPerFrame == 0 || s->samplingRate == 0 || s->frameBytes == 0) return kAudioFailed;
  s->endOfData = 0;
  if (!s->programStream) return PositionAudioEs(first, count, frameStart, s);
  const int r = PositionAudioPs(first, count, frameStart, s);
  if (r != kAudioPositioned && r != kAudioEndOfData) return r;
  s->audioStartStamp = s->reader.startStamp;
  // Learnt once per file: the cache holds one file only.
  if (!s->videoStartKnown) {
    if (!VideoStartStamp(s, &s->videoStartStamp)) s->videoStartStamp = s->audioStartStamp;
    s->videoStartKnown = 1;
  }
  return r;
}

int FillAudio(uint32_t count, MdAudioSlot* s) {
  if (s->endOfData) return kAudioEndOfData;
  const int64_t waiting = s->pcmFrameBytes ? int64_t(s->workBytes / s->pcmFrameBytes * s->samplesPerFrame) : 0;
  const int64_t samples = int64_t(count) - waiting;
  if (samples <= 0) return kAudioPositioned;
  const uint64_t frames = (uint64_t(samples) + s->samplesPerFrame - 1) / s->samplesPerFrame;
  const uint32_t need = uint32_t(std::min<uint64_t>(frames * s->frameBytes, kCodedAudioBytes));
  if (Pending(s) >= need) return kAudioPositioned;
  if (s->programStream) return WalkMore(s, need);
  const int64_t got = ReadEsBytes(s, need - Pending(s));
  if (got < 0) return kReadError;
  if (Pending(s) < need) {
    s->endOfData = 1;
    return kAudioEndOfData;
  }
  return kAudioPositioned;
}

int FillAudioFrame(MdAudioSlot* s) {
  if (s->endOfData) return kAudioEndOfData;
  const uint32_t before = Pending(s);
  const uint32_t need = before + s->frameBytes;
  if (s->programStream) {
    const int r = WalkMore(s, need);
    return Pending(s) > before ? kAudioPositioned : r == kAudioPositioned ? kAudioEndOfData : r;
  }
  const int64_t got = ReadEsBytes(s, s->frameBytes);
  if (got < 0) return kReadError;
  if (got == 0) {
    s->endOfData = 1;
    return kAudioEndOfData;
  }
  return kAudioPositioned;
}

bool ReadAudioFormat(MdAudioSlot* s) {
  if (KxAudioFindHeader(&s->stream) != KXAUDIO_FOUND) return false;
  KxAudioParseHeader(&s->stream);
  const KxAudioHeader& h = s->header;
  if (h.layerBits != orv::kLayerBitsII && h.layerBits != orv::kLayerBitsI) return false;
  const uint32_t rate = orv::MpegAudioSamplingRate(h.samplingIndex);
  if (h.samplingIndex > 2 || rate == 0) return false;
  s->samplesPerFrame = orv::MpegAudioFrameSamples(h.layerBits);
  s->bitRate = orv::MpegAudioBitRateKbps(h.layerBits, h.bitRateIndex) * 1000;
  s->samplingRate = rate;
  s->frameBytes = s->samplesPerFrame * (s->bitRate / 8) / rate + 4;
  s->channels = h.mode == orv::kMpegAudioSingleChannel ? 1 : 2;
  s->pcmFrameBytes = s->samplesPerFrame * s->channels * 2;
  s->format = {1, 16, s->channels == 2 ? kKxAudioTwoChannels : kKxAudioOneChannel};
  KxAudioSetFormat(&s->format);
  return s->bitRate != 0;
}

bool ResyncAudio(MdAudioSlot* s, uint64_t* position) {
  const uint32_t frame = s->samplesPerFrame * (s->bitRate / 8) / s->samplingRate + 4;
  const uint32_t window = std::min<uint32_t>(kResyncRun * frame + orv::kMpegAudioHeaderBytes, kReadBlockBytes);
  uint32_t got = window;
  if (ReadAt(&s->reader, s->readBlock, &got, *position) != kReadDone) return false;
  const uint8_t* b = s->readBlock;
  for (uint32_t i = 0; i < frame && i + orv::kMpegAudioHeaderBytes <= got; ++i) {
    orv::MpegAudioHeader first, h;
    if (!HeaderAt(b + i, &first)) continue;
    uint32_t at = i, run = 0;
    while (run < kResyncRun && at + orv::kMpegAudioHeaderBytes <= got && HeaderAt(b + at, &h) &&
           h.layerBits == first.layerBits && h.samplingIndex == first.samplingIndex) {
      ++run;
      at += orv::MpegAudioFrameBytes(h);
    }
    // At the end of the file a shorter run that reaches it will do.
    if (run == kResyncRun || (run > 0 && got < window && at >= got)) {
      *position += i;
      return true;
    }
  }
  return false;
}

int ResyncDecodedAudio(MdAudioSlot* s, uint8_t* pcm, uint32_t room, uint32_t* written) {
  *written = 0;
  s->stream.readOffset = std::min(s->stream.readOffset + 1, s->stream.writeOffset);
  while (KxAudioFindHeader(&s->stream) != KXAUDIO_FOUND) {
    const int r = FillAudioFrame(s);
    if (r == kAudioEndOfData) {
      s->stream.readOffset = s->stream.writeOffset;
      return kResyncAtEnd;
    }
    if (r != kAudioPositioned) return kResyncFailed;
  }
  // The damaged frame's samples become silence.
  const uint32_t bytes = std::min(room, s->pcmFrameBytes);
  std::memset(pcm, 0, bytes);
  *written = bytes;
  return kResynced;
}

}  // namespace md
