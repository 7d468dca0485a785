// Media types with their format blocks.
#include <cstring>

#include "dshow/media_type.h"

namespace {
// Keeps a media type together with a format block of its own, which lives in CoTaskMemAlloc memory
// and is freed when the type is replaced or destroyed. Constructors first bring the record to an
// empty state with InitMediaType and then copy into it, and the format methods keep pbFormat and
// cbFormat in step. For matching during a pin connection, a null GUID stands for "not specified".
bool IsNull(const GUID& g) { return IsEqualGUID(g, GUID_NULL); }
}  // namespace

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) {
  InitMediaType();
  const HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  const HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

// Sample size, the fixed-size flag and temporal compression are not compared, so types that differ
// just there count as equal.
BOOL CMediaType::operator==(const CMediaType& rt) const {
  return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
         IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Without this test, setting a type to itself would free the format block it is about to copy.
  if (&rt == this) return S_OK;
  FreeMediaType(*this);
  const HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) InitMediaType();
  return hr;
}

BOOL CMediaType::IsValid() const { return !IsNull(majortype); }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
  if (!AllocFormatBuffer(length)) return FALSE;
  if (length) std::memcpy(pbFormat, pformat, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// Old content survives just when the length is unchanged and the same block is returned. The old
// block goes before the new one is allocated, so a failed allocation leaves the type with no
// format.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pbFormat) cbFormat = length;
  return pbFormat;
}

// The new block is allocated before the old one goes, so a failure returns null and leaves the
// format as it was. Growing from 40 to 48 bytes keeps the 40 and zeroes the last 8; shrinking to
// 24 keeps the first 24. Length 0 still allocates one byte, so null means failure.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
  if (!block) return nullptr;
  if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  if (length > cbFormat) std::memset(block + cbFormat, 0, length - cbFormat);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

// Overwrites pbFormat without freeing it, so it belongs on a new record or after FreeMediaType.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  bFixedSizeSamples = TRUE;
  lSampleSize = 1;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsNull(ppartial->majortype) && !IsEqualGUID(majortype, ppartial->majortype)) return FALSE;
  if (!IsNull(ppartial->subtype) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
  if (!IsNull(ppartial->formattype)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    // The blocks are compared when the partial type names a format type and also brings a block;
    // otherwise any block matches.
    if (ppartial->cbFormat &&
        (cbFormat != ppartial->cbFormat || std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0))
      return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return IsNull(majortype) || IsNull(subtype) || IsNull(formattype);
}
