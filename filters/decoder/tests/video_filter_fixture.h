// The video decoder filter as other programs see it: OrvKxVideo.ax with the
// decoder and display libraries it copies, in a folder and a registry of
// the test's own; the input types an upstream filter proposes and the
// renderer types a downstream filter asks for; samples of the test's own.
#pragma once

#include <vector>

#include "audio_filter_fixture.h"
#include "dshow/baseclasses.h"
#include "test_filters.h"

namespace videofiltertest {

// OrvKxVideo.ax registered from a folder of the test's own.
class VideoModule : public audiofiltertest::RegisteredFilter {
 public:
  VideoModule();
};

// The screen's depth set through the window layer's hook for a scope
// (32 again after it).
class ScreenDepth {
 public:
  explicit ScreenDepth(int bits);
  ~ScreenDepth();
  ScreenDepth(const ScreenDepth&) = delete;
  ScreenDepth& operator=(const ScreenDepth&) = delete;
};

// A pin that proposes types to the input pin, as an upstream output pin does.
class Upstream {
 public:
  Upstream();
  ~Upstream();
  IPin* Pin();

 private:
  orv::dshow::test::PushSource* source_;
};

// A sequence header of this size, aspect_ratio_information and
// frame_rate_code 4 (29.97 Hz).
std::vector<uint8_t> SequenceHeader(int width, int height, int aspect);
// An MPEG-2 video type (MPEG2VIDEOINFO with its sequence header) of this
// major type; an MPEG-1 video type (MPEG1VIDEOINFO) of this subtype. Both
// with fixed-size samples and no temporal compression.
CMediaType Mpeg2Type(const GUID& major, int width, int height, int aspect);
CMediaType Mpeg1Type(const GUID& subtype, int width, int height);
// The type with another major type and subtype, or another format type
// and block size (the block cut or zero-extended; 0: no block).
CMediaType Retyped(const CMediaType& type, const GUID& major, const GUID& subtype);
CMediaType Reformatted(const CMediaType& type, const GUID& formatType, ULONG size = 0xFFFFFFFF);
// A renderer's VIDEOINFO type: subtype, bit count, bitmap size (a negative
// height: top-down), source and target rectangles.
CMediaType RendererType(const GUID& subtype, WORD bits, int width, int height, RECT source, RECT target);
// Every type a pin offers, in order.
std::vector<CMediaType> OffersOf(IPin* pin);

// Samples of the test's own allocator, holding 64 zero bytes.
class SampleMaker {
 public:
  SampleMaker();
  ~SampleMaker();
  IMediaSample* Sample(const AM_MEDIA_TYPE* attached = nullptr);

 private:
  IMemAllocator* allocator_ = nullptr;
};

// A filter with its pins and property sets; Connect connects both pins (an
// MPEG-2 720x480 input, a YUY2 recording sink).
class RateRig {
 public:
  RateRig();
  ~RateRig();
  void Connect();
  // The rate record the input pin reports (which returns it to normal speed).
  AM_SimpleRateChange Current();

  VideoModule module;
  Upstream upstream;
  IBaseFilter* filter = nullptr;
  IPin* input = nullptr;
  IPin* output = nullptr;
  IKsPropertySet* pinSet = nullptr;
  IKsPropertySet* filterSet = nullptr;
  orv::dshow::test::RecordingSink* sink = nullptr;
};

}  // namespace videofiltertest
