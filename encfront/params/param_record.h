// The flat parameter record (EncodeParamRecord) and the model's sets.
#pragma once

#include "base/build.h"
#include "params/model.h"

namespace encfront {

// The record from the sets; the reserved bytes are left as they were. The
// picture is the one kept beside the video set.
void RecordFromSets(DWORD streamMode, DWORD mpegType, const ParamSets& sets, const BITMAPINFOHEADER& output,
                    BITMAPINFOHEADER* picture, EncodeParamRecord& record);

// What of the model a record is taken into; a null member is left out.
struct RecordTargets {
  VideoSet* video = nullptr;
  BITMAPINFOHEADER* output = nullptr;  // with the video set
  AudioParamSet* audio = nullptr;
  PCMWAVEFORMAT* audioOutput = nullptr;  // with the audio set
  SystemParamSet* system = nullptr;
};
// The sets from a record; the stream mode, the MPEG type and the picture
// go to the model itself.
void SetsFromRecord(const EncodeParamRecord& record, const BITMAPINFOHEADER& input, ParamModel& model,
                    const RecordTargets& targets);

// Whether a record's values are in range for the client's video input and
// audio input.
bool ValidateRecord(const EncodeParamRecord& record, const BITMAPINFOHEADER& input,
                    const PCMWAVEFORMAT& audioInput);
// Whether the record's picture (when it names one) has the candidate size.
bool SameFrameSize(const EncodeParamRecord& record, const BITMAPINFOHEADER& candidate);
// 0, or 11 (the system rate is too low) or 13 (no system rate carries the
// streams).
DWORD CheckSystemRate(const EncodeParamRecord& record);

// What a record is checked and taken with: the client's formats, the
// candidate output formats, the scratch sets of the library queries and the
// row of the record's MPEG type.
struct RecordCandidate {
  BITMAPINFOHEADER input{}, output{};
  PCMWAVEFORMAT audioInput{}, audioOutput{};
  VideoSet video{};
  AudioParamSet audio{};
  DWORD row = ROW_MPEG1;
};
RecordCandidate CandidateOf(const EncodeParamRecord& record, const ParamModel& model);

// The front end's own checks of a record against the model (those that
// MPEGEncodeSetParam makes while its check switch is on): 0, or the
// refusal. It reads the record and the model only: it binds no library,
// asks none and changes nothing.
EncodeErrorCode CheckRecord(const EncodeParamRecord& record, const ParamModel& model,
                            const RecordCandidate& candidate);

// Whether encode type flags name coded input.
bool IsTranscode(DWORD typeFlags);

// A video set from a record's video fields with the fixed words of a
// library query, and its output header (the caller's header with the
// resize size, "mpeg", 24 bits).
void ScratchVideoFromFields(const EncodeVideoFields& fields, const BITMAPINFOHEADER& input,
                            VideoSet& video, BITMAPINFOHEADER& output);

}  // namespace encfront
