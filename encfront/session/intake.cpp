/*
 * Fills the parameter model from a client's request, along one of two paths chosen by the encode
 * type. For input still to be encoded, ApplyParamSet copies the formats, builds default sets,
 * adapts them to picture size and estimated rate, and takes a snapshot at the end. For coded
 * input, the descriptions of video and audio fill their sets, and SetTransParamSets derives the
 * system set from both. On that path the video description must come first, because it sets the
 * MPEG type and resets the video set that the system step reads or changes.
 */
#include "session/intake.h"

#include <cstring>

#include "libraries/binding.h"
#include "base/cpu_class.h"
#include "params/rates.h"
#include "params/standards.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

constexpr DWORD kDvCompression = MAKEFOURCC('d', 'v', 's', 'd');
// Above this estimate of the input's stream rate the intake chooses MPEG-2.
constexpr DWORD kLargestMpeg1Estimate = 3628800;

// One side over its limit is enough: 720 x 200 is larger than 352 x 288.
bool LargerThan(const BITMAPINFOHEADER& h, LONG width, LONG height) {
  return h.biWidth > width || h.biHeight > height;
}

}  // namespace

DWORD ApplyParamSet(ParamModel& m, EncodeParamSet& set, DWORD mode) {
  // Cleared before any check, so a refused request doesn't keep the marks of an earlier one.
  m.videoInfoGiven = m.audioInfoGiven = false;
  if (!set.typeBlock) return ENC_BAD_ARGUMENT;
  const DWORD encodeType = set.typeBlock->encodeType;

  if (encodeType & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) {
    m.typeFlags = encodeType;
    m.streamMode = STREAM_MULTIPLEXED;
    // Either coded flag leads here, but only the exact combination passes. The type and stream
    // mode are already in the model when the others are refused.
    if (encodeType != kRemultiplexType) return ENC_BAD_ARGUMENT;
    if (set.videoTransInfo) {
      SetVideoTransInfo(m, *set.videoTransInfo);
      m.videoInfoGiven = true;
    }
    if (set.audioTransInfo) {
      SetAudioTransInfo(m, *set.audioTransInfo);
      m.audioInfoGiven = true;
    }
    // A missing description is no error: the one given is kept and the system set is not derived.
    if (!m.videoInfoGiven || !m.audioInfoGiven) return ENC_OK;
    return SetTransParamSets(m, *set.videoTransInfo, *set.audioTransInfo) ? ENC_OK : ENC_BAD_ARGUMENT;
  }

  DWORD given = 0;
  if (set.videoFormat) {
    // Copies as many bytes as the model's own format holds, so the client's block must be at least
    // that long.
    std::memcpy(static_cast<void*>(&m.input), set.videoFormat, sizeof m.input);
    m.videoFormatGiven = true;
    m.inputCompression = m.input.header.biCompression;
    m.dvInput = m.inputCompression == kDvCompression;
    given |= ENCODE_TYPE_VIDEO;
  }
  if (set.audioFormat) {
    m.audioInput = *set.audioFormat;
    m.audioFormatGiven = true;
    given |= ENCODE_TYPE_AUDIO;
  }
  if (mode == CONFIGURE_TAKE_AS_IS) {
    m.typeFlags = BuildParamRules::kKeepTypeAsIs ? encodeType : encodeType & ~ENCODE_TYPE_KEEPCUT;
  } else {
    // Here the formats decide, not the type the client asked for: both formats give video, audio
    // and system, one gives that stream alone. The result is also written back into the client's
    // block.
    if (given == (ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO)) given |= ENCODE_TYPE_SYSTEM;
    set.typeBlock->encodeType = given;
    m.typeFlags = given;
  }
  // The steps below test the stream mode, so it has to follow the final type flags.
  m.streamMode = StreamModeFromType(m.typeFlags);

  m.statusCallBack = false;
  BuildDefaultParamSets(m);
  SelectEncoderSet(ROW_MPEG1);
  // An error here doesn't stop the intake: the remaining sets are still built and the result is
  // returned at the end.
  const DWORD first = ApplyMpeg1Defaults(m, m.sets);
  const BITMAPINFOHEADER& input = m.input.header;
  AdjustRatesToSystem(m, m.sets, input, m.typeFlags, m.mpegType);

  DWORD second = ENC_OK;
  const bool video = (m.streamMode & STREAM_VIDEO) != 0;
  // Takes in sizes such as 352 x 240, while 320 x 240 itself stays with the defaults.
  if (video && LargerThan(input, 320, 240) && !LargerThan(input, 352, 288)) {
    // The standard would take the stream mode of the snapshot, which this
    // intake has not taken yet: the session keeps the streams it has.
    const DWORD streamMode = m.streamMode;
    second = ApplyStandard(m, STANDARD_ACTIVE_MOVIE);
    m.streamMode = streamMode;
  }
  // MPEG-2 needs MMX, and then either the picture size or the estimated rate is enough. An input
  // of 352 x 288 passes this test and the one above, so the MPEG-2 sets replace what the standard
  // had set.
  if (ProcessorHasMmx() && video &&
      ((input.biWidth >= 352 && input.biHeight >= 288) ||
       EstimateStreamBitRate(&input, &m.audioInput) > kLargestMpeg1Estimate)) {
    SelectEncoderSet(ROW_MPEG2);
    ApplyMpeg1Defaults(m, m.sets);
    second = ApplyMpeg2Defaults(m, m.sets);
    m.sets.system.bitRate = 4390912;
    SetMpeg2VideoRates(m, m.sets);
    m.setStandard = m.currentStandard = STANDARD_MPEG2_4_2M;
  }
  if ((m.streamMode & (STREAM_VIDEO | STREAM_AUDIO)) && LargerThan(input, 352, 288))
    AdjustRatesToSystem(m, m.sets, input, m.typeFlags, m.mpegType);
  // Comes last, so that the snapshot holds the sets after all adjustments.
  SnapshotParamSets(m);
  // The first failure takes precedence over a later one.
  return first != ENC_OK ? first : second;
}

// Starts the video set afresh, so settings made earlier don't survive. Input and output get the
// same size, as coded pictures are not scaled.
int SetVideoTransInfo(ParamModel& m, const MpegVideoTransInfo& info) {
  const DWORD kept[7] = {info.width, info.height, info.aspectRatio, info.frameRateCode,
                         info.bitRate, info.mpeg2, info.userDataBitRate};
  std::memcpy(m.transVideo, kept, sizeof kept);
  VideoSet& v = m.sets.video;
  v = VideoSet{};
  m.input.header.biWidth = m.output.header.biWidth = LONG(info.width);
  m.input.header.biHeight = m.output.header.biHeight = LONG(info.height);
  DWORD* w = v.word;
  w[VPB_PEL_ASPECT] = info.aspectRatio;
  w[VPB_PICTURE_RATE] = info.frameRateCode;
  // Macroblocks are 16 pixels wide, so a width of 352 gives slices of 22, one full row.
  w[VPB_SLICE_MBS] = info.width / 16;
  w[VPB_BITRATE] = w[VPB_MAX_BITRATE] = info.bitRate;
  w[VPB_MC_MODE] = 1;
  w[VPB_MC_SEARCH_AREA] = 15;
  w[VPB_HALF_PEL] = 1;
  w[VPB_MAX_FRAME_INTERVAL] = 2;
  w[VPB_MAX_GROUP_INTERVAL] = 15;
  w[VPB_TIME_CODE] = 1;
  w[VPB_INTRA_SETUP] = 0;
  w[VPB_PRE_FILTER] = 4;
  w[VPB_RATE_CONTROL] = 1;
  // Only the value 1 means MPEG-2. SetTransParamSets later passes this type on when it totals the
  // rates.
  m.mpegType = info.mpeg2 == 1 ? MPEG_TYPE_2 : MPEG_TYPE_1;
  if (BuildParamRules::kTransAverageIsVideoRate) {
    // Without an average rate the description's rate stands for it.
    if (info.userDataBitRate > 0) w[VPB_BITRATE] = info.userDataBitRate;
  } else if (m.mpegType == MPEG_TYPE_2 && info.userDataBitRate > 0 && info.userDataBitRate < info.bitRate) {
    // A peak of 8000000 with an average of 5000000 becomes a target of 5000000 under a maximum of
    // 8000000. An average of 0, or one not below the peak, leaves both rates equal.
    w[VPB_BITRATE] = info.userDataBitRate;
    w[VPB_MAX_BITRATE] = info.bitRate;
    w[VPB_BITRATE_MODE] = 3;
  }
  return 1;
}

int SetAudioTransInfo(ParamModel& m, const MpegAudioTransInfo& info) {
  // Any channel count other than 1 is taken as stereo.
  const LONG mode = info.channels == 1 ? AUDIO_SINGLE_CHANNEL : AUDIO_STEREO;
  const DWORD header[11] = {info.layer, info.bitRateIndex, info.samplingFrequency, DWORD(mode), 0, 0, 0,
                            info.privateBit, info.copyright, info.original, 0};
  std::memcpy(m.transAudioHeader, header, sizeof header);
  AudioParamSet& a = m.sets.audio;
  a = AudioParamSet{};
  a.param.layer = LONG(info.layer);
  a.param.samplingFrequency = LONG(info.samplingFrequency);
  a.param.mode = mode;
  a.param.bitRateIndex = LONG(info.bitRateIndex);
  return 1;
}

// Tries fixed combinations of size, rate and audio first, and the first match wins. Other streams
// get a total computed from their rates: a variable one takes its bit rate from the average and
// its header rate from the peak, a constant one uses a single value for both.
int SetTransParamSets(ParamModel& m, const MpegVideoTransInfo& video, const MpegAudioTransInfo& audio) {
  SystemParamSet& s = m.sets.system;
  const DWORD rate = video.bitRate, average = video.userDataBitRate;
  const bool variable = average > 0 && average < rate;
  const bool mpeg2 = video.mpeg2 == 1;
  // Refused before the system set is touched, so the model keeps the one it had.
  if (!mpeg2 && variable) return 0;
  const DWORD w = video.width, h = video.height, code = video.frameRateCode;
  // Resets the whole set first, so no field of a former choice is left over.
  auto set = [&s](DWORD bitRate, DWORD pack, DWORD variableRate, DWORD header) {
    s = SystemParamSet{};
    s.bitRate = bitRate;
    s.packSize = pack;
    s.variableRate = variableRate;
    s.headerBitRate = header;
  };
  const LONG index = LONG(audio.bitRateIndex);
  const DWORD type = m.mpegType;
  // For example, 480 x 576 at code 3 and 2500000, with layer 2 audio of index 11, gets the fixed
  // 2788800.
  if (mpeg2 && rate >= 2500000 && rate <= 2519200 &&
      ((w == 480 && h == 480 && code == 4) || (w == 480 && h == 576 && code == 3)) && audio.layer == 2 &&
      audio.bitRateIndex <= 11) {
    set(2788800, BuildParamRules::kTrans2788800Pack,
        BuildParamRules::kTrans2788800FollowsVideo && variable ? 1 : 0, 2788800);
  } else if (!mpeg2 && rate >= 1120000 && rate <= BuildParamRules::kLargestVideoCdRate &&
             ((w == 352 && h == 240 && video.aspectRatio == 12 && code == 4) ||
              (w == 352 && h == 288 && video.aspectRatio == 8 && code == 3)) &&
             audio.layer == 2 && audio.bitRateIndex == 11 && audio.channels == 2 &&
             audio.samplingFrequency == AUDIO_44100) {
    set(1394400, PACK_2324, 0, 1394400);
  } else if (!mpeg2 && code == 2 &&
             ((w <= 320 && h <= 240 && rate == 322000) || (w <= 176 && h <= 144 && rate == 144000)) &&
             audio.layer == 2 && audio.bitRateIndex == 1 && audio.channels == 1 &&
             audio.samplingFrequency == AUDIO_44100) {
    // Also changes the video set, replacing the interval of 15 that SetVideoTransInfo put there;
    // in the reverse order this value would be lost.
    m.sets.video.word[VPB_MAX_GROUP_INTERVAL] = 24;
    // Video of 322000 gets a system rate of 376832, video of 144000 gets 196608.
    const DWORD system = rate == 322000 ? 0x5C000 : 0x30000;
    set(system, PACK_2048, 0, system);
  } else if (variable) {
    set(TotalStreamBitRate(average, index, kRemultiplexType, type), PACK_2048, 1,
        TotalStreamBitRate(rate, index, kRemultiplexType, type));
  } else {
    const DWORD system = SystemMuxRate(TotalStreamBitRate(rate, index, kRemultiplexType, type));
    set(system, PACK_2048, 0, system);
  }
  return 1;
}

}  // namespace encfront
