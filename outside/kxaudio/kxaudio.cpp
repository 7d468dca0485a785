// KxAudio.dll over libmpg123: our own header search and parsing, one
// libmpg123 feed handle per stream record for the samples.
#include "outside/kxaudio/kxaudio.h"

#include <mpg123.h>

#include <cstring>
#include <vector>

#include "common/mpeg_audio_header.h"

namespace {

using orv::MpegAudioHeader;

// The decoding state of one stream record (or context).
struct RecordState {
  const void* record = nullptr;
  mpg123_handle* handle = nullptr;
  uint32_t channels = 0;  // 1 or 2 as the PCM form chose; 0: as coded
  uint64_t lastUse = 0;
};

// Records seldom number more than KxDecode's audio slots; past this many the
// state used longest ago is dropped (it starts afresh if its record returns).
constexpr size_t kMaxRecords = 256;
constexpr long kRates[] = {16000, 22050, 24000, 32000, 44100, 48000};

// Which headers an entry reads: KxDecode's entries ID 1 only, the filter's
// by-name entries either ID.
enum class Ids { kMpeg1Only, kEither };

struct Library {
  Library() { mpg123_init(); }
  ~Library() { ForgetAll(); }
  void ForgetAll() {
    for (RecordState& s : states)
      if (s.handle) mpg123_delete(s.handle);
    states.clear();
  }
  std::vector<RecordState> states;
  uint64_t clock = 0;
  bool restartPending = false;
  const void* lastParsed = nullptr;
  uint32_t namedChannels = 0;  // AudioSetPCMFormat's choice; 0: as coded
};

Library& Lib() {
  static Library library;
  return library;
}

// The bytes between read and write offset, or false for a stream record
// whose offsets do not describe its buffer.
bool Pending(const KxAudioStream* s, const uint8_t** bytes, uint32_t* count) {
  if (!s || !s->coded || s->writeOffset > s->bufferSize || s->readOffset > s->writeOffset) return false;
  *bytes = s->coded + s->readOffset;
  *count = s->writeOffset - s->readOffset;
  return true;
}

bool DecodableAt(const uint8_t* p, MpegAudioHeader* h, Ids ids) {
  if (!orv::ParseMpegAudioHeader(p, h)) return false;
  return ids == Ids::kEither ? orv::IsDecodableMpegAudioHeaderOfEitherId(*h) : orv::IsDecodableMpegAudioHeader(*h);
}

bool ApplyFormat(mpg123_handle* h, uint32_t channels) {
  const int layout = channels == 1 ? MPG123_MONO : channels == 2 ? MPG123_STEREO : MPG123_MONO | MPG123_STEREO;
  if (mpg123_format_none(h) != MPG123_OK) return false;
  for (long rate : kRates)
    if (mpg123_format(h, rate, layout, MPG123_ENC_SIGNED_16) != MPG123_OK) return false;
  return true;
}

mpg123_handle* NewHandle(uint32_t channels) {
  int error = 0;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (!h) return nullptr;
  // Whole frames are fed one at a time: no look-ahead to a next header.
  if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0) != MPG123_OK ||
      mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK || !ApplyFormat(h, channels) ||
      mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

void CloseDecoder(RecordState* s) {
  if (s->handle) mpg123_delete(s->handle);
  s->handle = nullptr;
}

// A fresh start: no decoder memory and the output as coded.
void Forget(RecordState* s) {
  CloseDecoder(s);
  s->channels = 0;
}

// The state of a record, made fresh after KxAudioBeginRun.
RecordState* StateFor(const void* record) {
  Library& lib = Lib();
  RecordState* found = nullptr;
  for (RecordState& s : lib.states)
    if (s.record == record) found = &s;
  if (!found) {
    if (lib.states.size() >= kMaxRecords) {
      found = &lib.states[0];
      for (RecordState& s : lib.states)
        if (s.lastUse < found->lastUse) found = &s;
      Forget(found);
    } else {
      found = &lib.states.emplace_back();
    }
    found->record = record;
  } else if (lib.restartPending) {
    Forget(found);
  }
  lib.restartPending = false;
  found->lastUse = ++lib.clock;
  return found;
}

// The output form of a record: libmpg123 takes a new output format only
// for a new stream, so a change starts the record's decoder afresh.
void ChooseChannels(RecordState* s, uint32_t channels) {
  if (s->channels != channels) CloseDecoder(s);
  s->channels = channels;
}

int32_t FindHeader(const void* key, KxAudioStream* stream, Ids ids) {
  const uint8_t* bytes;
  uint32_t count;
  if (!Pending(stream, &bytes, &count)) return KXAUDIO_NOT_FOUND;
  StateFor(key);
  const uint32_t headerBytes = orv::kMpegAudioHeaderBytes;
  uint32_t at = 0;
  for (; at + headerBytes <= count; ++at) {
    MpegAudioHeader h, next;
    if (!DecodableAt(bytes + at, &h, ids)) continue;
    const uint64_t nextAt = uint64_t(at) + orv::MpegAudioHeaderFrameBytes(h);
    // KxDecode's entries want the same layer and rate there; the filter's
    // accept any header they read, so that the last frame before a change
    // of form is found too.
    if (nextAt + headerBytes <= count &&
        !(DecodableAt(bytes + nextAt, &next, ids) &&
          (ids == Ids::kEither || (next.layerBits == h.layerBits && next.samplingIndex == h.samplingIndex))))
      continue;
    stream->readOffset += at;
    return KXAUDIO_FOUND;
  }
  // Keep the tail that could still begin a header: a sync byte, followed
  // (where it is buffered) by the rest of the sync, an ID read here and
  // Layer I or II.
  const uint8_t syncMask = ids == Ids::kEither ? 0xF0 : 0xF8;
  for (; at < count; ++at) {
    if (bytes[at] != 0xFF) continue;
    if (at + 1 == count) break;
    const uint32_t layerBits = (bytes[at + 1] >> 1) & 3;
    if ((bytes[at + 1] & syncMask) == syncMask && (layerBits == orv::kLayerBitsI || layerBits == orv::kLayerBitsII))
      break;
  }
  stream->readOffset += at;
  return KXAUDIO_NOT_FOUND;
}

int32_t ParseHeader(const void* key, KxAudioStream* stream, Ids ids) {
  const uint8_t* bytes;
  uint32_t count;
  MpegAudioHeader h;
  if (!Pending(stream, &bytes, &count) || !stream->header) return 1;
  StateFor(key);
  if (count < orv::kMpegAudioHeaderBytes || !DecodableAt(bytes, &h, ids)) return 1;
  *stream->header = {h.layerBits, h.id,   h.bitRateIndex, h.samplingIndex, h.padding, h.privateBit,
                     h.mode,      h.modeExtension, h.copyright, h.original, h.emphasis};
  Lib().lastParsed = key;
  return 0;
}

int32_t DecodeFrame(const void* key, KxAudioStream* stream, Ids ids) {
  const uint8_t* bytes;
  uint32_t count;
  MpegAudioHeader h;
  if (!Pending(stream, &bytes, &count)) return KXAUDIO_NO_FRAME;
  RecordState* s = StateFor(key);
  if (ids == Ids::kEither) ChooseChannels(s, Lib().namedChannels);
  if (count < orv::kMpegAudioHeaderBytes) return KXAUDIO_INCOMPLETE_FRAME;
  if (!DecodableAt(bytes, &h, ids)) return KXAUDIO_NO_FRAME;
  const uint32_t frameBytes = orv::MpegAudioHeaderFrameBytes(h);
  if (count < frameBytes) return KXAUDIO_INCOMPLETE_FRAME;
  if (!s->handle) s->handle = NewHandle(s->channels);
  if (!s->handle) return KXAUDIO_NO_FRAME;

  const uint32_t channels = s->channels ? s->channels : h.mode == orv::kMpegAudioSingleChannel ? 1 : 2;
  const size_t expected = size_t(orv::MpegAudioFrameSamples(h.layerBits)) * channels * sizeof(int16_t);
  int result = mpg123_feed(s->handle, bytes, frameBytes);
  off_t frameNumber = 0;
  unsigned char* audio = nullptr;
  size_t audioBytes = 0;
  while (result == MPG123_OK || result == MPG123_NEW_FORMAT)
    if ((result = mpg123_decode_frame(s->handle, &frameNumber, &audio, &audioBytes)) == MPG123_OK) break;
  if (result != MPG123_OK || audioBytes != expected) {
    // The frame's contents did not decode: the handle starts again with the
    // next frame, and nothing moves.
    CloseDecoder(s);
    return KXAUDIO_NO_FRAME;
  }
  if (stream->pcm) std::memcpy(stream->pcm, audio, audioBytes);
  stream->readOffset += frameBytes;
  return KXAUDIO_DECODED;
}

// The filter's context seen as a stream record, and its read offset back.
KxAudioStream StreamOf(const KxAudioContext* c) {
  return {c->base, c->output, c->readOffset, c->endOffset, c->bufferSize, c->decoding, c->reserved, c->format};
}

template <class Call>
int32_t WithContext(KxAudioContext* context, int32_t refused, Call call) {
  if (!context) return refused;
  KxAudioStream stream = StreamOf(context);
  const int32_t result = call(&stream);
  context->readOffset = stream.readOffset;
  return result;
}

}  // namespace

int32_t WINAPI KxAudioBeginRun() {
  Lib().restartPending = true;
  return 0;
}

int32_t WINAPI KxAudioEndRun() {
  Lib().restartPending = false;
  return 0;
}

int32_t WINAPI KxAudioFindHeader(KxAudioStream* stream) { return FindHeader(stream, stream, Ids::kMpeg1Only); }

int32_t WINAPI KxAudioParseHeader(KxAudioStream* stream) { return ParseHeader(stream, stream, Ids::kMpeg1Only); }

int32_t WINAPI KxAudioSetFormat(const KxAudioPcmFormat* format) {
  Library& lib = Lib();
  if (!format || !lib.lastParsed) return 1;
  ChooseChannels(StateFor(lib.lastParsed), format->channelCode == kKxAudioOneChannel ? 1 : 2);
  return 0;
}

int32_t WINAPI KxAudioDecodeFrame(KxAudioStream* stream) { return DecodeFrame(stream, stream, Ids::kMpeg1Only); }

int32_t WINAPI AudioOpen() { return 0; }

int32_t WINAPI AudioClose() {
  Lib().ForgetAll();
  return 0;
}

int32_t WINAPI AudioDecodeStop() {
  Lib().ForgetAll();
  return 0;
}

int32_t WINAPI AudioSearchStartCode(KxAudioContext* context) {
  return WithContext(context, KXAUDIO_NOT_FOUND,
                     [&](KxAudioStream* s) { return FindHeader(context, s, Ids::kEither); });
}

int32_t WINAPI AudioGetFormat(KxAudioContext* context) {
  return WithContext(context, 1, [&](KxAudioStream* s) { return ParseHeader(context, s, Ids::kEither); });
}

int32_t WINAPI AudioSetPCMFormat(const KxAudioPcmRequest* request) {
  if (!request || request->tag != 1 || request->bitsPerSample != 16 ||
      (request->channelCode != kKxAudioOneChannel && request->channelCode != kKxAudioTwoChannels))
    return 1;
  Lib().namedChannels = request->channelCode == kKxAudioOneChannel ? 1 : 2;
  return 0;
}

int32_t WINAPI AudioDecode(KxAudioContext* context) {
  return WithContext(context, KXAUDIO_NO_FRAME,
                     [&](KxAudioStream* s) { return DecodeFrame(context, s, Ids::kEither); });
}
