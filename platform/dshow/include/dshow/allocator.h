// Samples and the allocator that lends them: CMediaSample carries a
// buffer with its times, media times, flags and an attached media type;
// CMemAllocator holds a fixed set of them, lends them out while committed
// and takes each back with its last Release.
#pragma once

#include <condition_variable>
#include <vector>

#include "dshow/locks.h"
#include "dshow/media_type.h"
#include "dshow/unknown.h"

class CBaseAllocator;

// Flags a sample keeps.
#define AM_SAMPLE_SPLICEPOINT 0x01
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
#define AM_SAMPLE_TYPECHANGED 0x08
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_STOPVALID 0x100

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(const WCHAR* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
               long length = 0);
  virtual ~CMediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // The last one gives the sample back to its allocator.
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(long) GetSize() override { return m_cbBuffer; }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override { return Flag(AM_SAMPLE_SPLICEPOINT); }
  STDMETHODIMP SetSyncPoint(BOOL b) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, b); }
  STDMETHODIMP IsPreroll() override { return Flag(AM_SAMPLE_PREROLL); }
  STDMETHODIMP SetPreroll(BOOL b) override { return SetFlag(AM_SAMPLE_PREROLL, b); }
  STDMETHODIMP_(long) GetActualDataLength() override { return m_lActual; }
  // VFW_E_BUFFER_OVERFLOW beyond the buffer's size.
  STDMETHODIMP SetActualDataLength(long length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override { return Flag(AM_SAMPLE_DATADISCONTINUITY); }
  STDMETHODIMP SetDiscontinuity(BOOL b) override { return SetFlag(AM_SAMPLE_DATADISCONTINUITY, b); }
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Points the sample at a buffer (the allocator's business).
  HRESULT SetPointer(BYTE* pBuffer, long cBytes);
  // Clears times, flags and the attached type before the sample is lent.
  void ResetProperties();

 protected:
  friend class CBaseAllocator;
  friend class CMemAllocator;
  HRESULT Flag(DWORD flag) const { return (m_dwFlags & flag) ? S_OK : S_FALSE; }
  HRESULT SetFlag(DWORD flag, BOOL on) {
    if (on) m_dwFlags |= flag;
    else m_dwFlags &= ~flag;
    return S_OK;
  }

  DWORD m_dwFlags = 0;
  BYTE* m_pBuffer;
  long m_cbBuffer;
  long m_lActual = 0;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  bool m_bMediaTimeValid = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  CBaseAllocator* m_pAllocator;
  std::atomic<LONG> m_cRef{0};
};

// The lending: properties, commit and decommit, a free list and the wait
// for a free buffer. Memory is the business of the derived class (Alloc,
// Free).
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING
  // while samples are out, VFW_E_BADALIGN for an alignment that is not a
  // power of two.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  // Wakes every waiting GetBuffer (VFW_E_NOT_COMMITTED); the memory goes
  // when the last sample out comes back.
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Test access: samples lent and not yet back.
  long SamplesOut();

 protected:
  // Makes the samples for the properties set (the free list is empty).
  virtual HRESULT Alloc();
  // Frees every sample (all are in the free list).
  virtual void Free() = 0;

  CCritSec m_cs;
  std::condition_variable_any m_freed;
  std::vector<CMediaSample*> m_lFree;  // the samples in hand
  long m_lAllocated = 0;               // samples made
  long m_lCount = 0;
  long m_lSize = 0;
  long m_lAlignment = 0;
  long m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;
};

// Samples over one block of memory (prefix, buffer, rounded to the
// alignment, for each).
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

  BYTE* m_pBuffer = nullptr;
};

// A new CMemAllocator with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
