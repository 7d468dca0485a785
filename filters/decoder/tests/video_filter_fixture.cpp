/*
 * Builds what the decoder tests put around the filter: format blocks that carry a hand-packed MPEG
 * sequence header, bitmap types for the renderer side, small zeroed samples, and a rig that owns
 * one filter with its interfaces. Both MPEG type builders take their header bytes from
 * SequenceHeader and, like RendererType, pass the finished block through Fixed. A rig is created
 * first, connected on request, and taken apart in its destructor, where the order of releases lets
 * the filter's last reference be checked. COM failures are mostly recorded as test expectations,
 * so execution continues after them.
 */
#include "video_filter_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dshow/formats.h"
#include "ui/gdi.h"

namespace videofiltertest {

using audiofiltertest::Ask;
using audiofiltertest::PinOf;
using orv::dshow::test::PushSource;
using orv::dshow::test::RecordingSink;

VideoModule::VideoModule()
    : audiofiltertest::RegisteredFilter("OrvKxVideo.ax", CLSID_OrvKxVideo, {"OrvKxVideo.dll", "OrvKxDisp.dll"}) {}

// Scopes do not nest: the destructor sets 0, not the depth before it, so an inner scope also ends
// the outer one's depth.
ScreenDepth::ScreenDepth(int bits) { EXPECT_TRUE(OrvSetScreenBitsPerPixel(bits)); }
ScreenDepth::~ScreenDepth() { OrvSetScreenBitsPerPixel(0); }

Upstream::Upstream() : source_(PushSource::Create({})) {}
Upstream::~Upstream() { source_->Release(); }
IPin* Upstream::Pin() { return source_->OutputPin(); }

// Width and height must fit 12 bits each. 720x480 with aspect 2 packs as 2D 01 E0 24: the middle
// byte holds the low four bits of the width and the high four of the height. Tests patch the VBV
// size in bytes 10 and 11, so the layout must stay.
std::vector<uint8_t> SequenceHeader(int width, int height, int aspect) {
  // bit_rate_value 15000, vbv_buffer_size_value 112, no matrices.
  return {0x00,
          0x00,
          0x01,
          0xB3,
          uint8_t(width >> 4),
          uint8_t(((width & 15) << 4) | (height >> 8)),
          uint8_t(height & 0xFF),
          uint8_t((aspect << 4) | 4),
          0x0E,
          0xA6,
          0x23,
          0x80};
}

namespace {

// SetFormat copies the block, so callers may pass a local buffer.
CMediaType Fixed(const GUID& major, const GUID& subtype, const GUID& formatType, const void* block, size_t size) {
  CMediaType t;
  t.SetType(&major);
  t.SetSubtype(&subtype);
  t.SetFormatType(&formatType);
  t.SetFormat(static_cast<const BYTE*>(block), ULONG(size));
  t.SetSampleSize(1);
  t.SetTemporalCompression(FALSE);
  return t;
}

}  // namespace

CMediaType Mpeg2Type(const GUID& major, int width, int height, int aspect) {
  const std::vector<uint8_t> header = SequenceHeader(width, height, aspect);
  // The structure ends in a one-element array, so the block is sized from that array's offset plus
  // the 12 header bytes, not from sizeof.
  std::vector<uint8_t> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size(), 0);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  info->hdr.rcSource = RECT{0, 0, width, height};
  info->hdr.AvgTimePerFrame = 333667;
  info->hdr.dwPictAspectRatioX = aspect == 3 ? 16 : 4;
  info->hdr.dwPictAspectRatioY = aspect == 3 ? 9 : 3;
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = width;
  info->hdr.bmiHeader.biHeight = height;
  info->cbSequenceHeader = DWORD(header.size());
  info->dwProfile = AM_MPEG2Profile_Main;
  info->dwLevel = AM_MPEG2Level_Main;
  std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header.data(), header.size());
  return Fixed(major, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, block.data(), block.size());
}

CMediaType Mpeg1Type(const GUID& subtype, int width, int height) {
  const std::vector<uint8_t> header = SequenceHeader(width, height, 1);
  std::vector<uint8_t> block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + header.size(), 0);
  auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
  info->hdr.rcSource = RECT{0, 0, width, height};
  info->hdr.AvgTimePerFrame = 333667;
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = width;
  info->hdr.bmiHeader.biHeight = height;
  info->cbSequenceHeader = DWORD(header.size());
  std::memcpy(block.data() + offsetof(MPEG1VIDEOINFO, bSequenceHeader), header.data(), header.size());
  return Fixed(MEDIATYPE_Video, subtype, FORMAT_MPEGVideo, block.data(), block.size());
}

// The format block and its type stay as they were, so the result can pair a subtype with a block
// made for another.
CMediaType Retyped(const CMediaType& type, const GUID& major, const GUID& subtype) {
  CMediaType t(type);
  t.SetType(&major);
  t.SetSubtype(&subtype);
  return t;
}

CMediaType Reformatted(const CMediaType& type, const GUID& formatType, ULONG size) {
  CMediaType t(type);
  t.SetFormatType(&formatType);
  // The default size means that only the format type changes.
  if (size == 0xFFFFFFFF) return t;
  std::vector<uint8_t> block(size, 0);
  std::memcpy(block.data(), type.pbFormat, std::min<size_t>(size, type.cbFormat));
  // With size 0 nothing is set after this, which leaves the type without a block.
  t.ResetFormatBuffer();
  if (size) t.SetFormat(block.data(), size);
  return t;
}

CMediaType RendererType(const GUID& subtype, WORD bits, int width, int height, RECT source, RECT target) {
  VIDEOINFO info;
  std::memset(&info, 0, sizeof info);
  info.rcSource = source;
  info.rcTarget = target;
  info.AvgTimePerFrame = 333667;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bits;
  // Lines are rounded up to whole bytes, then to four: 24 bits at width 350 give 1050 bytes,
  // padded to 1052.
  const int pitch = ((bits * width + 7) / 8 + 3) & ~3;
  info.bmiHeader.biSizeImage = DWORD(pitch * std::abs(height));
  CMediaType t = Fixed(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, &info, sizeof info);
  // Replaces the sample size of 1 that Fixed sets.
  t.SetSampleSize(info.bmiHeader.biSizeImage);
  return t;
}

std::vector<CMediaType> OffersOf(IPin* pin) {
  std::vector<CMediaType> out;
  IEnumMediaTypes* types = nullptr;
  EXPECT_EQ(pin->EnumMediaTypes(&types), S_OK);
  if (!types) return out;
  AM_MEDIA_TYPE* t = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &t, &fetched) == S_OK && fetched == 1) {
    out.emplace_back(*t);
    // The list holds its own copy by now; this frees the enumerator's structure and its format
    // block.
    DeleteMediaType(t);
  }
  types->Release();
  return out;
}

SampleMaker::SampleMaker() {
  CreateMemoryAllocator(&allocator_);
  // Two buffers only: a third Sample call blocks until one of the first two is released.
  ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
  allocator_->SetProperties(&want, &got);
  allocator_->Commit();
}

SampleMaker::~SampleMaker() {
  allocator_->Decommit();
  allocator_->Release();
}

// The caller owns the returned reference and must release it.
IMediaSample* SampleMaker::Sample(const AM_MEDIA_TYPE* attached) {
  IMediaSample* s = nullptr;
  allocator_->GetBuffer(&s, nullptr, nullptr, 0);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  std::memset(p, 0, 64);
  s->SetActualDataLength(64);
  if (attached) s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(attached));
  return s;
}

RateRig::RateRig() {
  filter = module.Create();
  if (!filter) return;
  input = PinOf(filter, L"Input");
  output = PinOf(filter, L"Output");
  pinSet = Ask<IKsPropertySet>(input, IID_IKsPropertySet);
  filterSet = Ask<IKsPropertySet>(filter, IID_IKsPropertySet);
  sink = RecordingSink::Create();
}

void RateRig::Connect() {
  CMediaType type = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
  // Only the input pin is told of this connection, so the destructor disconnects that end alone.
  EXPECT_EQ(input->ReceiveConnection(upstream.Pin(), &type), S_OK);
  CMediaType out = RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, RECT{0, 0, 720, 480}, RECT{});
  EXPECT_EQ(output->Connect(sink->InputPin(), &out), S_OK);
}

RateRig::~RateRig() {
  if (!filter) return;
  // Base-class pins refuse to disconnect while the filter is not stopped.
  filter->Stop();
  input->Disconnect();
  output->Disconnect();
  sink->InputPin()->Disconnect();
  pinSet->Release();
  filterSet->Release();
  input->Release();
  output->Release();
  // Pin references count on the filter, so this reaches zero only after the pins and property sets
  // are released.
  EXPECT_EQ(filter->Release(), 0u);
  sink->Release();
}

AM_SimpleRateChange RateRig::Current() {
  AM_SimpleRateChange r{-1, -1};
  DWORD returned = 0;
  EXPECT_EQ(pinSet->Get(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &r, sizeof r, &returned),
            S_OK);
  // An 8-byte time and a 4-byte rate, padded to 16.
  EXPECT_EQ(returned, 16u);
  return r;
}

}  // namespace videofiltertest
