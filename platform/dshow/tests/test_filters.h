// Filters for tests, on the base classes: a push source that delivers a
// script of chunks and stream events on its own thread, a recording sink
// that keeps everything that reaches it, a null sink that only counts it,
// and a pass-through filter that copies each sample to its output.
//
// Each is made by its Create with one reference (Release it when done) and
// is driven either directly (connect the pins, call Pause/Run/Stop on the
// filters, downstream first) or through a graph. Link orvdshowtestfilters.
//
//   auto* source = PushSource::Create({AudioType(...)});
//   source->AddChunk(Chunk::Data(bytes).Times(0, 240000).Sync());
//   source->AddEndOfStream();
//   auto* sink = RecordingSink::Create();
//   source->OutputPin()->Connect(sink->InputPin(), nullptr);
//   sink->Run(0); source->Run(0);
//   sink->WaitForEndOfStream();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dshow/baseclasses.h"

namespace orv::dshow::test {

// How long the waits below allow by default: generous, scaled for the slow
// builds.
int DefaultWaitMs();

// A full media type with an optional format block.
CMediaType MakeType(const GUID& major, const GUID& sub, const GUID& format = GUID_NULL, const void* block = nullptr,
                    ULONG blockSize = 0);
// MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx with this format.
CMediaType PcmType(int rate, int channels, int bits = 16);

// One sample of a push source's script.
struct Chunk {
  std::vector<uint8_t> bytes;
  bool hasTime = false;
  bool hasStop = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool sync = false;
  bool preroll = false;
  bool discontinuity = false;
  std::shared_ptr<CMediaType> type;  // attached to the sample when set

  static Chunk Data(std::vector<uint8_t> b) {
    Chunk c;
    c.bytes = std::move(b);
    return c;
  }
  Chunk& Times(REFERENCE_TIME s, REFERENCE_TIME e) {
    hasTime = true, hasStop = true, start = s, stop = e;
    return *this;
  }
  Chunk& StartOnly(REFERENCE_TIME s) {
    hasTime = true, hasStop = false, start = s;
    return *this;
  }
  Chunk& MediaTimes(LONGLONG s, LONGLONG e) {
    hasMediaTime = true, mediaStart = s, mediaStop = e;
    return *this;
  }
  Chunk& Sync(bool on = true) {
    sync = on;
    return *this;
  }
  Chunk& Preroll(bool on = true) {
    preroll = on;
    return *this;
  }
  Chunk& Discontinuity(bool on = true) {
    discontinuity = on;
    return *this;
  }
  Chunk& Attach(const CMediaType& t) {
    type = std::make_shared<CMediaType>(t);
    return *this;
  }
};

// ---------------------------------------------------------------------
// The push source: one output pin "Output" that offers its types in order,
// takes any of them, and asks for `buffers` buffers of `bufferSize` bytes.
// Its thread starts when the filter leaves Stopped and runs the script
// (chunks, new segments, flushes, end-of-stream) once; Stop ends it (a
// delivery waiting for a buffer is given up). Its output pin answers
// IMediaSeeking with a fixed duration and records the positions set.
class PushSource : public CBaseFilter {
 public:
  static PushSource* Create(std::vector<CMediaType> types, long buffers = 4, long bufferSize = 65536);

  void AddChunk(const Chunk& chunk);
  void AddNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  void AddBeginFlush();
  void AddEndFlush();
  void AddEndOfStream();

  IPin* OutputPin();
  // True once the thread has run the whole script.
  bool WaitUntilDone(int ms = DefaultWaitMs());
  // What each delivery of a chunk answered, in order.
  std::vector<HRESULT> DeliveryResults();
  // Quality messages that reached the output pin.
  std::vector<Quality> QualityReceived();
  // The duration IMediaSeeking reports, and the positions set through it.
  void SetDuration(LONGLONG d);
  std::vector<LONGLONG> PositionsSet();

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

 private:
  class Output;
  struct Step;
  PushSource(std::vector<CMediaType> types, long buffers, long bufferSize, HRESULT* phr);
  ~PushSource() override;
  void StartThread();
  void StopThread();
  void Play();

  CCritSec m_lock;
  std::unique_ptr<Output> m_pOutput;
  std::vector<Step> m_steps;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<HRESULT> m_results;
  std::vector<Quality> m_quality;
  std::vector<LONGLONG> m_positions;
  LONGLONG m_duration = 0;
  bool m_done = false;
  bool m_stopping = false;
  std::thread m_thread;
};

// ---------------------------------------------------------------------
// The recording sink: one input pin "Input" that takes every type (or the
// ones given: each a partial type, GUID_NULL matching anything), offers
// `offers` when asked, and records every sample and stream event. At
// end-of-stream it reports EC_COMPLETE to its graph, as a renderer does.
struct Received {
  std::vector<uint8_t> bytes;
  long size = 0;                    // the buffer's size
  HRESULT timeResult = S_OK;        // GetTime's answer
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT mediaTimeResult = S_OK;   // GetMediaTime's answer
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool sync = false;
  bool preroll = false;
  bool discontinuity = false;
  std::shared_ptr<CMediaType> type;  // the attached type, when there was one
};

struct StreamEvent {
  enum Kind { kSample, kBeginFlush, kEndFlush, kNewSegment, kEndOfStream } kind;
  size_t sample = 0;  // kSample: the index into Samples()
  REFERENCE_TIME start = 0, stop = 0;
  double rate = 0;
};

class RecordingSink : public CBaseFilter {
 public:
  static RecordingSink* Create(std::vector<CMediaType> accepts = {}, std::vector<CMediaType> offers = {});

  IPin* InputPin();
  // Keeps each sample from now on (its buffer stays out) until ReleaseHeld.
  void HoldSamples(bool hold);
  void ReleaseHeld();
  size_t HeldCount();
  // From now on each sample received sends a Famine quality message with
  // this lateness upstream (0: none).
  void SetLateness(REFERENCE_TIME late);
  // Sends one quality message upstream now.
  HRESULT SendQuality(const Quality& q);

  std::vector<Received> Samples();
  std::vector<StreamEvent> Events();
  // The types proposed to the input pin's CheckMediaType, in order.
  std::vector<CMediaType> Proposed();
  int EndOfStreamCount();
  bool WaitForSamples(size_t n, int ms = DefaultWaitMs());
  bool WaitForEndOfStream(int ms = DefaultWaitMs());
  // Forgets what was recorded.
  void Clear();

  // The bytes of every sample, one after the other.
  bool WriteRaw(const std::string& path);
  // The same as a RIFF WAVE file with the connection's WAVEFORMATEX
  // (false when the connection has none).
  bool WriteWav(const std::string& path);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

 private:
  class Input;
  RecordingSink(std::vector<CMediaType> accepts, std::vector<CMediaType> offers, HRESULT* phr);
  ~RecordingSink() override;

  CCritSec m_lock;
  std::unique_ptr<Input> m_pInput;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Received> m_samples;
  std::vector<StreamEvent> m_events;
  std::vector<CMediaType> m_proposed;
  std::vector<IMediaSample*> m_held;
  bool m_hold = false;
  REFERENCE_TIME m_lateness = 0;
  int m_endOfStream = 0;
};

// ---------------------------------------------------------------------
// The null sink: one input pin "Input" that takes the types given (each a
// partial type; none: every type) and counts the samples and bytes that
// reach it, keeping nothing, so a long stream costs no memory. Flushes
// and new segments pass; at end-of-stream it reports EC_COMPLETE to its
// graph, as a renderer does.
class NullSink : public CBaseFilter {
 public:
  static NullSink* Create(std::vector<CMediaType> accepts = {});

  IPin* InputPin();
  // Samples taken and their bytes (actual data lengths), flushed ones
  // excluded.
  uint64_t SampleCount();
  uint64_t ByteCount();
  int EndOfStreamCount();
  bool WaitForEndOfStream(int ms = DefaultWaitMs());

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

 private:
  class Input;
  NullSink(std::vector<CMediaType> accepts, HRESULT* phr);
  ~NullSink() override;

  CCritSec m_lock;
  std::unique_ptr<Input> m_pInput;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_samples = 0;
  uint64_t m_bytes = 0;
  int m_endOfStream = 0;
};

// ---------------------------------------------------------------------
// The pass-through: input pin "Input" (takes the types given, as the sink
// does; offers `offers`), output pin "Output" (offers and takes the input's
// type). Each sample is copied into a buffer of the output's allocator with
// its times, flags and attached type; flushes, new segments and
// end-of-stream go downstream; quality messages go upstream; the output pin
// answers IMediaSeeking by passing it upstream.
class PassThrough : public CBaseFilter {
 public:
  static PassThrough* Create(std::vector<CMediaType> accepts = {}, std::vector<CMediaType> offers = {},
                             long buffers = 4);

  IPin* InputPin();
  IPin* OutputPin();
  // The types proposed to the input pin's CheckMediaType, in order.
  std::vector<CMediaType> Proposed();

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

 private:
  class Input;
  class Output;
  PassThrough(std::vector<CMediaType> accepts, std::vector<CMediaType> offers, long buffers, HRESULT* phr);
  ~PassThrough() override;

  CCritSec m_lock;
  CCritSec m_receive;
  std::unique_ptr<Input> m_pInput;
  std::unique_ptr<Output> m_pOutput;
};

}  // namespace orv::dshow::test
