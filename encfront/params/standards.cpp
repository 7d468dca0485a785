/*
 * Turns a standard's number into a full set of video, audio and system parameters, and finds the
 * number again from a set. ApplyStandard selects the encoder set, lays down the MPEG-1 defaults,
 * puts the MPEG-2 defaults on top where needed, and then lets one preset change what is special to
 * it. IdentifyStandard goes the other way: it replays the presets on the default sets made by
 * BuildDefaultParamSets and compares each result with the working set. The presets write to the
 * model as well as to the set they are given (MPEG type, output size, audio output), so trial runs
 * need a copy of the model.
 */
#include "params/standards.h"

#include <cstring>
#include <iterator>

#include "libraries/audio_calls.h"
#include "libraries/binding.h"
#include "base/build.h"
#include "params/mpeg_info.h"
#include "params/rates.h"
#include "libraries/video_calls.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

constexpr DWORD kMpegCompression = MAKEFOURCC('m', 'p', 'e', 'g');
// The image size the output format announces.
constexpr DWORD kOutputImageSize = 28160;

// The first system set of every standard, and of the Video CD presets.
constexpr DWORD kMpeg1DefaultRate = 1228800;
constexpr DWORD kMpeg2DefaultRate = 6324224;
constexpr DWORD kVideoCdRate = 1394400;
constexpr DWORD kLowRateSystemRate = 2293760;
constexpr DWORD kMpeg2AutomaticRate = 4390912;
// Video rates the presets set.
constexpr DWORD kVideoCdVideoRate = 1120000;
// Together with the 32000 of audio index 1 these fill the stream totals of the two system rates
// below: 322000 makes 354000 for 376832, and 144000 makes 176000 for 196608.
constexpr DWORD kInternetVideoRate = 322000, kInternetLowVideoRate = 144000;
constexpr DWORD kInternetSystemRate = 376832, kInternetLowSystemRate = 196608;
constexpr DWORD kMpeg2DefaultVideoRate = 5994000;
constexpr DWORD kMpeg2FallbackMaxRate = 1500000;
// Audio bit-rate indexes of the presets.
constexpr LONG kAudio224 = 11, kAudio160 = 9, kAudio32 = 1;

// Frame-size codes the presets resize to.
constexpr DWORD kResize320x240 = 2, kResize352x240 = 3;
// The high half is the aspect code 2 and the low 12 bits are frame-size code 7, which is 352 x
// 480.
constexpr DWORD kResize352x480At4By3 = 0x20007;

void SetSystem(SystemParamSet& s, DWORD rate, DWORD pack, DWORD variable, DWORD header) {
  s.bitRate = rate;
  s.packSize = pack;
  s.copyright = 0;
  s.original = 0;
  s.variableRate = variable;
  s.headerBitRate = header;
}

// LowBitRate and the flat record's picture words cleared.
void ClearLowRateAndPicture(VideoSet& v) {
  v.word[VPB_LOW_BITRATE] = 0;
  v.word[VPB_PICTURE_POINTER] = 0;
  v.word[VPB_PICTURE_FLAG] = 0;
  // Only the bits of kPictureValuesMask are cleared; the other bits of this word keep their
  // values.
  v.word[VPB_PICTURE_VALUES] &= ~kPictureValuesMask;
}

// The output picture keeps the input's size (resize code 0); the slices
// follow the output's width.
void NoResize(ParamModel& m, VideoSet& v) {
  v.word[VPB_RESIZE_FLAG] = 0;
  m.output.header.biWidth = m.input.header.biWidth;
  m.output.header.biHeight = m.input.header.biHeight;
  // The width in 16-pel macroblocks, rounded up: 352 gives 22 and 360 gives 23. It has to follow
  // the change of output width above.
  v.word[VPB_SLICE_MBS] = DWORD(m.output.header.biWidth + 15) / 16;
}

void Resize(ParamModel& m, VideoSet& v, DWORD code) {
  v.word[VPB_RESIZE_FLAG] = code;
  // The size comes from the low 12 bits only, so the aspect in the high half does not matter here.
  // A code outside the table would leave the earlier output size in place.
  LookupFrameSize(code, &m.output.header.biWidth, &m.output.header.biHeight);
  v.word[VPB_SLICE_MBS] = DWORD(m.output.header.biWidth + 15) / 16;
}

void SetAudioChannels(ParamModel& m, WORD channels) { m.audioOutput.wf.nChannels = channels; }

// The values the front end puts in when a library cannot give defaults.
void FallbackVideo(VideoSet& v) {
  // The set is zeroed next, so its old contents are saved for KeepBuildWords, which runs last and
  // is given both sets.
  const VideoSet before = v;
  v = VideoSet{};
  DWORD* w = v.word;
  w[VPB_BITRATE] = 800000;
  w[VPB_QUANT] = 8;
  w[VPB_RATE_CONTROL] = 1;
  w[VPB_PICTURE_RATE] = 5;
  w[VPB_PEL_ASPECT] = 1;
  w[VPB_SLICE_MBS] = 32;
  w[VPB_MC_MODE] = 1;
  w[VPB_MC_SEARCH_AREA] = 16;
  w[VPB_HALF_PEL] = 1;
  w[VPB_MAX_FRAME_INTERVAL] = 2;
  w[VPB_MAX_GROUP_INTERVAL] = 15;
  w[VPB_Y_CONV_RATIO] = 100;
  w[VPB_TOP_FIELD_FIRST] = 1;
  KeepBuildWords(v, before);
}

void FallbackAudio(AudioParamSet& a) {
  a = AudioParamSet{};
  a.param.layer = 2;
  a.param.id = 1;
  // Index 10 is 192 kbit/s in Layer II.
  a.param.bitRateIndex = 10;
  a.param.samplingFrequency = AUDIO_44100;
  a.param.mode = AUDIO_STEREO;
  a.param.padding = 1;
}

// Both limits are inclusive. An input whose size was set to 0 because there are no video defaults
// passes as well, so the presets limited by size stay open to it.
bool InputAtMost(ParamModel& m, LONG width, LONG height) {
  return m.input.header.biWidth <= width && m.input.header.biHeight <= height;
}

// The audio of the MPEG-2 presets: one channel at 160 kbit/s or two at 224.
void Mpeg2Audio(ParamModel& m, AudioParamSet& a) {
  // The channel mode is read, not set, so the audio set must already hold its mode when this is
  // called.
  a.param.emphasis = 0;
  if (a.param.mode == AUDIO_SINGLE_CHANNEL) {
    SetAudioChannels(m, 1);
    a.param.bitRateIndex = kAudio160;
  } else {
    SetAudioChannels(m, 2);
    a.param.bitRateIndex = kAudio224;
  }
  m.audioOutput.wBitsPerSample = 16;
}

// The audio of the Video CD and ActiveMovie presets.
void StereoAudio224(ParamModel& m, AudioParamSet& a) {
  // The mode is forced to stereo even for a one-channel input. The sampling frequency is left to
  // the caller.
  a.param.bitRateIndex = kAudio224;
  a.param.mode = AUDIO_STEREO;
  a.param.modeExtension = 0;
  a.param.emphasis = 0;
  SetAudioChannels(m, 2);
}

// The video words the variable-rate and low-rate presets share.
void Mpeg2PresetVideo(VideoSet& v, DWORD aspect, DWORD bitRateMode, DWORD sceneChange) {
  v.word[VPB_PICTURE_RATE] = 4;
  v.word[VPB_PEL_ASPECT] = aspect;
  v.word[VPB_MC_MODE] = 1;
  v.word[VPB_FIELD_PREDICTION] = 1;
  v.word[VPB_BITRATE_MODE] = bitRateMode;
  v.word[VPB_SCENE_CHANGE] = sceneChange;
  ClearLowRateAndPicture(v);
}

}  // namespace

// The audio index and the system rate must be final before this call, as the average video rate is
// what they leave over. That average is stored first so that the set passed on for the peak rate
// already holds it.
void SetMpeg2VideoRates(ParamModel& m, ParamSets& sets) {
  sets.video.word[VPB_BITRATE] = MaxVideoBitRateForAudio(sets.audio, sets.system);
  sets.video.word[VPB_MAX_BITRATE] = VideoMaxBitRateFor(m, m.input.header, sets.video, MPEG_TYPE_2);
}

// Fills the sets completely even when a library gives no defaults; the error code then only
// reports that a stream named in the type flags had to use fallback values. It also rewrites the
// model's input and output headers, audio output, MPEG type and current standard, so callers set
// their own values for these afterwards.
DWORD ApplyMpeg1Defaults(ParamModel& m, ParamSets& sets) {
  const DWORD type = m.typeFlags;
  SetSystem(sets.system, kMpeg1DefaultRate, PACK_2048, 0, kMpeg1DefaultRate);

  bool failed = false;
  m.audioOutput = m.audioInput;
  // The library is asked only when the type names audio. Without audio the fallback values are
  // used and this does not count as a failure; the video step below works the same way.
  if (!(type & ENCODE_TYPE_AUDIO) || AudioGetDefaultParamTemp(m, &sets.audio) != ENC_OK) {
    failed = failed || (type & ENCODE_TYPE_AUDIO);
    FallbackAudio(sets.audio);
  }
  // Has to follow the audio set, since the sample rate and channel count are taken from it and
  // replace those copied from the input.
  SetAudioOutputFormat(m);

  m.output = m.input;
  m.output.header.biBitCount = 24;
  m.output.header.biCompression = kMpegCompression;
  m.output.header.biSizeImage = kOutputImageSize;
  m.input.header.biCompression = BI_RGB;

  if (!(type & ENCODE_TYPE_VIDEO) || VideoGetDefaultParamTemp(m, &sets.video) != ENC_OK) {
    failed = failed || (type & ENCODE_TYPE_VIDEO);
    FallbackVideo(sets.video);
    // With no video defaults both sizes become 0, so a later NoResize copies a zero size to the
    // output.
    m.input.header.biWidth = m.input.header.biHeight = 0;
    m.output.header.biWidth = m.output.header.biHeight = 0;
  }

  ClearLowRateAndPicture(sets.video);
  m.picture = nullptr;
  m.frameIns = 1;
  sets.video.word[VPB_RESIZE_FLAG] = 0;
  m.mpegType = MPEG_TYPE_1;

  // Coded video gets its rate from transVideo further down. Otherwise the video takes what 1228800
  // leaves: with the fallback audio, 1208000 less 192000 gives 1016000.
  if (!(type & ENCODE_TYPE_VIDEO_CODED))
    sets.video.word[VPB_BITRATE] = MaxVideoBitRateForAudio(sets.audio, sets.system);
  m.currentStandard = STANDARD_1_2M;
  // These are equality tests, so a type with any further flag keeps the 1.2M standard. For video
  // alone, 1228800 less 147200 is 1081600, which is rounded down to 1080000.
  if (type == ENCODE_TYPE_VIDEO) {
    m.currentStandard = STANDARD_CUSTOM_MPEG1;
    // Video alone: the 1.2 Mbit/s system rate less the audio it would carry.
    sets.video.word[VPB_BITRATE] = (kMpeg1DefaultRate - 147200) / 2000 * 2000;
  } else if (type == ENCODE_TYPE_AUDIO) {
    m.currentStandard = STANDARD_CUSTOM_MPEG1;
  } else if (type == ENCODE_TYPE_VIDEO_CODED) {
    // Index 0 has no rate, so MaxVideoBitRateForAudio takes nothing off for audio when only coded
    // video is present.
    sets.audio.param.bitRateIndex = 0;
  }

  if (type & ENCODE_TYPE_VIDEO_CODED) {
    // width, height, aspect, picture-rate code, bit rate, MPEG-2 flag, average rate
    const DWORD* t = m.transVideo;
    m.output.header.biWidth = LONG(t[0]);
    m.output.header.biHeight = LONG(t[1]);
    sets.video.word[VPB_PICTURE_RATE] = t[3];
    sets.video.word[VPB_MAX_BITRATE] = t[4];
    sets.video.word[VPB_BITRATE] = t[6];
    // A peak rate no higher than the average means a fixed rate (0); a higher peak selects
    // variable mode 3.
    sets.video.word[VPB_BITRATE_MODE] = t[4] <= t[6] ? 0 : 3;
    // An average rate above 6000000 is treated as MPEG-2 even when the MPEG-2 flag is not set.
    m.mpegType = (t[6] > 6000000 || t[5] == 1) ? MPEG_TYPE_2 : MPEG_TYPE_1;
  }
  if (type & ENCODE_TYPE_AUDIO_CODED) {
    // Audio words 0 and 2 to 11 from the eleven words of the header record.
    LONG* a = reinterpret_cast<LONG*>(&sets.audio.param);
    // Header word 0 goes to audio word 0, and header words 1 to 10 go to audio words 2 to 11.
    // Audio word 1 is skipped and keeps its default.
    a[0] = LONG(m.transAudioHeader[0]);
    for (int i = 1; i < 11; ++i) a[i + 1] = LONG(m.transAudioHeader[i]);
  }
  // The 1228800 set at the start is only a placeholder for coded input. The system set is worked
  // out again here, once the real stream rates and the MPEG type are known.
  if (type & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED))
    DeriveSystemParams(m, sets.video, sets.audio, sets.system, m.output.header, type, m.mpegType);
  return failed ? ENC_BAD_ARGUMENT : ENC_OK;
}

// Expects sets that have been through ApplyMpeg1Defaults: the audio mode and the output header
// fields other than the size are taken over from there.
DWORD ApplyMpeg2Defaults(ParamModel& m, ParamSets& sets) {
  if ((m.typeFlags & ENCODE_TYPE_VIDEO) && VideoGetDefaultParamTemp(m, &sets.video) == ENC_OK) {
    NoResize(m, sets.video);
    // One short side is enough: a 176 x 144 input is enlarged to 320 x 240, and so is one of 640 x
    // 200.
    if (m.input.header.biWidth < 320 || m.input.header.biHeight < 240) Resize(m, sets.video, kResize320x240);
  } else {
    FallbackVideo(sets.video);
    sets.video.word[VPB_MAX_BITRATE] = kMpeg2FallbackMaxRate;
    sets.video.word[VPB_BITRATE_MODE] = 0;
    sets.video.word[VPB_SCENE_CHANGE] = 0;
    m.input.header.biWidth = m.input.header.biHeight = 0;
    m.output.header.biWidth = m.output.header.biHeight = 0;
  }
  ClearLowRateAndPicture(sets.video);
  sets.video.word[VPB_BITRATE] = kMpeg2DefaultVideoRate;
  sets.video.word[VPB_PICTURE_RATE] = 4;
  sets.video.word[VPB_PEL_ASPECT] = 1;
  m.mpegType = MPEG_TYPE_2;
  Mpeg2Audio(m, sets.audio);
  SetSystem(sets.system, kMpeg2DefaultRate, PACK_2048, 0, kMpeg2DefaultRate);
  // Comes after the audio and the system rate because it reads both. The total of 6218000 leaves
  // 5994000 beside two-channel audio at 224000, or 6058000 beside one channel at 160000.
  SetMpeg2VideoRates(m, sets);
  m.currentStandard = STANDARD_MPEG2_6_1M;
  return ENC_OK;
}

// The encoder set is selected before each group of library queries, and the MPEG-1 one is selected
// again at the end. The MPEG-2 defaults start as a copy of the MPEG-1 ones because
// ApplyMpeg2Defaults changes only part of a set. Coded input returns at once and leaves both
// default sets as they were.
void BuildDefaultParamSets(ParamModel& m) {
  if (m.typeFlags & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) return;
  SelectEncoderSet(ROW_MPEG1);
  ApplyMpeg1Defaults(m, m.mpeg1Defaults);
  SelectEncoderSet(ROW_MPEG2);
  m.mpeg2Defaults = m.mpeg1Defaults;
  ApplyMpeg2Defaults(m, m.mpeg2Defaults);
  SelectEncoderSet(ROW_MPEG1);
}

void ApplyVideoCdStandard(ParamModel& m, ParamSets& sets) {
  VideoSet& v = sets.video;
  v.word[VPB_BITRATE] = kVideoCdVideoRate;
  // Aspect 12 with picture rate 4 for 240 lines, or aspect 8 with rate 3 for 288 lines, are the
  // pairs IsVideoCDShape accepts. An input that is neither 352 x 240 nor 352 x 288, such as 720 x
  // 576, is resized to 352 x 240 and keeps the 240-line pair.
  v.word[VPB_PEL_ASPECT] = 12;
  v.word[VPB_PICTURE_RATE] = 4;
  v.word[VPB_SLICE_MBS] = 22;
  ClearLowRateAndPicture(v);
  const LONG w = m.input.header.biWidth, h = m.input.header.biHeight;
  if (w == 352 && h == 240) {
    NoResize(m, v);
  } else if (w == 352 && h == 288) {
    NoResize(m, v);
    v.word[VPB_PEL_ASPECT] = 8;
    v.word[VPB_PICTURE_RATE] = 3;
  } else {
    Resize(m, v, kResize352x240);
  }
  StereoAudio224(m, sets.audio);
  // IsVideoCdParams accepts only 44.1 kHz, so where the build keeps another input frequency the
  // result does not pass that check.
  if (!BuildParamRules::kVideoCdKeepsFrequency) sets.audio.param.samplingFrequency = AUDIO_44100;
  SetSystem(sets.system, kVideoCdRate, PACK_2324, 0, kVideoCdRate);
  m.mpegType = MPEG_TYPE_1;
}

DWORD ApplyActiveMovieStandard(ParamModel& m, ParamSets& sets) {
  // Tested before anything is written, so a refusal leaves the model and the sets unchanged.
  if (!InputAtMost(m, 352, 288)) return ENC_BAD_ARGUMENT;
  VideoSet& v = sets.video;
  v.word[VPB_BITRATE] = kVideoCdVideoRate;
  v.word[VPB_PEL_ASPECT] = 1;
  // Up to 240 lines get rate code 4 (29.97 pictures per second) and taller inputs code 3 (25), the
  // same split IsSifShape makes.
  v.word[VPB_PICTURE_RATE] = m.input.header.biHeight <= 240 ? 4 : 3;
  ClearLowRateAndPicture(v);
  NoResize(m, v);
  StereoAudio224(m, sets.audio);
  SetSystem(sets.system, kVideoCdRate, PACK_2324, 0, kVideoCdRate);
  m.mpegType = MPEG_TYPE_1;
  return ENC_OK;
}

void ApplyInternetStandard(ParamModel& m, ParamSets& sets) {
  VideoSet& v = sets.video;
  v.word[VPB_LOW_BITRATE] = 1;
  v.word[VPB_PICTURE_RATE] = 2;
  v.word[VPB_MAX_FRAME_INTERVAL] = 2;
  v.word[VPB_MAX_GROUP_INTERVAL] = 24;
  v.word[VPB_PEL_ASPECT] = 1;
  v.word[VPB_PICTURE_POINTER] = 0;
  v.word[VPB_PICTURE_FLAG] = 0;
  v.word[VPB_PICTURE_VALUES] &= ~kPictureValuesMask;
  if (BuildParamRules::kInternetKeepsSize) {
    // The output keeps its size; no size conversion.
    v.word[VPB_RESIZE_FLAG] = 0;
  } else if (m.input.header.biWidth > 320 || m.input.header.biHeight > 240) {
    Resize(m, v, kResize320x240);
  } else {
    NoResize(m, v);
  }
  // The output size and the low-rate word must be set first, since the default rate depends on
  // both. With that word set the default is never below 144000, so exactly 144000 selects the
  // lower rate and anything above it selects 322000.
  v.word[VPB_BITRATE] = DefaultVideoBitRateFor(m, m.output.header, v, MPEG_TYPE_1, 1) > kInternetLowVideoRate
                            ? kInternetVideoRate
                            : kInternetLowVideoRate;
  AudioParamSet& a = sets.audio;
  a.param.bitRateIndex = kAudio32;
  a.param.mode = AUDIO_SINGLE_CHANNEL;
  a.param.modeExtension = 0;
  a.param.emphasis = 0;
  SetAudioChannels(m, 1);
  // The system rate has to follow the same choice as the video rate, or the streams would not fit
  // the smaller one.
  const DWORD rate = v.word[VPB_BITRATE] > kInternetLowVideoRate ? kInternetSystemRate : kInternetLowSystemRate;
  SetSystem(sets.system, rate, PACK_2048, 0, rate);
  m.mpegType = MPEG_TYPE_1;
}

void ApplyVbrStandard(ParamModel& m, ParamSets& sets) {
  VideoSet& v = sets.video;
  Mpeg2PresetVideo(v, 1, 3, 1);
  if (BuildParamRules::kVbrKeepsSize) v.word[VPB_RESIZE_FLAG] = 0;
  else if (m.input.header.biWidth < 320 || m.input.header.biHeight < 240) Resize(m, v, kResize320x240);
  else NoResize(m, v);
  Mpeg2Audio(m, sets.audio);
  // The video rate of a variable system rate, then the system set of it.
  sets.system.bitRate = SYSTEM_RATE_VARIABLE;
  // SYSTEM_RATE_VARIABLE serves here only to look up the total of 4318000, which with 224000 of
  // audio gives an average video rate of 4094000. SetSystem then replaces it by the real rate,
  // about 4390900, so a finished set is known as variable by its variableRate word and not by this
  // constant.
  SetMpeg2VideoRates(m, sets);
  const LONG index = sets.audio.param.bitRateIndex;
  SetSystem(sets.system, TotalStreamBitRate(v.word[VPB_BITRATE], index, STREAM_MULTIPLEXED, MPEG_TYPE_2),
            PACK_2048, 1, TotalStreamBitRate(v.word[VPB_MAX_BITRATE], index, STREAM_MULTIPLEXED, MPEG_TYPE_2));
  m.mpegType = MPEG_TYPE_2;
}

void ApplyLowRateStandard(ParamModel& m, ParamSets& sets) {
  VideoSet& v = sets.video;
  Mpeg2PresetVideo(v, 2, 0, 0);
  v.word[VPB_SLICE_MBS] = 22;
  v.word[VPB_PRE_FILTER] = 1;
  const LONG w = m.input.header.biWidth, h = m.input.header.biHeight;
  // Inputs already 352 wide with 480 or 576 lines keep their size, and 576 lines switch to picture
  // rate 3. The rest become 352 x 480, which matches the preset rate 4.
  if (w == 352 && h == 480) {
    NoResize(m, v);
  } else if (w == 352 && h == 576) {
    NoResize(m, v);
    v.word[VPB_PICTURE_RATE] = 3;
  } else {
    Resize(m, v, kResize352x480At4By3);
  }
  Mpeg2Audio(m, sets.audio);
  SetSystem(sets.system, kLowRateSystemRate, PACK_2048, 0, kLowRateSystemRate);
  // For 2293760 the total of 2255680 less 224000 is 2031680, rounded down to 2030000.
  SetMpeg2VideoRates(m, sets);
  m.mpegType = MPEG_TYPE_2;
}

namespace {

// The fixed-rate standards: their internal number, system rate and the
// stream estimate above which they are refused (0: never).
struct FixedRateStandard {
  DWORD standard, systemRate, largestEstimate;
};
// The limits are compared with EstimateStreamBitRate. A 320 x 240 stereo input is estimated at
// 1208000 and may use 1.2M; a 352 x 240 one at 1310000 may not.
constexpr FixedRateStandard kMpeg1Fixed[] = {
    {STANDARD_1_2M, 1228800, 1209600},
    {STANDARD_2_4M, 2457600, 2419200},
    {STANDARD_3_6M, 3686400, 3628800},
    {STANDARD_4_8M, 4915200, 0},
};
constexpr FixedRateStandard kMpeg2Fixed[] = {
    {STANDARD_MPEG2_4_2M, 4390912, 0},  {STANDARD_MPEG2_6_1M, 6324224, 0},
    {STANDARD_MPEG2_9_1M, 9388032, 0},  {STANDARD_MPEG2_12_1M, 12435456, 0},
    {STANDARD_MPEG2_15_1M, 15482880, 0},
};

// Null means the standard is not in this table; ApplyStandard uses that to tell the fixed-rate
// standards from the presets with a function of their own.
const FixedRateStandard* FindFixed(const FixedRateStandard* table, size_t n, DWORD standard) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].standard == standard) return &table[i];
  return nullptr;
}

}  // namespace

// Each refusal returns before the model is changed. Fallback values used by ApplyMpeg1Defaults do
// not count as a refusal: the standard is still applied and the result is ENC_OK.
DWORD ApplyStandard(ParamModel& m, DWORD standard) {
  ParamSets& sets = m.sets;
  const DWORD type = m.typeFlags;
  if (standard == STANDARD_CUSTOM_MPEG1 || standard == STANDARD_CUSTOM_MPEG2) {
    // Read now because ApplyMpeg1Defaults overwrites the current standard; builds that do not make
    // a custom standard the current one put this value back at the end.
    const DWORD current = m.currentStandard;
    const bool video = BuildParamRules::kCustomStandardsForVideoOnly ? type == ENCODE_TYPE_VIDEO : HasVideo(type);
    if (video) {
      if (standard == STANDARD_CUSTOM_MPEG1) {
        m.mpegType = MPEG_TYPE_1;
        ApplyMpeg1Defaults(m, sets);
        // A small input starts from the ActiveMovie values, a larger one from the plain defaults.
        // AdjustRatesToSystem then raises the video and system rates if the default rate for the
        // input size needs more.
        if (InputAtMost(m, 352, 288)) ApplyActiveMovieStandard(m, sets);
        AdjustRatesToSystem(m, sets, m.input.header, type, m.mpegType);
      } else {
        m.mpegType = MPEG_TYPE_2;
        SelectEncoderSet(ROW_MPEG2);
        ApplyMpeg1Defaults(m, sets);
        ApplyMpeg2Defaults(m, sets);
        SetSystem(sets.system, kMpeg2DefaultRate, sets.system.packSize, sets.system.variableRate,
                  kMpeg2DefaultRate);
        SetMpeg2VideoRates(m, sets);
      }
    } else if (type == ENCODE_TYPE_AUDIO) {
      if (standard == STANDARD_CUSTOM_MPEG2) return ENC_BAD_ARGUMENT;
      m.mpegType = MPEG_TYPE_1;
      // Audio alone goes back to the snapshot's audio set, so SnapshotParamSets must have run
      // before. The system rate is the largest of the MPEG-1 rates.
      sets.audio = m.snapshot.sets.audio;
      sets.system.bitRate = sets.system.headerBitRate = 4915200;
      sets.system.packSize = PACK_2048;
    }
    m.setStandard = standard;
    m.currentStandard = BuildParamRules::kCustomStandardsForVideoOnly ? standard : current;
    return ENC_OK;
  }

  const DWORD estimate = EstimateStreamBitRate(&m.input.header, &m.audioInput);
  const FixedRateStandard* mpeg1 = FindFixed(kMpeg1Fixed, std::size(kMpeg1Fixed), standard);
  const FixedRateStandard* mpeg2 = FindFixed(kMpeg2Fixed, std::size(kMpeg2Fixed), standard);
  // Both this range test and isMpeg2 below depend on the order of the standard numbers: a new
  // MPEG-2 standard must be numbered from STANDARD_MPEG2_4_2M upwards.
  const bool known = mpeg1 || mpeg2 || (standard >= STANDARD_VIDEO_CD && standard <= STANDARD_MPEG2_LOW_RATE);
  if (!known) return ENC_BAD_ARGUMENT;
  if (mpeg1 && mpeg1->largestEstimate && estimate > mpeg1->largestEstimate) return ENC_BAD_ARGUMENT;
  if (standard == STANDARD_ACTIVE_MOVIE && !InputAtMost(m, 352, 288)) return ENC_BAD_ARGUMENT;
  if (standard == STANDARD_INTERNET && BuildParamRules::kInternetKeepsSize && !InputAtMost(m, 320, 240))
    return ENC_BAD_ARGUMENT;

  const DWORD snapshotMode = m.snapshot.streamMode;
  // A snapshot of video alone or audio alone keeps its stream mode; any other mode becomes
  // multiplexed.
  m.streamMode = (snapshotMode == STREAM_VIDEO || snapshotMode == STREAM_AUDIO) ? snapshotMode : STREAM_MULTIPLEXED;
  const bool isMpeg2 = standard >= STANDARD_MPEG2_4_2M;
  // Selected before the defaults are fetched, so that the library queries go to the encoder of the
  // right MPEG type.
  SelectEncoderSet(isMpeg2 ? ROW_MPEG2 : ROW_MPEG1);
  ApplyMpeg1Defaults(m, sets);
  if (isMpeg2) ApplyMpeg2Defaults(m, sets);
  if (mpeg1) {
    sets.system.bitRate = sets.system.headerBitRate = mpeg1->systemRate;
    sets.video.word[VPB_BITRATE] = MaxVideoBitRateForAudio(sets.audio, sets.system);
  } else if (mpeg2) {
    sets.system.bitRate = mpeg2->systemRate;
    // For 6.1M the header rate is already 6324224 from ApplyMpeg2Defaults. The other rates must
    // replace it, or the header would keep the 6.1M value.
    if (standard != STANDARD_MPEG2_6_1M) sets.system.headerBitRate = mpeg2->systemRate;
    SetMpeg2VideoRates(m, sets);
  } else if (standard == STANDARD_VIDEO_CD) {
    ApplyVideoCdStandard(m, sets);
  } else if (standard == STANDARD_ACTIVE_MOVIE) {
    ApplyActiveMovieStandard(m, sets);
  } else if (standard == STANDARD_INTERNET) {
    ApplyInternetStandard(m, sets);
  } else if (standard == STANDARD_MPEG2_VARIABLE) {
    ApplyVbrStandard(m, sets);
  } else {
    ApplyLowRateStandard(m, sets);
  }
  // Set last, because the default functions above write their own current standard.
  m.currentStandard = m.setStandard = standard;
  return ENC_OK;
}

// Only the words listed in kStandardVideoWords count; sets that differ in other words are still
// the same standard.
bool SameVideoParams(const VideoSet& a, const VideoSet& b) {
  for (int i : kStandardVideoWords)
    if (a.word[i] != b.word[i]) return false;
  return true;
}

// Padding is not compared, so two sets that differ only in it are taken as equal.
bool SameAudioParams(const AudioParamSet& a, const AudioParamSet& b) {
  const MPAudioParam &x = a.param, &y = b.param;
  return x.layer == y.layer && x.id == y.id && x.bitRateIndex == y.bitRateIndex &&
         x.samplingFrequency == y.samplingFrequency && x.mode == y.mode &&
         x.modeExtension == y.modeExtension && x.errorProtection == y.errorProtection &&
         x.privateBit == y.privateBit && x.copyright == y.copyright && x.original == y.original &&
         x.emphasis == y.emphasis;
}

namespace {

// Audio layer 2 at 44.1 kHz with the given index.
bool Layer2At44100(const AudioParamSet& a, LONG index) {
  return a.param.layer == 2 && a.param.samplingFrequency == AUDIO_44100 && a.param.bitRateIndex == index;
}

// A range test on the mode values, which admits those from stereo to dual channel.
bool VideoCdAudio(const AudioParamSet& a) {
  return Layer2At44100(a, kAudio224) && a.param.mode >= AUDIO_STEREO && a.param.mode <= AUDIO_DUAL_CHANNEL;
}

// A null system set skips the system rate test. The lower limit of 1120000 is inclusive, so the
// rate the presets set passes exactly.
bool VideoCdRate(const VideoSet& v, const SystemParamSet* s) {
  return (!s || s->bitRate == kVideoCdRate) && v.word[VPB_BITRATE] >= kVideoCdVideoRate &&
         v.word[VPB_BITRATE] <= BuildParamRules::kLargestVideoCdRate;
}

}  // namespace

bool IsVideoCdParams(const VideoSet& video, const AudioParamSet& audio,
                     const SystemParamSet* system, const BITMAPINFOHEADER& output) {
  return VideoCdRate(video, system) && VideoCdAudio(audio) && IsVideoCDShape(output, video);
}

// Wider than IsVideoCdParams: sizes below 352 x 288 pass and the aspect code is not looked at, so
// parameters that pass the Video CD check pass this one too.
bool IsActiveMovieParams(const VideoSet& video, const AudioParamSet& audio,
                         const SystemParamSet* system, const BITMAPINFOHEADER& output) {
  return VideoCdRate(video, system) && VideoCdAudio(audio) && IsSifShape(output, video);
}

bool MatchesInternetParams(const ParamModel& m, const VideoSet& video, const AudioParamSet& audio,
                           const SystemParamSet* system, const BITMAPINFOHEADER& output) {
  if (system && system->bitRate != kInternetLowSystemRate && system->bitRate != kInternetSystemRate)
    return false;
  return Layer2At44100(audio, kAudio32) && audio.param.mode == AUDIO_SINGLE_CHANNEL &&
         IsInternetVideoParams(m, output, video);
}

namespace {

// The system set is not compared. MatchPresetStandard has to test the system rate and pack size
// itself where they matter.
bool SameSets(const ParamSets& a, const ParamSets& b) {
  return SameVideoParams(a.video, b.video) && SameAudioParams(a.audio, b.audio);
}

DWORD MatchPresetStandard(ParamModel& m) {
  const ParamSets working = m.sets;
  const DWORD type = m.typeFlags;
  // Worked out before any trial, because the presets overwrite the MPEG type in the model.
  const DWORD fallback =
      IsMpeg1Compatible(working.video, working.audio, working.system, m.streamMode, m.mpegType)
          ? STANDARD_CUSTOM_MPEG1
          : STANDARD_CUSTOM_MPEG2;
  const SystemParamSet& ws = working.system;

  if (m.mpegType == MPEG_TYPE_2) {
    const bool codedData = (type & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) != 0;
    if (codedData && !BuildParamRules::kCodedDataMatchesMpeg2Presets) return fallback;
    SelectEncoderSet(ROW_MPEG2);
    static constexpr FixedRateStandard kLoop[] = {
        {STANDARD_MPEG2_4_2M, 4390912, 0},  {STANDARD_MPEG2_6_1M, 6324224, 0},
        {STANDARD_MPEG2_9_1M, 9388032, 0},  {STANDARD_MPEG2_12_1M, 12435456, 0},
        {STANDARD_MPEG2_15_1M, 15482880, 0}, {STANDARD_MPEG2_VARIABLE, SYSTEM_RATE_VARIABLE, 0},
    };
    // The system rate of the working set is not tested here; a row is recognised by the video
    // rates it leads to. With 224000 of audio, 4390912 gives 4094000 and 6324224 gives 5994000.
    // Each pass starts from a fresh copy of the defaults so that no trial affects the next.
    for (const FixedRateStandard& s : kLoop) {
      ParamSets scratch = m.mpeg2Defaults;
      scratch.system.bitRate = s.systemRate;
      if (HasVideo(type)) SetMpeg2VideoRates(m, scratch);
      if (SameSets(working, scratch)) return s.standard;
    }
    // The system rate of a variable set depends on its streams, so the flag and the pack size are
    // tested instead of a fixed number.
    if (ws.variableRate == 1 && ws.packSize == PACK_2048) {
      ParamSets scratch = m.mpeg2Defaults;
      ApplyVbrStandard(m, scratch);
      if (SameSets(working, scratch)) return STANDARD_MPEG2_VARIABLE;
    }
    if (ws.bitRate == kLowRateSystemRate && ws.packSize == PACK_2048) {
      ParamSets scratch = m.mpeg2Defaults;
      ApplyLowRateStandard(m, scratch);
      if (SameSets(working, scratch)) return STANDARD_MPEG2_LOW_RATE;
    }
    return fallback;
  }

  for (const FixedRateStandard& s : kMpeg1Fixed) {
    // The MPEG-1 rows are first narrowed by system rate and pack size, so at most one of them is
    // built and compared.
    if (ws.bitRate != s.systemRate || ws.packSize != PACK_2048) continue;
    ParamSets scratch = m.mpeg1Defaults;
    scratch.system.bitRate = scratch.system.headerBitRate = s.systemRate;
    if (HasVideo(type)) scratch.video.word[VPB_BITRATE] = MaxVideoBitRateForAudio(scratch.audio, scratch.system);
    if (SameSets(working, scratch)) return s.standard;
  }
  const bool videoCdSystem = ws.bitRate == kVideoCdRate && ws.packSize == PACK_2324;
  // The size test repeats the one in ApplyActiveMovieStandard, whose result is not read here: a
  // refusal would leave the scratch set at the plain defaults and compare those instead.
  if (videoCdSystem && InputAtMost(m, 352, 288)) {
    ParamSets scratch = m.mpeg1Defaults;
    ApplyActiveMovieStandard(m, scratch);
    if (SameSets(working, scratch)) return STANDARD_ACTIVE_MOVIE;
  }
  const BITMAPINFOHEADER& output = m.output.header;
  if (videoCdSystem && output.biWidth == 352 && (output.biHeight == 240 || output.biHeight == 288)) {
    ParamSets scratch = m.mpeg1Defaults;
    ApplyVideoCdStandard(m, scratch);
    if (SameSets(working, scratch)) return STANDARD_VIDEO_CD;
  }
  // The output must be within 320 x 240, the largest size the Internet preset resizes to.
  if (ws.packSize == PACK_2048 && (ws.bitRate == kInternetLowSystemRate || ws.bitRate == kInternetSystemRate) &&
      m.output.header.biWidth <= 320 && m.output.header.biHeight <= 240) {
    ParamSets scratch = m.mpeg1Defaults;
    ApplyInternetStandard(m, scratch);
    if (SameSets(working, scratch)) return STANDARD_INTERNET;
  }
  return fallback;
}

}  // namespace

DWORD IdentifyStandard(const ParamModel& m) {
  // The matching applies presets to the model; it works on a copy.
  ParamModel scratch = m;
  // SelectEncoderSet takes no model, so the copy does not cover it: for an MPEG-2 model the
  // matching can select the MPEG-2 row and does not select another before it returns.
  return MatchPresetStandard(scratch);
}

}  // namespace encfront
