// The flat parameter record (EncodeParamRecord) and the model's sets.
#pragma once

#include "encfront/encfront.h"
#include "params/model.h"

namespace encfront {

// The record from the sets; the reserved bytes are left as they were.
void RecordFromSets(DWORD streamMode, DWORD mpegType, const ParamSets& sets,
                    const BITMAPINFOHEADER& output, EncodeParamRecord& record);

// What of the model a record is taken into; a null member is left out.
struct RecordTargets {
  VideoParamBlock* video = nullptr;
  BITMAPINFOHEADER* output = nullptr;  // with the video set
  AudioParamSet* audio = nullptr;
  PCMWAVEFORMAT* audioOutput = nullptr;  // with the audio set
  SystemParamSet* system = nullptr;
};
// The sets from a record; the stream mode and MPEG type go to the model.
void SetsFromRecord(const EncodeParamRecord& record, const BITMAPINFOHEADER& input,
                    const RecordTargets& targets);

// Whether a record's values are in range (the candidate output has the
// size of its resize code).
bool ValidateRecord(const EncodeParamRecord& record, const BITMAPINFOHEADER& input,
                    const BITMAPINFOHEADER& candidate);
// Whether the record's picture (when it names one) has the candidate size.
bool SameFrameSize(const EncodeParamRecord& record, const BITMAPINFOHEADER& candidate);
// 0, or 11 (the system rate is too low) or 13 (no system rate carries the
// streams).
DWORD CheckSystemRate(const EncodeParamRecord& record);

// A video set from a record's video fields with the fixed words of a
// library query, and its output header (the caller's header with the
// resize size, "mpeg", 24 bits).
void ScratchVideoFromFields(const EncodeVideoFields& fields, const BITMAPINFOHEADER& input,
                            VideoParamBlock& video, BITMAPINFOHEADER& output);

}  // namespace encfront
