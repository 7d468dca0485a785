// The video decoder filter's pins: the input pin hands types, samples and
// stream events to the engine and answers the rate-change property; the
// output pin negotiates the renderer's format (the subtypes the screen's
// depth allows), tells the engine how to draw, passes the renderer's
// lateness to the engine and seeking upstream.
#include <cstdlib>
#include <cstring>
#include <new>

#include "dshow/formats.h"
#include "filters/decoder/filter_common.h"
#include "filters/decoder/video_filter/video_filter.h"
#include "filters/decoder/video_filter/video_formats.h"
#include "ui/gdi.h"

namespace orv::videofilter {

namespace {

// The normal speed of AM_SimpleRateChange.
constexpr LONG kNormalRate = 10000;

// Both pairs of edges must coincide: a rectangle with no width but some height does not count as
// empty.
bool IsEmptyRect(const RECT& r) { return r.left == r.right && r.top == r.bottom; }

// The renderer-path offers, by position, with the deepest screen each is
// offered on.
struct Offer {
  const GUID* subtype;
  WORD bits;
  DWORD compression;
  int maxScreenBits;
};
// GetMediaType stops at the first entry the screen is too deep for, so the depth limits must never
// rise from one row to the next. The limit of 1 << 30 offers the YUV types on every screen.
const Offer kOffers[] = {
    {&MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 1 << 30},
    {&MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), 1 << 30},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, 32},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, 24},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 16},
    {&MEDIASUBTYPE_RGB555, 16, BI_RGB, 16},
    {&MEDIASUBTYPE_RGB8, 8, BI_RGB, 8},
};

}  // namespace

// ---------------------------------------------------------------------------
// Input pin.

CMpgVideoDecInputPin::CMpgVideoDecInputPin(CMpgVideoDec* pFilter, HRESULT* phr, int nIndex)
    : CBaseInputPin(L"CMpgVideoDecInputPin", pFilter, &pFilter->m_csFilter, phr, L"Input"),
      m_pVideoFilter(pFilter),
      m_nIndex(nIndex) {}

HRESULT CMpgVideoDecInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IKsPropertySet)) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Checking a type also configures the engine: the input kind and the decoded size are already
// replaced when the connected output's format is tested, and they stay replaced if that test
// fails.
HRESULT CMpgVideoDecInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  VideoInputKind kind;
  if (IsEqualGUID(pmt->majortype, MEDIATYPE_MPEG2_PES))
    kind = kInputPes;
  else if (IsEqualGUID(pmt->majortype, MEDIATYPE_Video))
    kind = kInputVideo;
  else
    return VFW_E_INVALIDMEDIATYPE;
  // Only types marked as fixed-size samples without temporal compression get through, although the
  // data is compressed video.
  if (pmt->bTemporalCompression || !pmt->bFixedSizeSamples) return E_FAIL;
  bool mpeg1;
  if (IsEqualGUID(pmt->subtype, MEDIASUBTYPE_MPEG2_VIDEO))
    mpeg1 = false;
  else if (IsEqualGUID(pmt->subtype, MEDIASUBTYPE_MPEG1Packet) || IsEqualGUID(pmt->subtype, MEDIASUBTYPE_MPEG1Payload))
    mpeg1 = true;
  else
    return VFW_E_INVALIDSUBTYPE;
  // MPEG-1 pictures never go to the Overlay Mixer.
  if (mpeg1) m_pVideoFilter->m_bOverlayMixer = 0;
  CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
  engine->SetInputKind(kind, mpeg1);
  // Must run before the output check below, which reads the decoded width and height this call
  // takes from the type.
  engine->FormatFromInputType(pmt);
  CMpgVideoDecOutputPin* out = m_pVideoFilter->OutputPin();
  if (!out || !out->IsConnected()) return S_OK;
  // The renderer keeps its type: it must still fit the new pictures.
  return CMpgVideoDecOutputPin::CheckOutputFormat(out->CurrentMediaType(), engine->DecodedWidth(),
                                                  engine->DecodedHeight());
}

HRESULT CMpgVideoDecInputPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(&m_pVideoFilter->m_csFilter);
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  hr = m_mtInput.Set(*pmt);
  if (FAILED(hr)) return hr;
  // Counted last, so that a failure to store either copy of the type leaves the count as it was.
  ++m_pVideoFilter->m_nInputsConnected;
  return S_OK;
}

HRESULT CMpgVideoDecInputPin::Receive(IMediaSample* pSample) {
  // Held for the whole call, engine work included; WaitForReceive and the rate change rely on this
  // to know that no sample is in progress.
  CAutoLock lock(&m_pVideoFilter->m_csReceive);
  // A sample the streaming checks refuse (not connected, stopped, flushing,
  // after a run-time error, a refused type change) is dropped, and the
  // sender learns why.
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // Compared with S_OK rather than tested with FAILED, because the base class answers S_FALSE
  // while flushing, and such a sample must not reach the engine either.
  if (hr != S_OK) return hr;
  return m_pVideoFilter->m_pEngine->ReceiveSample(pSample);
}

HRESULT CMpgVideoDecInputPin::EndOfStream() {
  CheckStreaming();
  // The engine takes its own lock before the decode lock: it is called
  // without the decode lock held, so that its worker (which holds the
  // engine lock while it waits for the decode lock) cannot meet it the
  // other way round.
  CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
  // What is still buffered has to be decoded before the reset, and the end of stream goes
  // downstream only after both, so that the last pictures precede it. A decoding failure does not
  // hold back the end of stream; it is returned at the end.
  const HRESULT hr = engine->DecodeBuffered();
  engine->EngineReset(1);
  CMpgVideoDecOutputPin* out = m_pVideoFilter->OutputPin();
  if (out && out->IsConnected()) {
    out->DeliverEndOfStream();
    m_pVideoFilter->m_bEosDelivered = true;
  }
  return hr;
}

HRESULT CMpgVideoDecInputPin::BeginFlush() {
  // The base class marks the pin as flushing first, so new samples are refused before the flush
  // travels downstream. The receive lock is not taken here: a Receive blocked in the renderer
  // would hold it until the downstream flush frees it.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  CMpgVideoDecOutputPin* out = m_pVideoFilter->OutputPin();
  if (out && out->IsConnected()) {
    hr = out->DeliverBeginFlush();
    if (FAILED(hr)) return hr;
  }
  return m_pVideoFilter->CheckPinTypes();
}

HRESULT CMpgVideoDecInputPin::EndFlush() {
  HRESULT hr = m_pVideoFilter->CheckPinTypes();
  if (FAILED(hr)) return hr;
  // The engine is reset while the pin still refuses samples. The base class ends the flushing
  // state as the last step, so no new sample can arrive ahead of the reset or of the downstream
  // EndFlush.
  m_pVideoFilter->m_pEngine->EngineReset(1);
  CMpgVideoDecOutputPin* out = m_pVideoFilter->OutputPin();
  if (out && out->IsConnected()) {
    hr = out->DeliverEndFlush();
    if (FAILED(hr)) return hr;
  }
  return CBaseInputPin::EndFlush();
}

HRESULT CMpgVideoDecInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBaseInputPin::NewSegment(tStart, tStop, dRate);
  return decfilters::PassNewSegment(m_pVideoFilter->OutputPin(), tStart, tStop, dRate);
}

// E_NOTIMPL is the DirectShow answer for a filter whose input pins all connect internally to all
// of its output pins.
HRESULT CMpgVideoDecInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Waits for a Receive in progress by taking the receive lock and releasing it at once; a new
// Receive may start as soon as this returns. In the paused state it does not wait, because a
// renderer can block Receive there until the graph runs, and the caller would hang with it.
void CMpgVideoDecInputPin::WaitForReceive() {
  if (m_pVideoFilter->State() == State_Paused) return;
  CAutoLock receive(&m_pVideoFilter->m_csReceive);
}

HRESULT CMpgVideoDecInputPin::Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                  DWORD cbPropData) {
  if (!pPropData) return E_POINTER;
  if (!IsEqualGUID(guidPropSet, AM_KSPROPSETID_TSRateChange)) return E_PROP_SET_UNSUPPORTED;
  switch (dwPropID) {
    case AM_RATE_SimpleRateChange: {
      // The record is read whole; a rate of 0 has no speed to rebase the
      // time stamps by.
      if (cbPropData < sizeof(AM_SimpleRateChange)) return E_INVALIDARG;
      AM_SimpleRateChange change;
      std::memcpy(&change, pPropData, sizeof change);
      if (change.Rate == 0) return E_INVALIDARG;
      // Lets the sample in progress finish under the old rate before the new one is recorded.
      WaitForReceive();
      CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
      engine->SetCurrentRate(change.Rate);
      engine->SetRebase(change.Rate, change.StartTime);
      m_rtRateStart = change.StartTime;
      // Outside FFMode, a rate below normal restarts the engine under the receive lock. For
      // example 5000 and -10000 reset it, while 10000 and 20000 keep the buffered data.
      if (!engine->FFMode() && change.Rate < kNormalRate) {
        CAutoLock receive(&m_pVideoFilter->m_csReceive);
        engine->EngineReset(1);
      }
      return S_OK;
    }
    // These are accepted without reading their data; the call only waits for the sample in
    // progress.
    case AM_RATE_ExactRateChange:
    case AM_RATE_MaxFullDataRate:
    case AM_RATE_Step:
      WaitForReceive();
      return S_OK;
    default:
      return E_PROP_SET_UNSUPPORTED;
  }
}

HRESULT CMpgVideoDecInputPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                  DWORD cbPropData, DWORD* pcbReturned) {
  if (!IsEqualGUID(guidPropSet, AM_KSPROPSETID_TSRateChange)) return S_OK;
  if (!decfilters::IsRateProperty(dwPropID)) return E_PROP_SET_UNSUPPORTED;
  if (!pcbReturned) return E_POINTER;
  DWORD size = 0;
  // The size and buffer checks come before the wait and the rate change, so a refused query leaves
  // the engine's rate alone.
  if (const HRESULT hr = decfilters::RateRecordFits(dwPropID, pPropData, cbPropData, &size); hr != S_OK) return hr;
  WaitForReceive();
  // The rate in force is reported; asking returns the engine to normal
  // speed.
  CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
  // Has to be read before the next line overwrites it: after a Set to 5000, the first Get reports
  // 5000 and a second one 10000.
  const LONG rate = engine->CurrentRate();
  engine->SetCurrentRate(kNormalRate);
  decfilters::WriteRateRecord(dwPropID, m_rtRateStart, rate, pPropData);
  *pcbReturned = size;
  return S_OK;
}

HRESULT CMpgVideoDecInputPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  return decfilters::RateQuerySupported(guidPropSet, dwPropID, pTypeSupport);
}

// ---------------------------------------------------------------------------
// Output pin.

CMpgVideoDecOutputPin::CMpgVideoDecOutputPin(CMpgVideoDec* pFilter, HRESULT* phr)
    : CBaseOutputPin(L"CMpgVideoDecOutputPin", pFilter, &pFilter->m_csFilter, phr, L"Output"),
      m_pVideoFilter(pFilter) {}

// The pin owns the seeking object that SeekingPassThru stores here; deleting a null pointer is
// harmless when there is none.
CMpgVideoDecOutputPin::~CMpgVideoDecOutputPin() { delete m_pPosition; }

HRESULT CMpgVideoDecOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  const HRESULT hr = decfilters::SeekingPassThru(this, m_pLock, &m_pPosition, m_pVideoFilter->InputPin(),
                                                 L"CMpgVideoDec seeking", riid, ppv);
  // S_FALSE means the helper does not handle this interface, and the base class is asked. Any
  // other result, failures included, is final.
  if (hr != S_FALSE) return hr;
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Shared by both pins: the output pin tests a proposed type with it, and the input pin tests
// whether the connected type still fits a new picture size. Only FORMAT_VideoInfo blocks that hold
// at least a full VIDEOINFOHEADER are read.
HRESULT CMpgVideoDecOutputPin::CheckOutputFormat(const AM_MEDIA_TYPE& type, int width, int height) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Video) || !IsEqualGUID(type.formattype, FORMAT_VideoInfo) ||
      !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, type.pbFormat, sizeof vih);
  // Without a target rectangle the picture size is not compared; any source rectangle that is not
  // all zero will do. The types GetMediaType offers pass this way, since they fill in rcSource and
  // leave rcTarget zero.
  if (IsEmptyRect(vih.rcTarget)) {
    const RECT& s = vih.rcSource;
    return s.left == 0 && s.top == 0 && s.right == 0 && s.bottom == 0 ? E_FAIL : S_OK;
  }
  // For 720 by 576 pictures the source must be exactly 0, 0, 720, 576, while the target may lie
  // anywhere if it has that size, such as 16, 8, 736, 584. A biHeight of 576 or -576 passes.
  // biWidth is not compared, so a renderer may ask for lines longer than the picture.
  const bool source = vih.rcSource.left == 0 && vih.rcSource.top == 0 && vih.rcSource.right == width &&
                      vih.rcSource.bottom == height;
  const bool target =
      vih.rcTarget.right - vih.rcTarget.left == width && vih.rcTarget.bottom - vih.rcTarget.top == height;
  const bool bitmap = vih.bmiHeader.biHeight == height || vih.bmiHeader.biHeight == -height;
  return source && target && bitmap ? S_OK : E_FAIL;
}

HRESULT CMpgVideoDecOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // The decode lock is held while the engine's decoded size is read.
  CAutoLock lock(&m_pVideoFilter->m_csDecode);
  if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Video)) return E_INVALIDARG;
  if (OutputCodeOf(pmt->subtype) < 0) return E_INVALIDARG;
  const CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
  return CheckOutputFormat(*pmt, engine->DecodedWidth(), engine->DecodedHeight());
}

HRESULT CMpgVideoDecOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(&m_pVideoFilter->m_csDecode);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition >= int(sizeof kOffers / sizeof kOffers[0])) return VFW_S_NO_MORE_ITEMS;
  const Offer& offer = kOffers[iPosition];
  HDC screen = GetDC(nullptr);
  const int screenBits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  // Ends the enumeration instead of skipping the entry. A 24-bit screen gets positions 0 to 3 and
  // stops at RGB565; a 32-bit screen stops at RGB24.
  if (screenBits > offer.maxScreenBits) return VFW_S_NO_MORE_ITEMS;

  const CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
  const int width = engine->DecodedWidth();
  const int height = engine->DecodedHeight();
  VIDEOINFO info;
  std::memset(&info, 0, sizeof info);
  info.rcSource = RECT{0, 0, width, height};
  info.AvgTimePerFrame = engine->FramePeriod();
  BITMAPINFOHEADER& bmi = info.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = offer.bits;
  bmi.biCompression = offer.compression;
  bmi.biSizeImage = DWORD(LinePitch(offer.bits, width)) * DWORD(height < 0 ? -height : height);
  // BI_BITFIELDS needs the masks that follow the header: five bits of red, six of green, five of
  // blue.
  if (IsEqualGUID(*offer.subtype, MEDIASUBTYPE_RGB565)) {
    info.dwBitMasks[0] = 0xF800;
    info.dwBitMasks[1] = 0x07E0;
    info.dwBitMasks[2] = 0x001F;
  } else if (IsEqualGUID(*offer.subtype, MEDIASUBTYPE_RGB8)) {
    BuildRgb8Palette(info.bmiColors);
    // All 256 entries are in use; 0 in biClrImportant means that every colour matters.
    bmi.biClrUsed = 256;
    bmi.biClrImportant = 0;
  }
  info.dwBitRate = DWORD(MulDiv(int(bmi.biSizeImage), 80000000, int(info.AvgTimePerFrame & 0xFFFF)));

  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Video);
  pMediaType->SetSubtype(offer.subtype);
  pMediaType->SetFormatType(&FORMAT_VideoInfo);
  // The whole VIDEOINFO is stored for every subtype, palette space included, which is the size
  // SetMediaType requires before it reads a palette.
  if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info)) return E_OUTOFMEMORY;
  pMediaType->SetTemporalCompression(FALSE);
  pMediaType->SetSampleSize(bmi.biSizeImage);
  // Merely listing a type changes these members; SetMediaType sets them again from the type
  // finally agreed on.
  m_nWidth = width;
  m_nHeight = height;
  m_lSampleSize = long(bmi.biSizeImage);
  return S_OK;
}

HRESULT CMpgVideoDecOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  const int code = OutputCodeOf(pmt->subtype);
  // A type that cannot be read is still accepted here, but the engine and the members below keep
  // their previous format.
  if (code < 0 || !pmt->pbFormat || pmt->cbFormat < sizeof(VIDEOINFOHEADER)) return S_OK;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, pmt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& bmi = vih.bmiHeader;
  VideoOutputFormat format;
  format.code = code;
  // The pitch follows the bitmap's width, not the target's: with biWidth 768 and a target 720
  // wide, each line spans 768 pixels and 720 are drawn.
  format.pitch = LinePitch(bmi.biBitCount, bmi.biWidth);
  int width = bmi.biWidth, height = std::abs(bmi.biHeight);
  if (!IsEmptyRect(vih.rcTarget)) {
    width = vih.rcTarget.right - vih.rcTarget.left;
    height = vih.rcTarget.bottom - vih.rcTarget.top;
  }
  // Clearing the lowest bit rounds down to even, so 721 becomes 720.
  format.width = width & ~1;
  format.height = height & ~1;
  // A positive biHeight marks a bottom-up bitmap, a negative one top-down.
  format.flip = bmi.biHeight > 0;
  // biSizeImage may be 0 for uncompressed RGB; the size is then the pitch times the number of
  // lines.
  format.sampleBytes = bmi.biSizeImage ? long(bmi.biSizeImage) : long(format.pitch) * std::abs(bmi.biHeight);
  m_pVideoFilter->m_nOutputCode = code;
  m_nPitch = format.pitch;
  m_nWidth = format.width;
  m_nHeight = format.height;
  m_lSampleSize = format.sampleBytes;
  CMpgVideoDecEngine* engine = m_pVideoFilter->m_pEngine.get();
  engine->SetOutputFormat(format);
  // An 8-bit renderer draws with the palette of its type.
  if (code == kOutputRgb8 && pmt->cbFormat >= sizeof(VIDEOINFO)) {
    const auto* info = reinterpret_cast<const VIDEOINFO*>(pmt->pbFormat);
    // A count of 0 means a full palette in a bitmap header. Counts above 256 are also taken as
    // 256, which keeps the read inside bmiColors: 16 gives 16, while 0 and 300 give 256.
    const DWORD used = info->bmiHeader.biClrUsed;
    engine->SetOutputPalette(info->bmiColors, used && used <= 256 ? int(used) : 256);
  }
  return S_OK;
}

HRESULT CMpgVideoDecOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) {
  if (!pAlloc || !ppropInputRequest) return E_POINTER;
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  ALLOCATOR_PROPERTIES request = *ppropInputRequest, actual{};
  // One buffer is requested whatever the downstream pin asked for; its alignment and prefix are
  // kept.
  request.cBuffers = 1;
  // Set by SetMediaType, so the type must be agreed on before the allocator is sized.
  request.cbBuffer = m_lSampleSize;
  const HRESULT hr = pAlloc->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was requested, so the actual values decide.
  return actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CMpgVideoDecOutputPin::Disconnect() {
  CAutoLock lock(&m_pVideoFilter->m_csDecode);
  // Tested before the base class drops the connection. The graph may also disconnect a pin that is
  // not connected, and that must not lower the count.
  if (IsConnected()) --m_pVideoFilter->m_nOutputsConnected;
  // A measured pitch belongs to the old renderer's buffers and must not carry over to the next
  // connection.
  m_pVideoFilter->m_pEngine->SetPitchKnown(false);
  return CBaseOutputPin::Disconnect();
}

HRESULT CMpgVideoDecOutputPin::Notify(IBaseFilter* pSender, Quality q) {
  if (!pSender) return E_POINTER;
  // Only the lateness is used. S_OK tells the renderer the report was handled, and it is not
  // passed upstream.
  m_pVideoFilter->m_pEngine->QualityNotify(q.Late);
  return S_OK;
}

}  // namespace orv::videofilter
