// The video decoding engine of the video decoder filter (CMpgVideoDecEngine):
// it gathers the compressed stream of the input samples in a 5 MB ring,
// decodes pictures on its own worker thread through a private copy of
// OrvKxVideo.dll, stamps them with presentation times, has a private copy
// of OrvKxDisp.dll draw them into output samples and delivers them.
//
// The filter drives the engine through the operations below and answers
// its questions through VideoEngineHost; the engine never sees the filter
// class itself, so it can be driven by a test host as well.
#pragma once

#include <memory>

#include "dshow/dshow.h"
#include "dshow/locks.h"

namespace orv::videofilter {

// What the input pin's CheckMediaType accepted (the engine's input kind).
enum VideoInputKind : int { kInputUnknown = 0, kInputPes = 1, kInputVideo = 2 };

// The renderer-path output codes (the output pin's SetMediaType sets them
// from the subtype); 6 and above are the Overlay Mixer's.
enum VideoOutputCode : int {
  kOutputYuy2 = 0,
  kOutputUyvy = 1,
  kOutputRgb32 = 2,
  kOutputRgb24 = 3,
  kOutputRgb565 = 4,
  kOutputRgb555 = 5,
  kOutputRgb8 = 6,
};

// The output pin's format without the Overlay Mixer (its SetMediaType).
struct VideoOutputFormat {
  int code = kOutputYuy2;  // VideoOutputCode
  int pitch = 0;           // bytes per line
  int width = 0;           // picture size drawn (even)
  int height = 0;
  bool flip = false;       // bottom-up bitmap
  long sampleBytes = 0;    // biSizeImage of the output type
};

// The engine's view of its filter and pins. Every call may come from the
// engine's worker, the upstream streaming thread or the application's
// thread, with the engine's locks held in the filter's lock order.
class VideoEngineHost {
 public:
  virtual ~VideoEngineHost() = default;
  // The base filter's state is stopped.
  virtual bool IsStopped() = 0;
  // The filter sends its output to the Overlay Mixer (always false on the
  // renderer path).
  virtual bool OverlayMixer() = 0;
  // The filter's count of connected inputs.
  virtual int InputsConnected() = 0;
  // The input pin's streaming check (CheckStreaming): S_OK, or its failure.
  virtual HRESULT InputStreamingCheck() = 0;
  virtual bool OutputConnected() = 0;
  // The filter's decode lock (m_csDecode) and its base filter lock.
  virtual CCritSec* DecodeLock() = 0;
  virtual CCritSec* FilterLock() = 0;
  // The graph's stream time (S_OK), or a failure when there is no clock or
  // the filter is not running.
  virtual HRESULT StreamTime(REFERENCE_TIME* now) = 0;
  virtual void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) = 0;
  // The output pin's GetDeliveryBuffer (times may be null) and Deliver. The
  // sample returned is the engine's until it releases it.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
  virtual HRESULT Deliver(IMediaSample* sample) = 0;
  // A sample came back from GetDeliveryBuffer with a media type attached:
  // the output pin takes the new subtype (the format it implies becomes the
  // engine's through SetOutputFormat before this returns).
  virtual void OutputTypeAttached(const AM_MEDIA_TYPE& type) = 0;
  // Counts one ring copy for the statistics (m_nRingCopies).
  virtual void CountRingCopy() = 0;
};

class CMpgVideoDecEngine {
 public:
  // Makes the private copies "<folder>OrvKxVideo-DS-<n>.dll" and
  // "<folder>OrvKxDisp-DS-<m>.dll" (each from its own process-wide counter),
  // binds their entry points, reads the registry settings, allocates the
  // ring and starts the worker (suspended until data arrives).
  // moduleFolder ends with a separator; null: the folder of the module that
  // holds this code (the filter's .ax). E_FAIL, with no copy left behind,
  // when a copy, its load or an entry point fails; E_OUTOFMEMORY.
  static HRESULT Create(VideoEngineHost* host, const char* moduleFolder, std::unique_ptr<CMpgVideoDecEngine>* engine);
  virtual ~CMpgVideoDecEngine() = default;

  // --- Creation checks of the filter.
  // The display copy's dvDSCanUpdateOverlay (MultiRun 0).
  virtual int CanUpdateOverlay() = 0;
  // Installs the motion-compensation stub table in the decoder copy.
  virtual HRESULT InstallMcasStubs() = 0;

  // --- Input type (the input pin's CheckMediaType).
  virtual void SetInputKind(VideoInputKind kind, bool mpeg1) = 0;
  // Takes the decoded size, frame period, aspect ratio and wake-up
  // threshold from the type's format block (and keeps the type for the
  // sequence header EngineReset copies into the ring).
  virtual void FormatFromInputType(const AM_MEDIA_TYPE* type) = 0;

  // --- Streaming (the input pin, under the filter's receive lock).
  virtual HRESULT ReceiveSample(IMediaSample* sample) = 0;
  virtual HRESULT DecodeBuffered() = 0;
  virtual void EngineReset(int how = 1) = 0;

  // --- State changes.
  virtual void ReloadSettings() = 0;  // stopped to paused
  virtual void StopWorker() = 0;      // paused to stopped
  // The filter's Stop sets it (ends a wait for ring space); Pause and Run
  // clear it.
  virtual void SetStopRequest(bool on) = 0;

  // --- Output side.
  virtual void SetOutputFormat(const VideoOutputFormat& format) = 0;
  // The output line pitch was measured (m_bPitchKnown).
  virtual void SetPitchKnown(bool known) = 0;
  virtual bool PitchKnown() const = 0;
  // The renderer's lateness (IQualityControl::Notify of the output pin).
  virtual void QualityNotify(REFERENCE_TIME late) = 0;
  virtual void DeliverBlackFrames() = 0;
  virtual void ReformatOverlayOutput() = 0;
  virtual void SetBlackFrameCount(int count) = 0;
  // The palette of an RGB8 output type (black frames use its darkest
  // entry; without one, index 0).
  virtual void SetOutputPalette(const RGBQUAD* entries, int count) = 0;
  virtual bool PictureDecoded() const = 0;  // a picture was decoded since the reset

  // --- Rate property (AM_KSPROPSETID_TSRateChange on the input pin).
  virtual LONG CurrentRate() const = 0;
  virtual void SetCurrentRate(LONG rate) = 0;
  // Records a new rate and its start for the FFMode rebasing.
  virtual void SetRebase(LONG rate, REFERENCE_TIME start) = 0;
  virtual bool FFMode() const = 0;

  // --- Facts for the output pin's media types.
  virtual int DecodedWidth() const = 0;
  virtual int DecodedHeight() const = 0;
  virtual REFERENCE_TIME FramePeriod() const = 0;  // AvgTimePerFrame
  virtual void AspectRatio(int* x, int* y) const = 0;
  virtual bool FieldMode() const = 0;  // VFilter 33 to 35 with the Overlay Mixer

  // --- Statistics and test facts.
  virtual int PicturesDecoded() const = 0;
  virtual int PicturesDropped(int type /* 0 all, 1 I, 2 P, 3 B */) const = 0;
  virtual const char* DecoderCopyPath() const = 0;
  virtual const char* DisplayCopyPath() const = 0;
  virtual int DecodeMode() const = 0;  // 7 every picture, 3 no B-pictures, 1 on to the next I-picture
};

}  // namespace orv::videofilter
