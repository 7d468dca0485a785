/*
 * Translates between the client's flat EncodeParamRecord and the video, audio and system sets, and
 * judges a record before it is used. RecordFromSets and SetsFromRecord are the two directions;
 * both walk the same field tables for values that need no conversion and treat the resize code,
 * picture, channels and system rate by hand. SetsFromRecord refuses nothing. CandidateOf works
 * out, on copies, the formats and sets a record would lead to, and CheckRecord weighs the record
 * against them: value ranges, then picture size, then whether the streams fit the system rate.
 */
#include "params/param_record.h"

#include <cmath>

#include "params/rates.h"

namespace encfront {
namespace {

constexpr DWORD kMpegCompression = MAKEFOURCC('m', 'p', 'e', 'g');
constexpr DWORD kLargestVideoRate = 15000000, kLargestMpeg1VideoRate = 6000000;
constexpr DWORD kLargestMpeg2SystemRate = 15482880, kLargestMpeg1SystemRate = 4915200;
constexpr DWORD kFixedRate2788800 = 2788800;
constexpr float kMpeg1Factor = 2048.0f / 2016.0f;

bool ZeroOrOne(DWORD v) { return v <= 1; }

// The system rate 2788800 of 2324-byte packs, where the build keeps it as
// a case of its own.
bool Fixed2788800(const EncodeParamRecord& r) {
  return BuildParamRules::kFixedRate2788800 && r.systemRate == kFixedRate2788800 && r.packSize == PACK_2324;
}
bool VariableMode(DWORD mode) { return mode == 2 || mode == 3; }

// The record's video fields that are video words as they stand (with
// kBuildVideoFieldWords, those of this build alone).
using FieldWord = VideoFieldWord;
constexpr FieldWord kFieldWords[] = {
    {&EncodeVideoFields::bitRate, VPB_BITRATE},
    {&EncodeVideoFields::pictureRate, VPB_PICTURE_RATE},
    {&EncodeVideoFields::mcMode, VPB_MC_MODE},
    {&EncodeVideoFields::searchRange, VPB_MC_SEARCH_AREA},
    {&EncodeVideoFields::maxFrameInterval, VPB_MAX_FRAME_INTERVAL},
    {&EncodeVideoFields::maxGroupInterval, VPB_MAX_GROUP_INTERVAL},
    {&EncodeVideoFields::preFilter, VPB_PRE_FILTER},
    {&EncodeVideoFields::lowBitRate, VPB_LOW_BITRATE},
    {&EncodeVideoFields::pictureFlag, VPB_PICTURE_FLAG},
    {&EncodeVideoFields::fieldPrediction, VPB_FIELD_PREDICTION},
    {&EncodeVideoFields::bitRateMode, VPB_BITRATE_MODE},
    {&EncodeVideoFields::maxBitRate, VPB_MAX_BITRATE},
    {&EncodeVideoFields::sceneChange, VPB_SCENE_CHANGE},
    {&EncodeVideoFields::yConvRatio, VPB_Y_CONV_RATIO},
    {&EncodeVideoFields::yuvMode, VPB_YUV_MODE},
};

// The words of the video set that the record's video fields carry
// directly; word 21 keeps its top byte.
void VideoWordsFromFields(const EncodeVideoFields& f, VideoSet& v, bool buildWords = true) {
  DWORD* w = v.word;
  for (const FieldWord& fw : kFieldWords) w[fw.word] = f.*fw.field;
  if (buildWords)
    for (const FieldWord& fw : kBuildVideoFieldWords) w[fw.word] = f.*fw.field;
  // The word records only that there is a picture; the pointer itself is kept in the model by
  // SetsFromRecord.
  w[VPB_PICTURE_POINTER] = f.picture ? 1 : 0;
  // Values 0x10, 0x80, 0x90 pack as 0x908010 below the kept top byte.
  w[VPB_PICTURE_VALUES] = (w[VPB_PICTURE_VALUES] & ~kPictureValuesMask) | DWORD(f.value[0]) |
                          (DWORD(f.value[1]) << 8) | (DWORD(f.value[2]) << 16);
}

// The twelve resize codes of the MPEG-2 sizes at 4:3.
bool Mpeg2OnlyResize(DWORD code) {
  // The low part is the size code and the 2 above it the 4:3 aspect: size codes 4 to 9 and 13 to
  // 18 are meant, while 0x2000A to 0x2000C fall between.
  return (code >= 0x20004 && code <= 0x20009) || (code >= 0x2000D && code <= 0x20012);
}

template <size_t N>
bool AcceptedInputRate(DWORD rate, const DWORD (&rates)[N]) {
  for (DWORD r : rates)
    if (r == rate) return true;
  return false;
}

}  // namespace

void RecordFromSets(DWORD streamMode, DWORD mpegType, const ParamSets& sets, const BITMAPINFOHEADER& output,
                    BITMAPINFOHEADER* picture, EncodeParamRecord& r) {
  const DWORD* w = sets.video.word;
  r.version = mpegType;
  r.streamMode = streamMode;
  EncodeVideoFields& f = r.video;
  for (const FieldWord& fw : kFieldWords) f.*fw.field = w[fw.word];
  for (const FieldWord& fw : kBuildVideoFieldWords) f.*fw.field = w[fw.word];
  if (w[VPB_RESIZE_FLAG] == 0) {
    f.resizeCode = 0;
  } else {
    // The size code is looked up again from the output size and only the upper half, with the
    // aspect, comes from the stored word. A size without a code gives 0 in the lower half.
    const int code = FindFrameSizeCode(nullptr, output.biWidth, output.biHeight);
    f.resizeCode = DWORD(code < 0 ? 0 : code) | (w[VPB_RESIZE_FLAG] & 0xFFFF0000u);
  }
  f.picture = w[VPB_PICTURE_POINTER] ? picture : nullptr;
  f.value[0] = BYTE(w[VPB_PICTURE_VALUES]);
  f.value[1] = BYTE(w[VPB_PICTURE_VALUES] >> 8);
  f.value[2] = BYTE(w[VPB_PICTURE_VALUES] >> 16);
  const MPAudioParam& a = sets.audio.param;
  r.audioBitRateIndex = DWORD(a.bitRateIndex);
  r.privateBit = DWORD(a.privateBit);
  r.copyright = DWORD(a.copyright);
  r.original = DWORD(a.original);
  // Every two-channel mode becomes 2, so one other than plain stereo does not survive a trip
  // through SetsFromRecord, which turns 2 into AUDIO_STEREO.
  r.channels = a.mode == AUDIO_SINGLE_CHANNEL ? 1 : 2;
  r.frequency = DWORD(a.samplingFrequency);
  const SystemParamSet& s = sets.system;
  r.systemRate = s.variableRate ? SYSTEM_RATE_VARIABLE : s.bitRate;
  r.packSize = s.packSize;
  r.systemCopyright = s.copyright;
  r.systemOriginal = s.original;
}

// A null target is skipped, but a video target needs t.output and an audio target t.audioOutput,
// which are used without a test. The stream mode and type go into the model whatever the targets
// are.
void SetsFromRecord(const EncodeParamRecord& r, const BITMAPINFOHEADER& input, ParamModel& m,
                    const RecordTargets& t) {
  m.streamMode = r.streamMode;
  m.mpegType = r.version;
  if (t.video) {
    VideoSet& v = *t.video;
    VideoWordsFromFields(r.video, v);
    m.picture = r.video.picture;
    v.word[VPB_PEL_ASPECT] = 1;
    const DWORD code = r.video.resizeCode;
    if (code) {
      v.word[VPB_RESIZE_FLAG] = code;
      LookupFrameSize(code, &t.output->biWidth, &t.output->biHeight);
      if (ResizeAspect(code)) v.word[VPB_PEL_ASPECT] = ResizeAspect(code);
    } else {
      v.word[VPB_RESIZE_FLAG] = 0;
      t.output->biWidth = input.biWidth;
      t.output->biHeight = input.biHeight;
    }
    v.word[VPB_SLICE_MBS] = DWORD(t.output->biWidth + 15) / 16;
  }
  if (t.audio) {
    MPAudioParam& a = t.audio->param;
    a.bitRateIndex = LONG(r.audioBitRateIndex);
    a.privateBit = LONG(r.privateBit);
    a.copyright = LONG(r.copyright);
    a.original = LONG(r.original);
    a.samplingFrequency = LONG(r.frequency);
    a.mode = r.channels == 1 ? AUDIO_SINGLE_CHANNEL : AUDIO_STEREO;
    t.audioOutput->wf.nChannels = r.channels == 1 ? 1 : 2;
    static constexpr DWORD kRates[3] = {44100, 48000, 32000};
    // An index above 2 leaves the sample rate of the output as it was.
    if (r.frequency < 3) t.audioOutput->wf.nSamplesPerSec = kRates[r.frequency];
  }
  if (t.system) {
    SystemParamSet& s = *t.system;
    s.packSize = r.packSize;
    s.copyright = r.systemCopyright;
    s.original = r.systemOriginal;
    const LONG index = LONG(r.audioBitRateIndex);
    const DWORD mode = r.video.bitRateMode;
    // Comes first because this is the one given rate that may go with a variable bit-rate mode;
    // the next branch would clear variableRate.
    if (Fixed2788800(r)) {
      s.bitRate = s.headerBitRate = kFixedRate2788800;
      s.variableRate = VariableMode(mode) ? 1 : 0;
    } else if (r.systemRate != SYSTEM_RATE_VARIABLE) {
      s.bitRate = s.headerBitRate = r.systemRate;
      s.variableRate = 0;
    } else if (VariableMode(mode)) {
      // The stream rate follows the video bitRate, while the header rate is worked out from
      // maxBitRate, so that it covers the peaks.
      s.bitRate = TotalStreamBitRate(r.video.bitRate, index, r.streamMode, r.version);
      s.variableRate = 1;
      s.headerBitRate = TotalStreamBitRate(r.video.maxBitRate, index, r.streamMode, r.version);
    } else {
      // A variable system rate with constant-rate video is settled here as a fixed one, computed
      // from the streams, and so loses its variable mark.
      s.bitRate = s.headerBitRate = SystemMuxRate(TotalStreamBitRate(r.video.bitRate, index, r.streamMode, r.version));
      s.variableRate = 0;
    }
  }
  if (t.video && t.audio && t.system)
    DeriveAspectCode(m, m.mpegType, *t.video, *t.audio, *t.system, *t.output);
}

bool ValidateRecord(const EncodeParamRecord& r, const BITMAPINFOHEADER& input,
                    const PCMWAVEFORMAT& audioInput) {
  const DWORD mode = r.streamMode;
  if (mode != STREAM_VIDEO && mode != STREAM_AUDIO && mode != STREAM_MULTIPLEXED) return false;
  const bool v1 = r.version == MPEG_TYPE_1;
  if (mode & STREAM_VIDEO) {
    const EncodeVideoFields& f = r.video;
    if (Mpeg2OnlyResize(f.resizeCode) && r.version != MPEG_TYPE_2) return false;
    const int size = FrameSizeCode(f.resizeCode);
    if (size != 0) {
      // The code has to be in range before FrameSizeOf is asked for its size; 0 means no resize
      // and skips both tests.
      if (size > kFrameSizeCodes) return false;
      const FrameSize s = FrameSizeOf(size);
      if (!WithinEnlargementLimit(s.width, s.height, input)) return false;
    }
    if (f.preFilter > 6 || f.pictureRate < 1 || f.pictureRate > 8 || f.maxFrameInterval > 5 ||
        f.maxGroupInterval < 1 || f.maxGroupInterval > 30 || f.mcMode > 2 ||
        f.searchRange > (v1 ? 31u : 127u))
      return false;
    // For MPEG-1 the picture and its flag go together: a pointer with flag 0 and a null pointer
    // with the flag set are both refused.
    if (v1 && ((f.picture == nullptr) != (f.pictureFlag == 0) || f.fieldPrediction != 0)) return false;
    if (r.version == MPEG_TYPE_2 &&
        ((f.bitRateMode != 0 && !VariableMode(f.bitRateMode)) || f.maxBitRate > kLargestVideoRate))
      return false;
    if (!ZeroOrOne(f.sceneChange) || !ZeroOrOne(f.yuvMode) || f.yConvRatio < 1 || f.yConvRatio > 199)
      return false;
    for (const FieldWord& fw : kBuildVideoFieldWords)
      if (!ZeroOrOne(f.*fw.field)) return false;
    if ((f.maxFrameInterval == 0 && f.maxGroupInterval > 6) || (f.maxGroupInterval > 20 && f.lowBitRate != 1))
      return false;
  }
  if (mode & STREAM_AUDIO) {
    // Indexes 1 to 14: the Layer II table has no rate for 15.
    if (r.audioBitRateIndex < 1 || r.audioBitRateIndex > 14 || !ZeroOrOne(r.privateBit) ||
        !ZeroOrOne(r.copyright) || !ZeroOrOne(r.original) || (r.channels != 1 && r.channels != 2) ||
        r.frequency > 2)
      return false;
    const DWORD inputRate = audioInput.wf.nSamplesPerSec;
    // 48000 and 32000 depend on the rate of the source; 44100 is accepted from any input rate
    // here.
    if (r.frequency == AUDIO_48000 && !AcceptedInputRate(inputRate, kInputRatesFor48k)) return false;
    if (r.frequency == AUDIO_32000 && !AcceptedInputRate(inputRate, kInputRatesFor32k)) return false;
  }
  if (mode == STREAM_MULTIPLEXED) {
    if (!ZeroOrOne(r.systemCopyright) || !ZeroOrOne(r.systemOriginal)) return false;
    if ((r.systemRate == 196608 || r.systemRate == 376832) && r.packSize != PACK_2048) return false;
    if (BuildParamRules::kVariableRateNeedsPack2048 && r.systemRate == SYSTEM_RATE_VARIABLE &&
        r.packSize != PACK_2048)
      return false;
    // A multiplexed stream with variable-rate video must be MPEG-2 and leave the system rate
    // variable, the fixed 2788800 case being the one exception.
    if (VariableMode(r.video.bitRateMode) &&
        (r.version != MPEG_TYPE_2 || !(r.systemRate == SYSTEM_RATE_VARIABLE || Fixed2788800(r))))
      return false;
    if (v1 && (r.systemCopyright != 0 || r.systemOriginal != 0)) return false;
  }
  return true;
}

bool SameFrameSize(const EncodeParamRecord& r, const BITMAPINFOHEADER& candidate) {
  const BITMAPINFOHEADER* picture = r.video.picture;
  if (!r.video.pictureFlag || !picture) return true;
  // The picture has to match the size after any resize, since CheckRecord passes the candidate's
  // output. Heights are compared with their sign, so -240 and 240 differ.
  return picture->biWidth == candidate.biWidth && picture->biHeight == candidate.biHeight;
}

DWORD CheckSystemRate(const EncodeParamRecord& r) {
  const bool v1 = r.version == MPEG_TYPE_1;
  const DWORD rate = r.systemRate;
  if (rate == SYSTEM_RATE_VARIABLE) {
    // With a variable rate there is no capacity to fill, so only the video rate is held to the
    // limit of its type.
    if (r.streamMode == STREAM_MULTIPLEXED && r.video.bitRate > (v1 ? kLargestMpeg1VideoRate : kLargestVideoRate))
      return ENC_RATES_TOO_HIGH;
    return ENC_OK;
  }
  if (r.streamMode != STREAM_MULTIPLEXED) return ENC_OK;
  const DWORD total = r.video.bitRate + AudioBitRate(LONG(r.audioBitRateIndex));
  DWORD capacity;
  if (!v1) {
    capacity = Mpeg2StreamCapacity(rate);
  } else {
    static constexpr DWORD kMpeg1Capacity[][2] = {
        {196608, 176000},   {376832, 354000},   {1228800, 1209600}, {1394400, 1376400},
        {2457600, 2419200}, {3686400, 3628800}, {4915200, 4838400},
    };
    // The division is the general case and the table overrides it for the listed rates. At 1394400
    // it gives about 1372612 but the table 1376400, so streams totalling 1374000 fit only through
    // the table.
    capacity = DWORD(std::trunc(static_cast<long double>(rate) / static_cast<long double>(kMpeg1Factor)));
    for (const auto& row : kMpeg1Capacity)
      if (row[0] == rate) capacity = row[1];
  }
  if (total <= capacity) return ENC_OK;
  // At the largest system rate a higher one cannot help, so the streams are at fault. MPEG-1
  // streams of 5000000 give ENC_RATES_TOO_HIGH at 4915200 but ENC_SYSTEM_RATE_LOW at 3686400.
  return rate >= (v1 ? kLargestMpeg1SystemRate : kLargestMpeg2SystemRate) ? ENC_RATES_TOO_HIGH
                                                                           : ENC_SYSTEM_RATE_LOW;
}

void ScratchVideoFromFields(const EncodeVideoFields& fields, const BITMAPINFOHEADER& input,
                            VideoSet& video, BITMAPINFOHEADER& output) {
  output = input;
  LookupFrameSize(fields.resizeCode, &output.biWidth, &output.biHeight);
  output.biCompression = kMpegCompression;
  output.biBitCount = 24;
  output.biClrUsed = 0;
  // Cleared before the fields go in, so no earlier word, nor the top byte VideoWordsFromFields
  // keeps, reaches the result.
  video = VideoSet{};
  VideoWordsFromFields(fields, video, BuildParamRules::kScratchTakesBuildWords);
  DWORD* w = video.word;
  w[VPB_RESIZE_FLAG] = fields.resizeCode;
  // Only the 4:3 display aspect carries over from the code; any other becomes 1.
  w[VPB_PEL_ASPECT] = ResizeAspect(fields.resizeCode) == 2 ? 2 : 1;
  w[VPB_FRAMES] = 0;
  w[VPB_QUANT] = 16;
  w[VPB_RATE_CONTROL] = 1;
  w[VPB_SLICE_MBS] = DWORD(output.biWidth) / 16;
  w[VPB_HALF_PEL] = 1;
  w[VPB_TIME_CODE] = 1;
  w[VPB_INTRA_SETUP] = 0;
  w[VPB_INT_TRANSFORM] = 0;
}

bool IsTranscode(DWORD typeFlags) {
  return (typeFlags & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) != 0;
}

RecordCandidate CandidateOf(const EncodeParamRecord& r, const ParamModel& m) {
  RecordCandidate c;
  c.input = m.input.header;
  c.output = c.input;
  c.output.biCompression = kMpegCompression;
  c.output.biBitCount = 24;
  c.output.biClrUsed = 0;
  LookupFrameSize(r.video.resizeCode, &c.output.biWidth, &c.output.biHeight);
  c.audioInput = m.audioInput;
  c.audioOutput = m.audioInput;
  c.audioOutput.wf.nSamplesPerSec = 44100;
  c.audioOutput.wBitsPerSample = 16;
  c.audioOutput.wf.nChannels = WORD(r.channels);
  BITMAPINFOHEADER scratchOutput{};
  ScratchVideoFromFields(r.video, c.input, c.video, scratchOutput);
  MPAudioParam& a = c.audio.param;
  a.layer = 2;
  a.bitRateIndex = LONG(r.audioBitRateIndex);
  a.privateBit = LONG(r.privateBit);
  a.copyright = LONG(r.copyright);
  a.original = LONG(r.original);
  a.mode = r.channels == 1 ? AUDIO_SINGLE_CHANNEL : AUDIO_STEREO;
  c.row = r.version == MPEG_TYPE_1 ? ROW_MPEG1 : ROW_MPEG2;
  return c;
}

// Expects c to come from CandidateOf with the same record and model. The build's size limit stands
// ahead of the transcode shortcut, so it holds for transcodes too.
EncodeErrorCode CheckRecord(const EncodeParamRecord& r, const ParamModel& m, const RecordCandidate& c) {
  if (BuildParamRules::kMpeg2NeedsQuarterPicture && r.version == MPEG_TYPE_2 &&
      (c.output.biWidth < 320 || c.output.biHeight < 240))
    return ENC_NOT_SUPPORTED;
  // A transcode skips the range and picture checks and answers for its rates alone.
  if (IsTranscode(m.typeFlags)) return CheckSystemRate(r);
  if (!ValidateRecord(r, c.input, m.audioInput)) return ENC_BAD_ARGUMENT;
  if (!SameFrameSize(r, c.output)) return ENC_PICTURE_SIZE;
  return CheckSystemRate(r);
}

}  // namespace encfront
