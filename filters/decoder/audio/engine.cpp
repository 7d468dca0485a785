#include "filters/decoder/audio/engine.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/mpeg_audio_header.h"
#include "dshow/formats.h"
#include "filters/decoder/audio/pcm.h"
#include "win32/files.h"
#include "win32/system.h"

#ifndef VFW_E_INVALIDSUBTYPE
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201L)
#endif

namespace orv::audiodec {

namespace {

// The copies of KxAudio this process has made, numbering the next one.
LONG volatile g_copyCounter = 0;

constexpr char kLibraryBase[] = "KxAudio";
constexpr DWORD kDefaultDelay = 1280;
constexpr DWORD kDefaultGain = 100;
constexpr LONG kNormalRate = 10000;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// An LPCM frame here is 1/600 second at either input rate: 80 / 48000 = 160 / 96000.
constexpr uint32_t kLpcmSamplesPerFrame48k = 80, kLpcmSamplesPerFrame96k = 160;
constexpr uint32_t kLpcmOutputRate = 48000;
// 80 samples of 2 bytes. 96 kHz input also comes out at 48 kHz, so the output frame has this size
// for both input rates.
constexpr uint32_t kLpcmPcmBytesPerChannel = 160;
constexpr uint32_t kKxPcmTag = 1, kKxPcmBits = 16;

WAVEFORMATEX PcmFormat(uint32_t channels, uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = WORD(channels);
  f.nSamplesPerSec = rate;
  f.nBlockAlign = WORD(channels * 2);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  return f;
}

// A byte comparison is enough because PcmFormat starts from a zeroed structure and WAVEFORMATEX is
// packed, with no padding to differ.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The folder of the module that holds this code, with its separator.
std::string OwnFolder() {
  char path[MAX_PATH];
  const HMODULE self = OrvModuleFromAddress(reinterpret_cast<const void*>(&OwnFolder));
  const DWORD n = GetModuleFileNameA(self, path, sizeof path);
  // GetModuleFileNameA returns the buffer size when the path was cut, so that counts as failure
  // too. The empty result makes LoadCopy give up.
  if (n == 0 || n >= sizeof path) return std::string();
  const std::string full(path, n);
  const size_t slash = full.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

// Stores null in the entry when the export is missing; the bool result lets LoadCopy add up how
// many were found.
template <class F>
bool Bind(HMODULE module, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *entry != nullptr;
}

// Carries the library's header fields over to the common type, whose helpers turn the table
// indices into a bit rate and a sampling rate.
orv::MpegAudioHeader HeaderOf(const KxAudioFormat& f) {
  orv::MpegAudioHeader h{};
  h.id = f.id;
  h.layerBits = f.layerBits;
  h.bitRateIndex = f.bitRateIndex;
  h.samplingIndex = f.samplingIndex;
  h.mode = f.mode;
  return h;
}

// Holds the critical section for a scope, so early returns leave it as well. Copying is barred
// because a copy would leave the section a second time.
class Lock {
 public:
  explicit Lock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Lock() { LeaveCriticalSection(cs_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the library copy.

AudioEngine::AudioEngine(AudioDelivery* delivery) : delivery_(delivery) { InitializeCriticalSection(&lock_); }

// The caller's pointer is emptied first and filled last, so a failure leaves it null. On a failed
// step the half-made engine is destroyed, which also unloads the library copy.
HRESULT AudioEngine::Create(AudioDelivery* delivery, const char* moduleFolder, std::unique_ptr<AudioEngine>* out) {
  if (!out) return E_POINTER;
  out->reset();
  std::unique_ptr<AudioEngine> e(new (std::nothrow) AudioEngine(delivery));
  if (!e) return E_OUTOFMEMORY;
  e->input_.reset(new (std::nothrow) uint8_t[kInputBufferBytes]);
  if (!e->input_) return E_OUTOFMEMORY;
  e->selfSync_ = RegReadDword("SelfSync", kSelfSyncAhead);
  // Every entry point is called unchecked while streaming: an engine whose
  // copy is not whole is not made at all.
  if (!e->LoadCopy(moduleFolder)) return E_FAIL;
  e->rfmode_ = RegReadDword("RFMODE", 0);
  if (e->rfmode_ > 1) e->rfmode_ = 0;
  e->ac3OutputType_ = RegReadDword("AC3OutputType", 0);
  e->delay_ = RegReadDword("Delay", kDefaultDelay);
  e->outputFormat_ = PcmFormat(2, 48000);
  // Bytes for twice the delay, in milliseconds: with the default 1280, 192000 bytes a second *
  // 2560 / 1000 = 491520.
  e->outputSampleSize_ = MulDiv(int(e->outputFormat_.nAvgBytesPerSec), int(2 * e->delay_), 1000);
  e->spdifFlush_ = RegReadDword("SPDIFFlush", 0);
  *out = std::move(e);
  return S_OK;
}

AudioEngine::~AudioEngine() {
  UnloadCopy();
  DeleteCriticalSection(&lock_);
}

// Windows gives a DLL loaded from another path its own module and its own global data, so copying
// the library under a numbered name (KxAudio-DS-0.dll, then -1) keeps the engines of this process
// from sharing decoder state.
bool AudioEngine::LoadCopy(const char* moduleFolder) {
  const std::string folder = moduleFolder ? std::string(moduleFolder) : OwnFolder();
  const LONG number = InterlockedExchangeAdd(&g_copyCounter, 1);
  char source[MAX_PATH];
  const int sourceChars = std::snprintf(source, sizeof source, "%s%s.dll", folder.c_str(), kLibraryBase);
  const int copyChars =
      std::snprintf(copyPath_, sizeof copyPath_, "%s%s-DS-%d.dll", folder.c_str(), kLibraryBase, int(number));
  // snprintf returns the length it wanted to write, so a value at or above the buffer size means a
  // cut path. The name is cleared so that UnloadCopy does not later delete a file by a truncated
  // name.
  if (folder.empty() || sourceChars <= 0 || size_t(sourceChars) >= sizeof source || copyChars <= 0 ||
      size_t(copyChars) >= sizeof copyPath_) {
    copyPath_[0] = 0;
    return false;
  }
  // FALSE lets the copy replace a file left under the same name. If the load fails after the copy
  // succeeded, UnloadCopy removes the file again.
  if (!CopyFileA(source, copyPath_, FALSE) || !(module_ = LoadLibraryA(copyPath_))) {
    UnloadCopy();
    return false;
  }
  const int bound = Bind(module_, "AudioOpen", &kx_.open) + Bind(module_, "AudioClose", &kx_.close) +
                    Bind(module_, "AudioGetFormat", &kx_.getFormat) +
                    Bind(module_, "AudioSetPCMFormat", &kx_.setPcmFormat) +
                    Bind(module_, "AudioSearchStartCode", &kx_.searchStartCode) +
                    Bind(module_, "AudioDecode", &kx_.decode) + Bind(module_, "AudioDecodeStop", &kx_.decodeStop);
  // One for each entry point bound above; adding an entry to the sum means raising this number.
  if (bound != 7) {
    UnloadCopy();
    return false;
  }
  return true;
}

// The module is freed before the file is deleted, since Windows does not delete a DLL that is
// still mapped. Clearing the members makes a second call harmless, as when LoadCopy has failed and
// the destructor follows.
void AudioEngine::UnloadCopy() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  kx_ = Entries{};
  if (copyPath_[0]) DeleteFileA(copyPath_);
  copyPath_[0] = 0;
}

// ---------------------------------------------------------------------------
// Input type.

HRESULT AudioEngine::ClassifyInputType(const AM_MEDIA_TYPE* type, ContainerKind* containerOut,
                                       MpegAudioStreamKind* kindOut) {
  // Judges the type without touching the engine. The outputs are written only on success, and
  // either pointer may be null.
  if (!type) return E_POINTER;
  ContainerKind container;
  if (IsEqualGUID(type->majortype, MEDIATYPE_MPEG2_PES)) container = kContainerPes;
  else if (IsEqualGUID(type->majortype, MEDIATYPE_Audio)) container = kContainerPlain;
  else return VFW_E_INVALIDMEDIATYPE;
  if (type->bTemporalCompression || !type->bFixedSizeSamples) return E_FAIL;
  MpegAudioStreamKind kind;
  const GUID& sub = type->subtype;
  if (IsEqualGUID(sub, MEDIASUBTYPE_DOLBY_AC3)) return VFW_E_INVALIDSUBTYPE;
  if (IsEqualGUID(sub, MEDIASUBTYPE_DVD_LPCM_AUDIO)) {
    // LPCM needs the PES container because its sample size, rate and channel count are read from
    // the packet's own header in TakePayload; plain data skips that step.
    if (container != kContainerPes) return VFW_E_INVALIDSUBTYPE;
    kind = kAudioStreamLpcm;
  } else if (IsEqualGUID(sub, MEDIASUBTYPE_MPEG1Audio) || IsEqualGUID(sub, MEDIASUBTYPE_MPEG2_AUDIO) ||
             IsEqualGUID(sub, MEDIASUBTYPE_MPEG1Packet) || IsEqualGUID(sub, MEDIASUBTYPE_MPEG1AudioPayload)) {
    kind = kAudioStreamMpeg;
  } else {
    return VFW_E_INVALIDSUBTYPE;
  }
  if (containerOut) *containerOut = container;
  if (kindOut) *kindOut = kind;
  return S_OK;
}

HRESULT AudioEngine::SetInputType(AM_MEDIA_TYPE* type) {
  ContainerKind container;
  MpegAudioStreamKind kind;
  // Classified before the lock is taken and before anything changes, so a refused type leaves the
  // current one in force.
  const HRESULT hr = ClassifyInputType(type, &container, &kind);
  if (hr != S_OK) return hr;
  Lock lock(&lock_);
  container_ = container;
  // Buffered bytes of the other kind would be read by the wrong decoder, so a change of kind drops
  // them. The same kind keeps its buffer and its timeline.
  if (kind != streamKind_) {
    ResetLocked();
    streamKind_ = kind;
  }
  TakeInputFormat(type);
  return S_OK;
}

// Sets the first guess at the output format and writes it back over the caller's format block,
// which then describes the PCM output instead of the compressed input. A mono 44100 Hz MPEG block
// gives mono 44100 Hz PCM; LPCM, or a type without a usable block, gives 48000 Hz stereo.
void AudioEngine::TakeInputFormat(AM_MEDIA_TYPE* type) {
  outputFormat_ = PcmFormat(2, 48000);
  const bool hasBlock = type && type->pbFormat && type->cbFormat >= sizeof(WAVEFORMATEX);
  if (hasBlock && container_ != kContainerNone) {
    WAVEFORMATEX in;
    std::memcpy(&in, type->pbFormat, sizeof in);
    inputChannels_ = in.nChannels;
    inputRate_ = in.nSamplesPerSec;
    inputBits_ = in.wBitsPerSample;
    // A block without channels or rate says nothing of them.
    if (streamKind_ != kAudioStreamLpcm && in.nChannels != 0 && in.nSamplesPerSec != 0)
      outputFormat_ = PcmFormat(in.nChannels < 2 ? in.nChannels : 2, in.nSamplesPerSec);
  }
  if (hasBlock) std::memcpy(type->pbFormat, &outputFormat_, sizeof outputFormat_);
}

// ---------------------------------------------------------------------------
// Streaming.

HRESULT AudioEngine::Receive(const InputSample& sample) {
  Lock lock(&lock_);
  // A new input type: the format is taken from the stream again, and a new
  // PCM form reaches downstream on the next output sample.
  if (sample.mediaType) formatEstablished_ = false;
  // The reset comes before the payload is looked at, so old bytes are gone and the new ones start
  // a fresh stream.
  if (sample.discontinuity) ResetLocked();
  if (!sample.data) {
    StreamError();
    return S_OK;
  }
  if (sample.length <= 0) return S_OK;
  const uint8_t* payload;
  size_t length;
  if (!TakePayload(sample, &payload, &length)) {
    StreamError();
    return S_OK;
  }
  if (sample.syncPoint) {
    // Measured after TakePayload, which may empty the buffer on a change of kind, and before
    // DecodeLoop adds this payload. Later the count would include the sample's own bytes and shift
    // its time.
    pendingBeforeSample_ = Pending();
    SetTimeBase(sample);
  }
  return DecodeLoop(payload, length, false);
}

// Finds the audio bytes inside the sample. The result points into the sample's memory, not into
// the input buffer, so the resets below do not lose it.
bool AudioEngine::TakePayload(const InputSample& sample, const uint8_t** data, size_t* length) {
  if (container_ == kContainerPlain) {
    *data = sample.data;
    *length = size_t(sample.length);
    return true;
  }
  const AudioPayload p = FindAudioPayload(sample.data, size_t(sample.length));
  switch (p.kind) {
    case PayloadKind::kNone: return false;
    case PayloadKind::kElementary: break;
    case PayloadKind::kMpegAudio:
      if (streamKind_ != kAudioStreamMpeg) {
        ResetLocked();
        streamKind_ = kAudioStreamMpeg;
      }
      streamId_ = p.streamId;
      break;
    case PayloadKind::kLpcm:
      if (streamKind_ != kAudioStreamLpcm) {
        ResetLocked();
        streamKind_ = kAudioStreamLpcm;
      }
      streamId_ = p.streamId;
      // A changed LPCM header keeps the stream kind but alters frame sizes, so EstablishLpcm has
      // to run again on the new values.
      if (p.lpcm.quantisation != lpcm_.quantisation || p.lpcm.sampling != lpcm_.sampling ||
          p.lpcm.channelsMinus1 != lpcm_.channelsMinus1)
        formatEstablished_ = false;
      lpcm_ = p.lpcm;
      break;
  }
  *data = p.data;
  *length = p.length;
  return true;
}

// Ties the output timeline to the time of a sync sample. With kSelfSyncAhead a running timeline is
// kept unless the sample is at least one frame later than expected; in the other modes each sync
// sample sets a new base.
void AudioEngine::SetTimeBase(const InputSample& sample) {
  const REFERENCE_TIME start = sample.hasTime ? sample.start : 0;
  if (selfSync_ == kSelfSyncAhead) {
    const REFERENCE_TIME backlog =
        inputBytesPerFrame_ ? REFERENCE_TIME(pendingBeforeSample_) * frameDuration_ / inputBytesPerFrame_ : 0;
    // nextOutputTime_ already includes kOutputLead, so the lead is added back to cancel it. With
    // 576-byte frames of 240000 units and 1152 bytes waiting, the backlog is 480000; a sample
    // timed 480000 after the next frame due, lead aside, has a drift of 0.
    const REFERENCE_TIME drift = start - backlog - nextOutputTime_ + kOutputLead;
    if (timeBaseValid_ && drift < frameDuration_) return;  // jitter: the timeline runs on
    timeBaseValid_ = true;
  }
  // The frames that begin in the input buffered before this sample come
  // out ahead of the frame the time belongs to; with nothing buffered (a
  // new stream, a seek) the first frame out is that frame.
  timeBase_ = start - FramesAhead(pendingBeforeSample_) * frameDuration_;
  previousSyncTime_ = start;
  // Output times count decoded frames from the base, so the count restarts with it.
  accumulated_ = 0;
}

uint32_t AudioEngine::FramesAhead(uint32_t pending) const {
  if (pending == 0 || inputBytesPerFrame_ == 0) return 0;
  // A partly received frame counts: the time is that of the first frame
  // that begins in the sample. Padded frames are one slot longer.
  const uint32_t longest = inputBytesPerFrame_ + PaddingSlot();
  // Rounds up: 1000 bytes waiting with 417-byte frames and a 1-byte slot give (1000 + 417) / 418 =
  // 3 frames.
  return (pending + longest - 1) / longest;
}

uint32_t AudioEngine::PaddingSlot() const {
  if (streamKind_ != kAudioStreamMpeg) return 0;
  return kxFormat_.layerBits == orv::kLayerBitsI ? 4 : 1;
}

// Moves the unread bytes to the front, then takes as much of the payload as fits. What does not
// fit waits for the next pass of DecodeLoop, with *appended recording how far it got.
void AudioEngine::AppendInput(const uint8_t* payload, size_t length, size_t* appended) {
  const uint32_t pending = Pending();
  if (readCursor_ > 0) {
    // The old and new places can overlap, which memmove allows and memcpy does not.
    std::memmove(input_.get(), input_.get() + readCursor_, pending);
    readCursor_ = 0;
    writeEnd_ = pending;
  }
  const size_t room = kInputBufferBytes - writeEnd_;
  const size_t left = length - *appended;
  const size_t take = left < room ? left : room;
  if (take) std::memcpy(input_.get() + writeEnd_, payload + *appended, take);
  writeEnd_ += uint32_t(take);
  *appended += take;
}

// Each pass refills the input, fetches one output buffer, decodes as many frames as fit and
// delivers them as one sample. Every path after a successful GetBuffer releases the buffer. With
// draining set there is no new payload and the last frames are decoded without waiting for more.
HRESULT AudioEngine::DecodeLoop(const uint8_t* payload, size_t length, bool draining) {
  HRESULT hr = S_OK;
  size_t appended = 0;
  for (;;) {
    AppendInput(payload, length, &appended);
    OutputBuffer buffer;
    const HRESULT got = delivery_->GetBuffer(discontinuityPending_ ? AM_GBF_PREVFRAMESKIPPED : 0, &buffer);
    if (FAILED(got)) break;
    if (!buffer.data) {
      delivery_->ReleaseBuffer(&buffer);
      break;
    }
    if (!formatEstablished_) {
      bool definite = false;
      if (!EstablishFormat(&definite)) {
        delivery_->ReleaseBuffer(&buffer);
        // A stream whose format cannot be had is not kept piling up.
        if (definite || Pending() >= kHeaderSearchBytes) {
          StreamErrorOnce();
          Discard();
        }
        return S_OK;
      }
    }
    // Cleared only once a format is known. Until then buffers are fetched and handed back unused,
    // and the next request must still report the gap.
    discontinuityPending_ = false;
    const long room = buffer.size;
    long written = 0;
    REFERENCE_TIME duration = 0;
    bool progressed = false, wait = false;
    // While streaming, two nominal frames must be waiting before one is decoded: with 576-byte
    // frames decoding starts at 1152 bytes, and the last frame stays until EndOfStream drains it
    // at 576. The sizes are read again on each turn because DecodeFrame can change them.
    while (formatEstablished_ && Pending() > 0 &&
           Pending() >= (draining ? inputBytesPerFrame_ : 2 * inputBytesPerFrame_) &&
           written + long(pcmBytesPerFrame_) <= room) {
      const Step step = DecodeFrame(buffer.data + written, draining);
      if (step == Step::kFailed) {
        Discard();
        StreamError();
        break;
      }
      if (step == Step::kIncomplete) {
        wait = true;
        break;
      }
      progressed = true;
      // Frames already in this buffer go out in the old form; the next pass establishes the new
      // one. progressed is set by now, so the check at the end of the pass does not discard the
      // input.
      if (step == Step::kFormatChanged) break;
      // Nothing was added to written, so the next frame overwrites the skipped one.
      if (step == Step::kSkipped) continue;
      if (gain_ != kUnityGain || outputChannelChoice_ != kBothChannels)
        ApplyGainAndChannel(buffer.data + written, pcmBytesPerFrame_, gain_, outputChannelChoice_);
      written += long(pcmBytesPerFrame_);
      duration += frameDuration_;
    }
    // Must come before delivery: the last good frame may still lie in this buffer, which is about
    // to be handed on.
    KeepLastGoodFrame();
    if (duration > 0) {
      hr = DeliverOutput(&buffer, duration, written);
      if (FAILED(hr)) {
        delivery_->ReleaseBuffer(&buffer);
        return hr;
      }
    }
    delivery_->ReleaseBuffer(&buffer);
    if (wait) break;
    const bool inputLeft = appended < length;
    // An unsettled format counts as work left, so a form change met after the whole payload was
    // appended still gets another pass.
    const bool framesLeft =
        !formatEstablished_ || Pending() >= (draining ? inputBytesPerFrame_ : 2 * inputBytesPerFrame_);
    if (!inputLeft && !framesLeft) break;
    if (!progressed && framesLeft) {
      // No frame fits the output buffers: nothing would ever be delivered.
      StreamErrorOnce();
      Discard();
      if (!inputLeft) break;
    }
  }
  return hr;
}

// Times come from the count of decoded frames, so consecutive samples join exactly: three frames
// of 240000 units last 720000, and the next sample starts where this one stops.
HRESULT AudioEngine::DeliverOutput(OutputBuffer* buffer, REFERENCE_TIME duration, long bytes) {
  OutputSampleInfo info;
  info.syncPoint = true;
  info.length = bytes;
  info.hasTimes = true;
  info.start = timeBase_ + accumulated_ + kOutputLead;
  info.stop = info.start + duration;
  accumulated_ += duration;
  nextOutputTime_ = info.stop;
  if (typeChangePending_) info.newFormat = &outputFormat_;
  const HRESULT hr = delivery_->Deliver(buffer, info);
  // A changed format stays attached to the following samples until one of them is accepted.
  if (SUCCEEDED(hr)) typeChangePending_ = false;
  return hr;
}

// ---------------------------------------------------------------------------
// The format.

bool AudioEngine::EstablishFormat(bool* definite) {
  *definite = false;
  // On failure, *definite tells the caller whether waiting can help: false means that more input
  // may bring a frame header, true that this stream cannot be played as it stands.
  if (streamKind_ == kAudioStreamLpcm) {
    EstablishLpcm();
  } else if (streamKind_ == kAudioStreamMpeg) {
    if (!EstablishMpeg(definite)) return false;
  } else {
    *definite = true;
    return false;
  }
  bytesPerSecond_ = outputChannels_ * 2 * outputRate_;
  // Length of one frame in 100 ns units, rounded to nearest by MulDiv: a 48 kHz stereo Layer II
  // frame gives 4608 * 10000000 / 192000 = 240000. An LPCM frame gives 16667.
  frameDuration_ = MulDiv(int(pcmBytesPerFrame_), int(kUnitsPerSecond), int(bytesPerSecond_));
  const WAVEFORMATEX format = PcmFormat(outputChannels_, outputRate_);
  // Downstream is asked only about a real change. On refusal outputFormat_ keeps the format last
  // agreed.
  if (!SameFormat(format, outputFormat_)) {
    if (FAILED(delivery_->ProposeOutputFormat(format))) {
      *definite = true;
      return false;
    }
    outputFormat_ = format;
    typeChangePending_ = true;
  }
  // Concealment before the first good frame is silence.
  lastGoodInOutput_ = nullptr;
  lastGoodFrame_.reset(new (std::nothrow) uint8_t[pcmBytesPerFrame_]());
  if (!lastGoodFrame_) {
    *definite = true;
    return false;
  }
  formatEstablished_ = true;
  return true;
}

// Derives the frame sizes from the packet header. Stereo at 48 kHz takes 320, 400 or 480 input
// bytes a frame for 16, 20 or 24 bits, twice that at 96 kHz, and gives 320 bytes of PCM. More than
// two channels come out as two.
void AudioEngine::EstablishLpcm() {
  inputChannels_ = lpcm_.channelsMinus1 + 1;
  outputChannels_ = inputChannels_ == 1 ? 1 : 2;
  if (outputChannels_ == 1) outputChannelChoice_ = kBothChannels;
  samplesPerFrame_ = lpcm_.sampling == 0 ? kLpcmSamplesPerFrame48k : kLpcmSamplesPerFrame96k;
  inputRate_ = lpcm_.sampling == 0 ? 48000 : 96000;
  outputRate_ = kLpcmOutputRate;
  switch (lpcm_.quantisation) {
    case 0:
      inputBits_ = 16;
      inputBytesPerFrame_ = inputChannels_ * samplesPerFrame_ * 2;
      break;
    case 1:
      inputBits_ = 20;
      // Multiplying before dividing keeps this exact: 2 * 80 * 20 / 8 = 400.
      inputBytesPerFrame_ = inputChannels_ * samplesPerFrame_ * 20 / 8;
      break;
    default:
      inputBits_ = 24;
      inputBytesPerFrame_ = inputChannels_ * samplesPerFrame_ * 3;
      break;
  }
  pcmBytesPerFrame_ = outputChannels_ * kLpcmPcmBytesPerChannel;
}

bool AudioEngine::EstablishMpeg(bool* definite) {
  context_ = {input_.get(), nullptr, readCursor_, writeEnd_, kInputBufferBytes, 0, 0, &kxFormat_};
  // No frame header in the buffer yet; *definite is still false, so the caller waits for more
  // input.
  if (kx_.searchStartCode(&context_) != 0) return false;
  kx_.getFormat(&context_);
  const orv::MpegAudioHeader h = HeaderOf(kxFormat_);
  const uint32_t layerSamples = kxFormat_.layerBits == orv::kLayerBitsII  ? 1152
                                : kxFormat_.layerBits == orv::kLayerBitsI ? 384
                                                                          : 0;
  const uint32_t bitRate = orv::MpegAudioHeaderBitRateKbps(h) * 1000;
  const uint32_t rate = orv::MpegAudioHeaderSamplingRate(h);
  // Layer III, the free format, a forbidden index or a reserved rate.
  *definite = true;
  if (kxFormat_.id > 1 || layerSamples == 0 || bitRate == 0 || rate == 0) return false;
  const bool mono = kxFormat_.mode == orv::kMpegAudioSingleChannel;
  pcmRequest_ = {kKxPcmTag, kKxPcmBits, mono ? uint32_t(kKxAudioOneChannel) : uint32_t(kKxAudioTwoChannels)};
  if (kx_.setPcmFormat(&pcmRequest_) != 0) return false;
  *definite = false;
  outputChannels_ = mono ? 1 : 2;
  if (mono) outputChannelChoice_ = kBothChannels;
  samplesPerFrame_ = layerSamples;
  inputRate_ = outputRate_ = rate;
  inputBits_ = 16;
  // The nominal length without padding, rounded down: 192 kbit/s at 48 kHz gives 576 bytes, 128
  // kbit/s at 44.1 kHz gives 417. Code that needs a whole frame adds PaddingSlot.
  inputBytesPerFrame_ = bitRate * samplesPerFrame_ / rate / 8;
  pcmBytesPerFrame_ = samplesPerFrame_ * outputChannels_ * 2;
  return true;
}

// Leaves out the bit rate, and of the mode compares only mono against the rest, since a change
// from stereo to joint stereo or to another bit rate gives the same PCM.
bool AudioEngine::SamePcmForm(const KxAudioFormat& a, const KxAudioFormat& b) const {
  return a.id == b.id && a.layerBits == b.layerBits && a.samplingIndex == b.samplingIndex &&
         (a.mode == orv::kMpegAudioSingleChannel) == (b.mode == orv::kMpegAudioSingleChannel);
}

// ---------------------------------------------------------------------------
// Frames.

void AudioEngine::ReadGainAndChannel() {
  // Read for each frame, so a changed setting is heard from the next one. The value is taken as
  // signed: 0xFFFFFFFF becomes -1 and is held at 0.
  const LONG gain = LONG(RegReadDwordCreate("Gain", kDefaultGain));
  gain_ = gain < 0 ? 0 : gain > kMaximumGain ? kMaximumGain : int(gain);
  DWORD choice = RegReadDwordCreate("AudioOutputCh", 0);
  // Choosing a channel makes sense for two-channel output only; an unknown value falls back to
  // both.
  if (choice > kRightToBoth || outputChannels_ != 2) choice = kBothChannels;
  outputChannelChoice_ = choice;
}

AudioEngine::Step AudioEngine::DecodeFrame(uint8_t* output, bool draining) {
  ReadGainAndChannel();
  if (streamKind_ == kAudioStreamLpcm) {
    const LpcmForm form{inputChannels_, outputChannels_, inputBits_, inputRate_};
    const uint32_t used = LpcmInputBytes(pcmBytesPerFrame_, form);
    // Converting now would read past writeEnd_.
    if (used > Pending()) return Step::kIncomplete;
    ConvertLpcm(input_.get() + readCursor_, output, pcmBytesPerFrame_, form);
    readCursor_ += used;
    return Step::kDecoded;
  }
  return DecodeMpegFrame(output, draining);
}

// Finds the next header, checks it against the current format, decodes the frame and moves
// readCursor_ past it. A frame that fails to decode is replaced by the last good one, so the
// output keeps its length and its timing.
AudioEngine::Step AudioEngine::DecodeMpegFrame(uint8_t* output, bool draining) {
  context_ = {input_.get(), output, readCursor_, writeEnd_, kInputBufferBytes, 1, 0, &kxFormat_};
  if (kx_.searchStartCode(&context_) != 0) return draining ? Step::kIncomplete : Step::kFailed;
  KxAudioFormat now{};
  // The copy sends the header fields to now, leaving kxFormat_ as it was for the comparison.
  KxAudioContext probe = context_;
  probe.format = &now;
  kx_.getFormat(&probe);
  if (now.layerBits != kxFormat_.layerBits || now.id != kxFormat_.id || now.bitRateIndex != kxFormat_.bitRateIndex ||
      now.samplingIndex != kxFormat_.samplingIndex ||
      (now.mode == orv::kMpegAudioSingleChannel) != (kxFormat_.mode == orv::kMpegAudioSingleChannel)) {
    // EstablishFormat searches from readCursor_, so the cursor has to stand at the new header
    // first.
    readCursor_ = context_.readOffset;
    if (!SamePcmForm(now, kxFormat_)) {
      // The output sample so far keeps its form; the next one is made in
      // the new form.
      formatEstablished_ = false;
      return Step::kFormatChanged;
    }
    bool definite = false;
    if (!EstablishFormat(&definite)) return draining ? Step::kIncomplete : Step::kFailed;
    // EstablishMpeg reused context_ with no output pointer, so it is filled in again before
    // decoding.
    context_ = {input_.get(), output, readCursor_, writeEnd_, kInputBufferBytes, 1, 0, &kxFormat_};
  }
  // A frame is whole once its nominal length and a padding slot are here
  // (at the end of the stream the last frame is tried as it is).
  if (!draining && writeEnd_ - context_.readOffset < inputBytesPerFrame_ + PaddingSlot()) {
    readCursor_ = context_.readOffset;
    return Step::kIncomplete;
  }
  if (kx_.decode(&context_) == 0) {
    // A frame that leaves the output as it was decoded is kept where it
    // lies until the buffer is done with; one that gain or the channel
    // choice will change is copied now.
    if (gain_ == kUnityGain && outputChannelChoice_ == kBothChannels) {
      lastGoodInOutput_ = output;
    } else {
      lastGoodInOutput_ = nullptr;
      std::memcpy(lastGoodFrame_.get(), output, pcmBytesPerFrame_);
    }
  } else {
    // The end of the stream that is not a whole frame is not concealed.
    if (draining) return Step::kIncomplete;
    // One byte past the bad header, so that the search finds the following frame and not the same
    // one again.
    ++context_.readOffset;
    if (kx_.searchStartCode(&context_) != 0) return Step::kFailed;
    const uint8_t* good = lastGoodInOutput_ ? lastGoodInOutput_ : lastGoodFrame_.get();
    if (good != output) std::memcpy(output, good, pcmBytesPerFrame_);
  }
  // The decoder ran past the received bytes, so what it wrote is not counted as a frame and the
  // remaining input is used up.
  if (context_.readOffset > writeEnd_) {
    // The next frame goes where this one lies.
    KeepLastGoodFrame();
    readCursor_ = writeEnd_;
    return Step::kSkipped;
  }
  readCursor_ = context_.readOffset;
  return Step::kDecoded;
}

void AudioEngine::KeepLastGoodFrame() {
  if (!lastGoodInOutput_) return;
  std::memcpy(lastGoodFrame_.get(), lastGoodInOutput_, pcmBytesPerFrame_);
  lastGoodInOutput_ = nullptr;
}

// ---------------------------------------------------------------------------
// Resets, settings, events.

void AudioEngine::Discard() { readCursor_ = writeEnd_ = 0; }

void AudioEngine::StreamError() { delivery_->NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_INVALIDARG, 0); }

// Reports once until the next reset, so a stream that stays unplayable does not send an event for
// every sample.
void AudioEngine::StreamErrorOnce() {
  if (streamErrorRaised_) return;
  streamErrorRaised_ = true;
  StreamError();
}

// The caller must hold lock_. The stream kind and container stay; buffered input goes, the format
// is worked out again, and with timeBaseValid_ cleared the next sync sample sets the time base
// whatever its drift.
void AudioEngine::ResetLocked() {
  previousSyncTime_ = 0;
  timeBaseValid_ = false;
  delay_ = RegReadDword("Delay", kDefaultDelay);
  formatEstablished_ = false;
  Discard();
  discontinuityPending_ = true;
  pendingBeforeSample_ = 0;
  streamErrorRaised_ = false;
  ReadGainAndChannel();
}

void AudioEngine::ResetStream() {
  Lock lock(&lock_);
  ResetLocked();
}

HRESULT AudioEngine::EndOfStream() {
  {
    Lock lock(&lock_);
    // Every whole frame still buffered reaches downstream before the end.
    if (Pending() > 0 && (streamKind_ == kAudioStreamMpeg || streamKind_ == kAudioStreamLpcm))
      DecodeLoop(nullptr, 0, true);
    ResetLocked();
  }
  // Sent after the lock is released, and whatever the result of draining was.
  delivery_->DeliverEndOfStream();
  return S_OK;
}

void AudioEngine::ReloadSettings() {
  Lock lock(&lock_);
  rfmode_ = RegReadDwordCreate("RFMODE", 0);
  karaoke_ = RegReadDwordCreate("KARAOKE", 1);
  if (karaoke_ > 4) karaoke_ = 0;
  ResetLocked();
}

// Taking the lock and leaving it again makes the caller wait until a Receive in progress has
// finished.
void AudioEngine::StopStream() { Lock lock(&lock_); }

void AudioEngine::SetOutputSampleSize() { outputSampleSize_ = kOutputSampleBytes; }

void AudioEngine::SetRate(LONG rate, REFERENCE_TIME start) {
  rate_ = rateCopy_ = rate;
  rateStart_ = start;
  // A rate below normal, 5000 for instance, flushes what is queued downstream; 10000 and above do
  // not.
  if (rate < kNormalRate) {
    delivery_->DeliverBeginFlush();
    delivery_->DeliverEndFlush();
  }
}

void AudioEngine::SetRfmode(DWORD value) { rfmode_ = value; }
void AudioEngine::SetKaraoke(DWORD value) { karaoke_ = value; }

MpegAudioDecSettings AudioEngine::Settings() const {
  return {uint32_t(streamKind_), rfmode_, karaoke_, 0, 0};
}

}  // namespace orv::audiodec
