// Media types that own their format block: CMediaType, and the helpers for
// the AM_MEDIA_TYPE records that interfaces hand across (format blocks and
// the records themselves in CoTaskMemAlloc memory, pUnk held).
#pragma once

#include "dshow/formats.h"
#include "dshow/interfaces.h"
#include "dshow/task_media_type.h"

// Adds no data to AM_MEDIA_TYPE: a pin sees a proposed AM_MEDIA_TYPE as a
// CMediaType in place.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);
  // The same types, format blocks compared byte for byte.
  BOOL operator==(const CMediaType& rt) const;
  BOOL operator!=(const CMediaType& rt) const { return !(*this == rt); }

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);
  // A major type is set (not GUID_NULL).
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies the block in (FALSE when out of memory).
  BOOL SetFormat(const BYTE* pformat, ULONG length);
  void ResetFormatBuffer();
  // A new block of the length (the old one is freed); null when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  // The block at the new length, its first bytes kept.
  BYTE* ReallocFormatBuffer(ULONG length);

  void InitMediaType();
  // Every GUID that the partial type sets equals this type's.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // Some GUID is left unset (GUID_NULL).
  BOOL IsPartiallySpecified() const;
};
static_assert(sizeof(CMediaType) == sizeof(AM_MEDIA_TYPE), "CMediaType is an AM_MEDIA_TYPE in place");
