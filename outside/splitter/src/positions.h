// Positions of the splitter's seeking in the time formats it offers: media
// time (100 ns units from the file's first stamp) always, and frames of the
// video stream when there is one. Converts between them, and keeps the
// current and stop positions as media time.
#pragma once

#include "splitter.h"

namespace orv::splitter {

class Positions {
 public:
  // Over an opened splitter (or none: media time only, nothing to seek).
  explicit Positions(const Splitter* splitter = nullptr) { Reset(splitter); }
  void Reset(const Splitter* splitter);

  // S_OK or S_FALSE.
  HRESULT IsFormatSupported(const GUID& format) const;
  // E_INVALIDARG for a format not supported.
  HRESULT SetTimeFormat(const GUID& format);
  const GUID& TimeFormat() const { return format_; }

  // The AM_SEEKING_Can* bits (none before a file is open).
  DWORD Capabilities() const;

  // A value from one supported format into another (a null format: the
  // one in use); E_INVALIDARG when either is not supported.
  HRESULT Convert(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) const;
  // From the format in use to media time and back (frames are taken
  // within the stream's).
  REFERENCE_TIME ToTime(LONGLONG value) const;
  LONGLONG FromTime(REFERENCE_TIME time) const;

  // In the format in use.
  LONGLONG Duration() const { return FromTime(duration_); }

  // Media time, clamped to the file's time line.
  REFERENCE_TIME Clamp(REFERENCE_TIME time) const { return std::clamp<REFERENCE_TIME>(time, 0, duration_); }
  REFERENCE_TIME duration() const { return duration_; }

 private:
  bool Supported(const GUID& format) const;
  REFERENCE_TIME ToTimeIn(const GUID& format, LONGLONG value) const;
  LONGLONG FromTimeIn(const GUID& format, REFERENCE_TIME time) const;

  const Splitter* splitter_ = nullptr;
  bool frames_ = false;
  REFERENCE_TIME duration_ = 0;
  GUID format_ = TIME_FORMAT_MEDIA_TIME;
};

}  // namespace orv::splitter
