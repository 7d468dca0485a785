// Media graphs, in the small: filters with pins, a graph that adds them,
// connects the pins whose media types agree, runs them on a clock,
// forwards seeking and the video window to the filters that offer them,
// and queues their events for a notification window; the filter mapper by
// friendly name and merit. Filters are made in-process through the class
// table (com/com.h); loading this library registers the graph, the mapper,
// the system clock (dshow/clocks.h) and the audio and video renderers
// (dshow/audio_renderer.h, dshow/video_renderer.h) there.
//
// What moves data is the filters' business: samples, flushes, new
// segments and ends of stream go from pin to pin. The graph changes the
// filters' states downstream first (a filter after all the filters its
// outputs feed), through pause between stopped and running. Leaving
// stopped it gives every filter one clock: the one the application set
// with IMediaFilter::SetSyncSource (null: none), else a renderer's own
// clock, else another filter's, else the system clock; Run starts stream
// time 0 10 ms ahead on that clock (a paused graph resumes at the stream
// time it paused at). A renderer is a filter with a connected input pin
// and no connected output pin; each signals EC_COMPLETE with its
// IBaseFilter as the second parameter, and the graph posts one EC_COMPLETE
// (the first failure among them, or S_OK; 0) once all have. A stop or a
// seek counts anew; a seek of a running graph pauses it, seeks, and runs
// on with stream time 0 at the new position.
//
// Rendering a pin connects it to the first free input pin of another
// filter in the graph that takes its media type, then renders that
// filter's output pins the same way; a pin no filter takes goes to the
// graph's default renderer for its major type (audio: the audio
// renderer; video: the video renderer). Rendering a file loads it into the first filter with a file
// source and renders that filter's output pins.
#pragma once

#include "com/com.h"
#include "win32/win32.h"

#define ORV_DSHOW __attribute__((visibility("default")))

typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef LONGLONG REFERENCE_TIME;
typedef LONG_PTR OAHWND;
typedef LONG_PTR OAEVENT;
typedef long OAFilterState;

// ---------------------------------------------------------------------
// Result codes.
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103L)
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#define VFW_S_PARTIAL_RENDER ((HRESULT)0x00040242L)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270L)
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200L)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201L)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202L)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203L)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204L)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205L)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206L)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207L)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208L)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020AL)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020BL)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020CL)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020DL)
#define VFW_E_BADALIGN ((HRESULT)0x8004020EL)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210L)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211L)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212L)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213L)
#define VFW_E_NO_SINK ((HRESULT)0x80040214L)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224L)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225L)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022BL)
#define VFW_E_SAMPLE_REJECTED_EOS ((HRESULT)0x8004022CL)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004022DL)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022EL)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022FL)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249L)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251L)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265L)

// The text of a result code (English), cut to fit maxLen characters with
// the terminating zero; answers the characters written without it, 0 for
// a null or empty buffer.
ORV_DSHOW DWORD AMGetErrorTextA(HRESULT hr, LPSTR pbuffer, DWORD maxLen);

// Puts the graph, the mapper, the system clock and the audio and video
// renderers into the class table, once. Loading this
// library does it; a program that makes them only through CoCreateInstance
// calls it so that the library is loaded at all.
ORV_DSHOW void OrvRegisterMediaClasses();

// ---------------------------------------------------------------------
// Identifiers.
// {E436EBB3-524F-11CE-9F53-0020AF0BA770}
inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {E436EBB2-524F-11CE-9F53-0020AF0BA770}
inline constexpr CLSID CLSID_FilterMapper = {0xE436EBB2, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

#define ORV_DSHOW_IID_56A868(d1)                           \
  {                                                        \
    d1, 0x0AD4, 0x11CE, { 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70 } \
  }
inline constexpr IID IID_IPin = ORV_DSHOW_IID_56A868(0x56A86891);
inline constexpr IID IID_IEnumPins = ORV_DSHOW_IID_56A868(0x56A86892);
inline constexpr IID IID_IBaseFilter = ORV_DSHOW_IID_56A868(0x56A86895);
inline constexpr IID IID_IReferenceClock = ORV_DSHOW_IID_56A868(0x56A86897);
inline constexpr IID IID_IMediaFilter = ORV_DSHOW_IID_56A868(0x56A86899);
inline constexpr IID IID_IMediaSample = ORV_DSHOW_IID_56A868(0x56A8689A);
inline constexpr IID IID_IMemAllocator = ORV_DSHOW_IID_56A868(0x56A8689C);
inline constexpr IID IID_IMemInputPin = ORV_DSHOW_IID_56A868(0x56A8689D);
inline constexpr IID IID_IFilterGraph = ORV_DSHOW_IID_56A868(0x56A8689F);
inline constexpr IID IID_IFilterMapper = ORV_DSHOW_IID_56A868(0x56A868A3);
inline constexpr IID IID_IEnumRegFilters = ORV_DSHOW_IID_56A868(0x56A868A4);
inline constexpr IID IID_IMediaEventSink = ORV_DSHOW_IID_56A868(0x56A868A2);
inline constexpr IID IID_IFileSourceFilter = ORV_DSHOW_IID_56A868(0x56A868A6);
inline constexpr IID IID_IGraphBuilder = ORV_DSHOW_IID_56A868(0x56A868A9);
inline constexpr IID IID_IMediaControl = ORV_DSHOW_IID_56A868(0x56A868B1);
inline constexpr IID IID_IVideoWindow = ORV_DSHOW_IID_56A868(0x56A868B4);
inline constexpr IID IID_IMediaEvent = ORV_DSHOW_IID_56A868(0x56A868B6);
inline constexpr IID IID_IMediaEventEx = ORV_DSHOW_IID_56A868(0x56A868C0);
// {0000010C-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0, 0, 0, 0, 0, 0x46}};
// {89C31040-846B-11CE-97D3-00AA0055595A}
inline constexpr IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The platform clock as a reference clock.
// {E436EBB1-524F-11CE-9F53-0020AF0BA770}
inline constexpr CLSID CLSID_SystemClock = {0xE436EBB1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {36B73880-C2C8-11CF-8B46-00805F6CEF60}
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
// The byte position of a reader of divided MPEG files, over all its parts.
// {6321E626-26F6-4039-B10B-DD653009E0D8}
inline constexpr IID IID_IMpegReaderPosition = {0x6321E626, 0x26F6, 0x4039, {0xB1, 0x0B, 0xDD, 0x65, 0x30, 0x09, 0xE0, 0xD8}};

// Time formats of seeking.
inline constexpr GUID TIME_FORMAT_NONE = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define ORV_DSHOW_TIME_FORMAT(d1) \
  {                               \
    d1, 0x8C82, 0x11CF, { 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6 } \
  }
inline constexpr GUID TIME_FORMAT_FRAME = ORV_DSHOW_TIME_FORMAT(0x7B785570);
inline constexpr GUID TIME_FORMAT_BYTE = ORV_DSHOW_TIME_FORMAT(0x7B785571);
inline constexpr GUID TIME_FORMAT_SAMPLE = ORV_DSHOW_TIME_FORMAT(0x7B785572);
inline constexpr GUID TIME_FORMAT_FIELD = ORV_DSHOW_TIME_FORMAT(0x7B785573);
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = ORV_DSHOW_TIME_FORMAT(0x7B785574);

// Major media types.
// {73646976-0000-0010-8000-00AA00389B71}, {73647561-...}
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {E436EB83-524F-11CE-9F53-0020AF0BA770}
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// ---------------------------------------------------------------------
// Records.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// What a buffer allocator is asked for and gives.
typedef struct _AllocatorProperties {
  long cBuffers;
  long cbBuffer;
  long cbAlign;
  long cbPrefix;
} ALLOCATOR_PROPERTIES;

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4

// Handles a reference clock signals: an event (advise) and, for periodic
// advises, a handle set once each period (the platform has no semaphores:
// an event handle serves, and periods that pass before a waiter wakes
// merge into one).
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;
struct IEnumMediaTypes;

typedef struct _PinInfo {
  IBaseFilter* pFilter;  // holds a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // holds a reference when not null
} FILTER_INFO;

// A filter the mapper knows (CoTaskMemAlloc'd with its name in one block).
typedef struct {
  CLSID Clsid;
  LPWSTR Name;
} REGFILTER;

// Merits of the mapper.
#define MERIT_PREFERRED 0x00800000
#define MERIT_NORMAL 0x00600000
#define MERIT_UNLIKELY 0x00400000
#define MERIT_DO_NOT_USE 0x00200000

// Seeking flags of SetPositions.
#define AM_SEEKING_NoPositioning 0x0
#define AM_SEEKING_AbsolutePositioning 0x1
#define AM_SEEKING_RelativePositioning 0x2
#define AM_SEEKING_IncrementalPositioning 0x3
#define AM_SEEKING_PositioningBitsMask 0x3
#define AM_SEEKING_SeekToKeyFrame 0x4
#define AM_SEEKING_ReturnTime 0x8

// Capability bits of seeking (IMediaSeeking::GetCapabilities).
typedef enum AM_SEEKING_SeekingCapabilities {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
} AM_SEEKING_SEEKING_CAPABILITIES;

// Event codes and notification flags.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define AM_MEDIAEVENT_NONOTIFY 0x01

// Video window values.
#define OATRUE (-1)
#define OAFALSE (0)

// ---------------------------------------------------------------------
// Interfaces.
struct IPin : IUnknown {
  // Output pins: connects to receivePin, proposing this pin's type.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  // Input pins: accepts a connection from an output pin.
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  // The pin's name, CoTaskMemAlloc'd.
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  // S_OK when the pin would take the type now, S_FALSE when not.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  // Input pins, on the streaming thread: no more data follows.
  STDMETHOD(EndOfStream)() PURE;
  // Input pins: drop what is queued and refuse data until EndFlush.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  // Input pins: the samples that follow belong to this segment.
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

 protected:
  ~IPin() = default;
};

// Media types a pin proposes; each one and its format block are
// CoTaskMemAlloc'd and the caller's.
struct IEnumMediaTypes : IUnknown {
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IEnumPins : IUnknown {
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;

 protected:
  ~IEnumPins() = default;
};

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;

 protected:
  ~IPersist() = default;
};

// A time in 100 ns units that only moves forward, and waits on it: an
// advise sets the event once the clock reaches baseTime + streamTime (at
// once when that is past); a periodic advise sets its handle at startTime
// and every periodTime after. Unadvise ends either (S_FALSE for a cookie
// the clock does not hold).
struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                        DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                            DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

 protected:
  ~IReferenceClock() = default;
};

// States and the clock: Run's tStart is the reference time at which the
// stream's time 0 falls; a filter's stream time is its clock's time less
// tStart.
struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  // The clock the filter's stream time runs on (null: none); the filter
  // holds a reference.
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  // The graph tells the filter it joined (pGraph, pName) or left (null);
  // the filter keeps no reference to the graph.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  // The vendor's text, CoTaskMemAlloc'd (E_NOTIMPL when there is none).
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

 protected:
  ~IBaseFilter() = default;
};

// A buffer of media data with its times and flags. Times are stream times
// (100 ns). Its last Release gives it back to its allocator.
struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  STDMETHOD_(long, GetSize)() PURE;
  // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME with a
  // start only (the end is then start + 1).
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  // A null start clears both times; a null end keeps the start only.
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(long, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(long lLen) PURE;
  // The type attached to this sample, a change of format (S_FALSE and null
  // when none); CoTaskMemAlloc'd with its block, and the caller's.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

 protected:
  ~IMediaSample() = default;
};

// A pool of samples: properties are set, the pool committed, and
// GetBuffer waits while every sample is out (unless AM_GBF_NOWAIT;
// VFW_E_NOT_COMMITTED once decommitted). A sample goes back to the pool
// with its last Release.
struct IMemAllocator : IUnknown {
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Commit)() PURE;
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) PURE;
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

 protected:
  ~IMemAllocator() = default;
};

// How an input pin takes samples: the output pin agrees an allocator with
// it, then delivers with Receive.
struct IMemInputPin : IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) PURE;
  // S_OK when Receive may block, S_FALSE when it never does.
  STDMETHOD(ReceiveCanBlock)() PURE;

 protected:
  ~IMemInputPin() = default;
};

struct IFilterGraph : IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
  STDMETHOD(Render)(IPin* ppinOut) PURE;
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;

 protected:
  ~IGraphBuilder() = default;
};

// Running the graph: every filter passes through pause between stopped
// and running, both ways.
struct IMediaControl : IUnknown {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;

 protected:
  ~IMediaControl() = default;
};

struct IMediaSeeking : IUnknown {
  // The AM_SEEKING_Can* bits of what the object can do.
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  // In: the bits asked about; out: those of them the object has. S_OK
  // when it has all, S_FALSE when some, E_FAIL when none.
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  // S_OK when the format is supported, S_FALSE when not.
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  // A value from one time format into another; a null format stands for
  // the one in use.
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) PURE;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  // The range that can be sought without delay.
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;

 protected:
  ~IMediaSeeking() = default;
};

struct IMediaEvent : IUnknown {
  // A manual-reset event, set while events wait.
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
  // The oldest waiting event; E_ABORT when none comes within the time.
  STDMETHOD(GetEvent)(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) PURE;
  STDMETHOD(FreeEventParams)(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
  // Each event that arrives posts lMsg (wParam 0, lParam lInstanceData)
  // to the window; a null window stops that.
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) PURE;
  STDMETHOD(SetNotifyFlags)(long lNoNotifyFlags) PURE;
  STDMETHOD(GetNotifyFlags)(long* lplNoNotifyFlags) PURE;

 protected:
  ~IMediaEventEx() = default;
};

// What filters report to their graph.
struct IMediaEventSink : IUnknown {
  STDMETHOD(Notify)(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IMediaEventSink() = default;
};

struct IVideoWindow : IUnknown {
  STDMETHOD(put_AutoShow)(long AutoShow) PURE;
  STDMETHOD(get_AutoShow)(long* AutoShow) PURE;
  STDMETHOD(put_Visible)(long Visible) PURE;
  STDMETHOD(get_Visible)(long* pVisible) PURE;
  STDMETHOD(put_WindowStyle)(long WindowStyle) PURE;
  STDMETHOD(get_WindowStyle)(long* WindowStyle) PURE;
  STDMETHOD(put_Owner)(OAHWND Owner) PURE;
  STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
  STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
  STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
  STDMETHOD(SetWindowPosition)(long Left, long Top, long Width, long Height) PURE;
  STDMETHOD(GetWindowPosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;

 protected:
  ~IVideoWindow() = default;
};

struct IFileSourceFilter : IUnknown {
  STDMETHOD(Load)(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
  // The name, CoTaskMemAlloc'd.
  STDMETHOD(GetCurFile)(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

 protected:
  ~IFileSourceFilter() = default;
};

struct IMpegReaderPosition : IUnknown {
  // The next delivery starts at this byte of the whole set (clamped to its size).
  STDMETHOD(SetBytePosition)(DWORD high, DWORD low) PURE;
  STDMETHOD(GetBytePosition)(DWORD* high, DWORD* low) PURE;

 protected:
  ~IMpegReaderPosition() = default;
};

struct IEnumRegFilters : IUnknown {
  // Each REGFILTER is the caller's, to free with CoTaskMemFree.
  STDMETHOD(Next)(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;

 protected:
  ~IEnumRegFilters() = default;
};

// The process's registered filters. A CLSID is registered once (a second
// registration replaces the first). Enumeration gives the filters of at
// least the merit asked, highest merit first, in order of registration
// among equals; then come, among them by merit, the filters of
// CLSID_LegacyAmFilterCategory registered in the registry by any process
// (dshow/registration.h) whose CLSID the process has not registered itself.
// The process's own registrations carry no pins: for them the media-type
// arguments are not looked at. A registry filter must have an input
// (output) pin when one is needed or a major type is given for it, and a
// given major type must be one of that pin's (GUID_NULL on either side:
// any); subtypes and bRender are not looked at. Registration and removal
// here are the process's own.
struct IFilterMapper : IUnknown {
  STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR Name, DWORD dwMerit) PURE;
  STDMETHOD(UnregisterFilter)(CLSID Filter) PURE;
  STDMETHOD(EnumMatchingFilters)(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded, CLSID clsInMaj,
                                 CLSID clsInSub, BOOL bRender, BOOL bOututNeeded, CLSID clsOutMaj,
                                 CLSID clsOutSub) PURE;

 protected:
  ~IFilterMapper() = default;
};
