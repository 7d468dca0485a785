/*
 * Converts seek positions between media time and video frame numbers on top of a Splitter. Reset
 * decides which formats are on offer, and Convert, ToTime and FromTime go through ToTimeIn and
 * FromTimeIn with media time as the common middle. The conversions reach through splitter_ for the
 * frame format alone, which Supported admits only while frames_ is set, so a null splitter is not
 * dereferenced there.
 */
#include "positions.h"

namespace orv::splitter {

void Positions::Reset(const Splitter* splitter) {
  splitter_ = splitter;
  frames_ = splitter && splitter->video().present && splitter->FrameCount() > 0;
  duration_ = splitter ? splitter->Duration() : 0;
  // A frame format chosen for the previous file may not exist in the new one, so the choice falls
  // back to media time.
  format_ = TIME_FORMAT_MEDIA_TIME;
}

bool Positions::Supported(const GUID& format) const {
  return IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME) || (frames_ && IsEqualGUID(format, TIME_FORMAT_FRAME));
}

HRESULT Positions::IsFormatSupported(const GUID& format) const { return Supported(format) ? S_OK : S_FALSE; }

HRESULT Positions::SetTimeFormat(const GUID& format) {
  if (!Supported(format)) return E_INVALIDARG;
  format_ = format;
  return S_OK;
}

DWORD Positions::Capabilities() const {
  if (!splitter_) return 0;
  return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration | AM_SEEKING_Source;
}

REFERENCE_TIME Positions::ToTimeIn(const GUID& format, LONGLONG value) const {
  if (IsEqualGUID(format, TIME_FORMAT_FRAME))
    return splitter_->FrameToTime(std::clamp<LONGLONG>(value, 0, splitter_->FrameCount()));
  return value;
}

LONGLONG Positions::FromTimeIn(const GUID& format, REFERENCE_TIME time) const {
  if (!IsEqualGUID(format, TIME_FORMAT_FRAME)) return time;
  // The end of the time line is the end of the last frame.
  if (time >= duration_) return splitter_->FrameCount();
  // Times before the first picture give negative frames, which count as frame 0.
  return std::max<int64_t>(0, splitter_->TimeToFrame(time));
}

HRESULT Positions::Convert(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                           const GUID* sourceFormat) const {
  if (!target) return E_POINTER;
  // A null format means the one in use, and equal formats pass the value through unclamped.
  const GUID& to = targetFormat ? *targetFormat : format_;
  const GUID& from = sourceFormat ? *sourceFormat : format_;
  if (!Supported(to) || !Supported(from)) return E_INVALIDARG;
  *target = IsEqualGUID(to, from) ? source : FromTimeIn(to, ToTimeIn(from, source));
  return S_OK;
}

REFERENCE_TIME Positions::ToTime(LONGLONG value) const { return ToTimeIn(format_, value); }

LONGLONG Positions::FromTime(REFERENCE_TIME time) const { return FromTimeIn(format_, time); }

}  // namespace orv::splitter
