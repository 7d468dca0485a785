// The audio decoding engine of the audio decoder filter: it gathers the
// payload of the input samples, unwraps PES packets, decodes MPEG audio
// Layer I and II through a private copy of the outside library KxAudio and
// converts DVD linear PCM itself, applies the gain and channel choice of the
// registry, stamps the output and hands it to the filter's output side.
// Everything runs on the caller's (the upstream streaming) thread.
//
// The filter drives it through this narrow interface; the output side is
// the filter's, behind AudioDelivery.
#pragma once

#include <cstdint>
#include <memory>

#include "dshow/dshow.h"
#include "filters/decoder/audio/pes_payload.h"
#include "filters/decoder/decfilters.h"
#include "outside/kxaudio/kxaudio.h"
#include "win32/modules.h"
#include "win32/sync.h"

#ifndef EC_STREAM_ERROR_STILLPLAYING
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#endif
#ifndef AM_GBF_PREVFRAMESKIPPED
#define AM_GBF_PREVFRAMESKIPPED 1
#endif

namespace orv::audiodec {

inline constexpr uint32_t kInputBufferBytes = 1048576;
// The output sample size the output pin's type carries (33 Layer II stereo
// frames of 4608 bytes).
inline constexpr long kOutputSampleBytes = 153600;
// Every output time lies this far (200 ms) after the input time it derives from.
inline constexpr REFERENCE_TIME kOutputLead = 2000000;
// SelfSync's default: a new time base only for input that runs ahead.
inline constexpr DWORD kSelfSyncAhead = 4;
// Buffered MPEG input with no header the library finds in this many bytes
// (more than two of the longest Layer I or II frames) cannot be decoded.
inline constexpr uint32_t kHeaderSearchBytes = 8192;

enum ContainerKind : uint32_t { kContainerNone = 0, kContainerPes = 1, kContainerPlain = 2 };

// An output buffer lent by the output pin (its IMediaSample, opaque here).
struct OutputBuffer {
  BYTE* data = nullptr;
  long size = 0;
  void* sample = nullptr;
};

// What goes with a filled buffer.
struct OutputSampleInfo {
  REFERENCE_TIME start = 0, stop = 0;
  bool hasTimes = false;
  long length = 0;
  bool syncPoint = false;
  // Not null: the sample carries this output format as its media type
  // (MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx).
  const WAVEFORMATEX* newFormat = nullptr;
};

// The filter's output side, over its output pin and its graph.
class AudioDelivery {
 public:
  virtual ~AudioDelivery() = default;
  // GetDeliveryBuffer without times and with these flags (0 or
  // AM_GBF_PREVFRAMESKIPPED): S_OK with a buffer, or the failure.
  virtual HRESULT GetBuffer(DWORD flags, OutputBuffer* buffer) = 0;
  // Deliver: the buffer keeps belonging to the engine until ReleaseBuffer.
  virtual HRESULT Deliver(OutputBuffer* buffer, const OutputSampleInfo& info) = 0;
  virtual void ReleaseBuffer(OutputBuffer* buffer) = 0;
  // Downstream calls on the output pin (when it is connected).
  virtual HRESULT DeliverEndOfStream() = 0;
  virtual HRESULT DeliverBeginFlush() = 0;
  virtual HRESULT DeliverEndFlush() = 0;
  // The filter's NotifyEvent to the graph.
  virtual void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) = 0;
  // A new output format in the middle of the connection: S_OK when the
  // downstream pin accepts it (QueryAccept), and the engine attaches it to
  // its next output sample; a refusal is answered with a failure code.
  virtual HRESULT ProposeOutputFormat(const WAVEFORMATEX& format) = 0;
};

// One input sample as the input pin's Receive hands it over.
struct InputSample {
  const BYTE* data = nullptr;  // GetPointer (may be null)
  long length = 0;             // GetActualDataLength
  bool hasTime = false;        // GetTime succeeded
  REFERENCE_TIME start = 0, stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  const AM_MEDIA_TYPE* mediaType = nullptr;  // an attached type (GetMediaType)
};

class AudioEngine {
 public:
  // Makes the private copy "<folder>KxAudio-DS-<n>.dll" of "<folder>KxAudio.dll"
  // (n from the process-wide copy counter) and binds its seven entry points.
  // moduleFolder ends with a separator; null: the folder of the module that
  // holds this code (the filter's .ax). E_FAIL, with no copy left behind,
  // when the copy, its load or any entry point fails; E_OUTOFMEMORY.
  static HRESULT Create(AudioDelivery* delivery, const char* moduleFolder, std::unique_ptr<AudioEngine>* engine);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // --- Input type (the input pin's CheckMediaType).
  // Classifies the proposed type and takes it: VFW_E_INVALIDMEDIATYPE for a
  // major type other than MEDIATYPE_MPEG2_PES and MEDIATYPE_Audio, E_FAIL for
  // temporal compression or variable-size samples, VFW_E_INVALIDSUBTYPE for
  // AC-3, linear PCM outside PES and unknown subtypes; otherwise the
  // container and stream kinds change (a kind change resets the stream
  // first) and TakeInputFormat runs: S_OK. A format block shorter than a
  // WAVEFORMATEX is neither read nor written.
  HRESULT SetInputType(AM_MEDIA_TYPE* type);
  // The same judgement of a proposed type without taking it: the codes of
  // SetInputType, and on S_OK the kinds the type gives.
  static HRESULT ClassifyInputType(const AM_MEDIA_TYPE* type, ContainerKind* container, MpegAudioStreamKind* kind);
  // The provisional output format from the type's WAVEFORMATEX, written back
  // over the block's first 18 bytes (when it has them).
  void TakeInputFormat(AM_MEDIA_TYPE* type);

  // --- Streaming (under the filter's receive lock).
  HRESULT Receive(const InputSample& sample);
  // End of stream: every whole frame still buffered is decoded and
  // delivered, the stream is reset, and one end-of-stream goes downstream.
  HRESULT EndOfStream();
  // End of flush and the like: buffered input is discarded.
  void ResetStream();

  // --- State changes and settings.
  void ReloadSettings();  // stopped to paused: RFMODE and KARAOKE again, then a reset
  void StopStream();      // paused to stopped
  void SetOutputSampleSize();  // the output pin built its type: 153600
  void SetRate(LONG rate, REFERENCE_TIME start);
  void SetRfmode(DWORD value);
  void SetKaraoke(DWORD value);
  MpegAudioDecSettings Settings() const;

  WAVEFORMATEX OutputFormat() const { return outputFormat_; }
  long OutputSampleSize() const { return outputSampleSize_; }
  ContainerKind Container() const { return container_; }
  MpegAudioStreamKind StreamKind() const { return streamKind_; }
  REFERENCE_TIME FrameDuration() const { return frameDuration_; }
  LONG Rate() const { return rate_; }
  REFERENCE_TIME RateStart() const { return rateStart_; }
  const char* CopyPath() const { return copyPath_; }

 private:
  struct Entries {
    PFN_AudioCall open = nullptr, close = nullptr, decodeStop = nullptr;
    PFN_AudioContextCall getFormat = nullptr, searchStartCode = nullptr, decode = nullptr;
    PFN_AudioSetPCMFormat setPcmFormat = nullptr;
  };
  // What one frame step did: a frame in the output; a frame passed over
  // (read past the buffered bytes); a failure (all input is discarded); a
  // header of another PCM form (the format is established anew before the
  // next output sample); not a whole frame buffered (wait for more input).
  enum class Step { kDecoded, kSkipped, kFailed, kFormatChanged, kIncomplete };

  explicit AudioEngine(AudioDelivery* delivery);
  bool LoadCopy(const char* moduleFolder);
  void UnloadCopy();

  void ResetLocked();
  void ReadGainAndChannel();
  bool TakePayload(const InputSample& sample, const uint8_t** data, size_t* length);
  void SetTimeBase(const InputSample& sample);
  // The frames that begin in this much buffered input.
  uint32_t FramesAhead(uint32_t pending) const;
  // The padding slot of the established MPEG format (0 for linear PCM).
  uint32_t PaddingSlot() const;
  HRESULT DecodeLoop(const uint8_t* payload, size_t length, bool draining);
  void AppendInput(const uint8_t* payload, size_t length, size_t* appended);
  bool EstablishFormat(bool* definite);
  bool EstablishMpeg(bool* definite);
  void EstablishLpcm();
  Step DecodeFrame(uint8_t* output, bool draining);
  Step DecodeMpegFrame(uint8_t* output, bool draining);
  bool SamePcmForm(const KxAudioFormat& a, const KxAudioFormat& b) const;
  void KeepLastGoodFrame();
  HRESULT DeliverOutput(OutputBuffer* buffer, REFERENCE_TIME duration, long bytes);
  void Discard();
  void StreamError();
  void StreamErrorOnce();
  uint32_t Pending() const { return writeEnd_ - readCursor_; }

  AudioDelivery* delivery_;
  CRITICAL_SECTION lock_;

  // The library copy.
  HMODULE module_ = nullptr;
  Entries kx_;
  char copyPath_[MAX_PATH] = {};

  // Output.
  long outputSampleSize_ = 0;
  WAVEFORMATEX outputFormat_{};  // what the output connection (or its last sample) announced
  bool typeChangePending_ = false;

  // Kinds and settings.
  ContainerKind container_ = kContainerNone;
  MpegAudioStreamKind streamKind_ = kAudioStreamNone;
  DWORD rfmode_ = 0, karaoke_ = 1, selfSync_ = kSelfSyncAhead, delay_ = 0, spdifFlush_ = 0, ac3OutputType_ = 0;
  int gain_ = 100;
  DWORD outputChannelChoice_ = 0;
  LONG rate_ = 10000, rateCopy_ = 10000;
  REFERENCE_TIME rateStart_ = 0;

  // Times.
  REFERENCE_TIME previousSyncTime_ = 0, nextOutputTime_ = 0;
  REFERENCE_TIME frameDuration_ = 0, timeBase_ = 0, accumulated_ = 0;
  bool timeBaseValid_ = false;

  // Input.
  std::unique_ptr<uint8_t[]> input_;
  uint32_t readCursor_ = 0, writeEnd_ = 0;  // offsets into input_
  uint32_t pendingBeforeSample_ = 0;
  bool discontinuityPending_ = false;
  bool streamErrorRaised_ = false;  // the undecodable-stream event of this stream
  uint8_t streamId_ = 0;
  LpcmHeader lpcm_{};  // of the last linear PCM packet

  // The established format.
  bool formatEstablished_ = false;
  KxAudioContext context_{};
  KxAudioFormat kxFormat_{};
  KxAudioPcmRequest pcmRequest_{};
  uint32_t inputChannels_ = 0, outputChannels_ = 0, samplesPerFrame_ = 0, inputRate_ = 0, outputRate_ = 0,
           inputBits_ = 0;
  uint32_t pcmBytesPerFrame_ = 0, inputBytesPerFrame_ = 0, bytesPerSecond_ = 0;
  std::unique_ptr<uint8_t[]> lastGoodFrame_;
  // The last good frame while it still lies, unchanged, in the output
  // buffer being filled; copied to lastGoodFrame_ before the buffer goes.
  const uint8_t* lastGoodInOutput_ = nullptr;
};

}  // namespace orv::audiodec
