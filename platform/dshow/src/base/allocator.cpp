// Samples and the memory allocator.
#include <cstdlib>
#include <new>

#include "dshow/allocator.h"

// ---------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(const WCHAR*, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer, long length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
  if (!pAllocator && phr) *phr = E_POINTER;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMediaSample)) return E_NOINTERFACE;
  *ppv = static_cast<IMediaSample*>(this);
  AddRef();
  return S_OK;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CMediaSample::Release() {
  const LONG left = --m_cRef;
  if (left == 0) {
    ResetProperties();
    m_pAllocator->ReleaseBuffer(this);
  }
  return static_cast<ULONG>(left);
}

HRESULT CMediaSample::SetPointer(BYTE* pBuffer, long cBytes) {
  if (cBytes < 0) return E_INVALIDARG;
  m_pBuffer = pBuffer;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & AM_SAMPLE_STOPVALID) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= AM_SAMPLE_TIMEVALID;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_STOPVALID;
  } else {
    m_dwFlags &= ~AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(long length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  if (!pMediaType) {
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) {
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_bMediaTimeValid = false;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_bMediaTimeValid = true;
  return S_OK;
}

void CMediaSample::ResetProperties() {
  m_dwFlags = 0;
  m_bMediaTimeValid = false;
  m_lActual = m_cbBuffer;
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
}

// ---------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != static_cast<long>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
  const long align = pRequest->cbAlign;
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = align;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  *pActual = *pRequest;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoLock lock(&m_cs);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return S_OK;
  // A decommit whose samples are still out keeps its memory: take it back.
  m_bDecommitInProgress = FALSE;
  if (m_lAllocated == 0 || m_bChanged) {
    if (m_lAllocated != static_cast<long>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
    if (m_lAllocated) Free();
    const HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bChanged = FALSE;
  }
  m_bCommitted = TRUE;
  AddRef();  // the committed allocator keeps itself while its memory lives
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  bool release = false;
  {
    CAutoLock lock(&m_cs);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    if (m_lAllocated == static_cast<long>(m_lFree.size())) {
      Free();
    } else {
      m_bDecommitInProgress = TRUE;
    }
    m_freed.notify_all();
    release = true;
  }
  if (release) Release();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                  DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock<std::recursive_mutex> lock(m_cs.Native());
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_freed.wait(lock);
    }
    sample = m_lFree.back();
    m_lFree.pop_back();
    // A lent sample keeps its allocator.
    AddRef();
  }
  sample->m_cRef = 1;
  sample->ResetProperties();
  if (pStartTime) sample->SetTime(pStartTime, pEndTime);
  *ppBuffer = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  {
    CAutoLock lock(&m_cs);
    m_lFree.push_back(static_cast<CMediaSample*>(pBuffer));
    if (m_bDecommitInProgress && m_lAllocated == static_cast<long>(m_lFree.size())) {
      m_bDecommitInProgress = FALSE;
      Free();
    }
    m_freed.notify_all();
  }
  Release();
  return S_OK;
}

long CBaseAllocator::SamplesOut() {
  CAutoLock lock(&m_cs);
  return m_lAllocated - static_cast<long>(m_lFree.size());
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

// ---------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* object = new (std::nothrow) CMemAllocator(L"CMemAllocator", pUnk, phr);
  if (!object && phr) *phr = E_OUTOFMEMORY;
  return object;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pRequest;
  if (request.cbAlign > 0 && (request.cbAlign & (request.cbAlign - 1)) == 0 && request.cbBuffer >= 0 &&
      request.cbPrefix >= 0) {
    // Each buffer, with its prefix, fills whole alignment units.
    const long whole = request.cbBuffer + request.cbPrefix;
    const long rounded = (whole + request.cbAlign - 1) / request.cbAlign * request.cbAlign;
    request.cbBuffer = rounded - request.cbPrefix;
  }
  return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  ReallyFree();
  const long step = m_lSize + m_lPrefix;  // a multiple of the alignment
  const size_t total = static_cast<size_t>(step) * static_cast<size_t>(m_lCount);
  const size_t align = m_lAlignment < static_cast<long>(alignof(std::max_align_t))
                           ? alignof(std::max_align_t)
                           : static_cast<size_t>(m_lAlignment);
  m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(align, (total + align - 1) / align * align));
  if (!m_pBuffer) return E_OUTOFMEMORY;
  for (long i = 0; i < m_lCount; ++i) {
    hr = S_OK;
    auto* sample = new (std::nothrow)
        CMediaSample(L"CMediaSample", this, &hr, m_pBuffer + static_cast<size_t>(step) * i + m_lPrefix, m_lSize);
    if (!sample) {
      Free();
      return E_OUTOFMEMORY;
    }
    m_lFree.push_back(sample);
    ++m_lAllocated;
  }
  return S_OK;
}

// The samples go with their block.
void CMemAllocator::Free() {
  for (CMediaSample* sample : m_lFree) delete sample;
  m_lFree.clear();
  m_lAllocated = 0;
  ReallyFree();
}

void CMemAllocator::ReallyFree() {
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CMemAllocator(L"CMemAllocator", nullptr, &hr);
  if (!allocator) return E_OUTOFMEMORY;
  allocator->NonDelegatingAddRef();
  if (FAILED(hr)) {
    allocator->NonDelegatingRelease();
    return hr;
  }
  *ppAllocator = allocator;
  return S_OK;
}
