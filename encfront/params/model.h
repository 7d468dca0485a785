// The process-wide parameter model of the one encode session: the video,
// audio and system parameter sets, the input and output formats, the
// stream mode, the MPEG type and the standard numbers.
#pragma once

#include "audioenc/audioenc.h"
#include "libraries/library_tables.h"
#include "outside/qzsystem/qzsystem.h"
#include "base/build.h"
#include "videoenc/videoenc.h"

namespace encfront {

enum : DWORD { MPEG_TYPE_1 = 1, MPEG_TYPE_2 = 2 };

// Stream mode bits.
enum : DWORD {
  STREAM_VIDEO = 1,
  STREAM_AUDIO = 2,
  STREAM_SYSTEM = 4,
  STREAM_MULTIPLEXED = STREAM_VIDEO | STREAM_AUDIO | STREAM_SYSTEM,
};

// Words 19 to 21 of the video set, which only the flat record fills: a
// picture pointer (here 1 when there is one), its flag and three 8-bit
// values in the low three bytes.
enum : int {
  VPB_PICTURE_POINTER = 19,
  VPB_PICTURE_FLAG = VPB_QUERY_ZERO,
  VPB_PICTURE_VALUES = VPB_LOW_BYTES,
};
constexpr DWORD kPictureValuesMask = 0x00FFFFFFu;

// The audio set: the Layer II parameters and four unused words.
struct AudioParamSet {
  MPAudioParam param;
  LONG unused[4];
};
static_assert(sizeof(AudioParamSet) == 64, "the audio set is 16 words");

// Audio modes and sampling-frequency indexes of the audio set.
enum : LONG { AUDIO_STEREO = 0, AUDIO_JOINT_STEREO = 1, AUDIO_DUAL_CHANNEL = 2, AUDIO_SINGLE_CHANNEL = 3 };
enum : LONG { AUDIO_44100 = 0, AUDIO_48000 = 1, AUDIO_32000 = 2 };

// The system set handed to the multiplexer library: its own record.
using ::SystemParamSet;

enum : DWORD { SYSTEM_RATE_VARIABLE = 2147483647u };
enum : DWORD { PACK_2048 = 2048, PACK_2324 = 2324 };

// The three sets, copied and compared as whole zero-initialised structs.
struct ParamSets {
  VideoSet video{};
  AudioParamSet audio{};
  SystemParamSet system{};
};

// A picture format: the header and a 256-entry colour table.
struct PictureFormat {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
};
static_assert(sizeof(PictureFormat) == 1064, "a picture format is 1064 bytes");

// Internal standard numbers (1000 + the public number).
enum : DWORD {
  STANDARD_BASE = 1000,
  STANDARD_CUSTOM_MPEG1 = 1000,
  STANDARD_CUSTOM_MPEG2 = 1001,
  STANDARD_1_2M = 1002,
  STANDARD_2_4M = 1003,
  STANDARD_3_6M = 1004,
  STANDARD_4_8M = 1005,
  STANDARD_VIDEO_CD = 1006,
  STANDARD_ACTIVE_MOVIE = 1007,
  STANDARD_INTERNET = 1008,
  STANDARD_MPEG2_4_2M = 1009,
  STANDARD_MPEG2_6_1M = 1010,
  STANDARD_MPEG2_9_1M = 1011,
  STANDARD_MPEG2_12_1M = 1012,
  STANDARD_MPEG2_15_1M = 1013,
  STANDARD_MPEG2_VARIABLE = 1014,
  STANDARD_MPEG2_LOW_RATE = 1015,
};

// Marker of the library defaults taken at open.
enum : DWORD { LIBRARY_DEFAULTS_TAKEN = 0, LIBRARY_DEFAULTS_MISSING = 15 };

// The default snapshot: the sets, MPEG type and stream mode the
// configuration intake built.
struct DefaultSnapshot {
  ParamSets sets;
  DWORD mpegType = 0;
  DWORD streamMode = 0;
};

struct ParamModel {
  ParamSets sets;
  // The picture pointer of the flat record, kept beside the video set
  // (whose word 19 only says whether there is one).
  BITMAPINFOHEADER* picture = nullptr;
  PictureFormat input;          // the client's video format (compression 0)
  PictureFormat output;         // the coded picture: the resize size, 24 bits, "mpeg"
  PCMWAVEFORMAT audioInput{};   // the client's audio format
  PCMWAVEFORMAT audioOutput{};  // derived from the audio set
  DWORD streamMode = 0;
  DWORD mpegType = MPEG_TYPE_1;
  DWORD setStandard = 0;        // last applied or loaded
  DWORD currentStandard = 0;    // the standard the sets match
  DWORD defaultStandard = 0;    // the current standard of the default snapshot
  DWORD frameIns = 0;           // written to parameter files; 1 after defaults
  DefaultSnapshot snapshot;
  ParamSets mpeg1Defaults, mpeg2Defaults;  // the default builders' copies

  // The intake of the client's parameter set.
  DWORD typeFlags = 0;          // the session's EncodeTypeFlags
  bool videoFormatGiven = false, audioFormatGiven = false;
  bool videoInfoGiven = false, audioInfoGiven = false;
  bool dvInput = false;         // the video input's compression is "dvsd"
  DWORD inputCompression = 0;   // of the last video format taken
  bool statusCallBack = false;  // the client gave a status callback

  // Coded-input descriptions kept by the transcode intake.
  DWORD transVideo[7] = {};
  DWORD transAudioHeader[11] = {};

  // The video library's defaults of each row, taken when the front end opens.
  VideoSet libraryDefaults[ROW_COUNT]{};
  DWORD libraryDefaultsMarker = LIBRARY_DEFAULTS_TAKEN;
  // The result of the last bit-rate call into a video library.
  DWORD lastBitRateResult = 0;
};

ParamModel& Model();

// The stream mode of encode type flags: video for 1 or 8, audio for 2 or
// 16, system for 4.
DWORD StreamModeFromType(DWORD typeFlags);
// The type flags when they name coded input (8 or 16), else the stream mode.
DWORD CurrentEncodeType(const ParamModel& model);

// Whether a type mask (a stream mode or EncodeTypeFlags) has video, audio.
bool HasVideo(DWORD typeMask);
bool HasAudio(DWORD typeMask);

}  // namespace encfront
