// The process-wide parameter model of the one encode session: the video,
// audio and system parameter sets, the stream mode and the MPEG type.
#pragma once

#include "audioenc/audioenc.h"
#include "library_tables.h"
#include "videoenc/videoenc.h"

namespace encfront {

enum : DWORD { MPEG_TYPE_1 = 1, MPEG_TYPE_2 = 2 };

// Stream mode bits.
enum : DWORD { STREAM_VIDEO = 1, STREAM_AUDIO = 2, STREAM_SYSTEM = 4 };

// The audio set: the Layer II parameters and four unused words.
struct AudioParamSet {
  MPAudioParam param;
  LONG unused[4];
};
static_assert(sizeof(AudioParamSet) == 64, "the audio set is 16 words");

// The system set handed to the multiplexer library.
struct SystemParamSet {
  DWORD bitRate;        // bit/s; 2147483647: variable
  DWORD packSize;       // 2048 or 2324
  DWORD copyright;
  DWORD original;
  DWORD variableRate;
  DWORD headerBitRate;
  DWORD unused[4];
};
static_assert(sizeof(SystemParamSet) == 40, "the system set is 10 words");

// Marker of the library defaults taken at open.
enum : DWORD { LIBRARY_DEFAULTS_TAKEN = 0, LIBRARY_DEFAULTS_MISSING = 15 };

struct ParamModel {
  VideoParamBlock video{};
  // The picture pointer of the flat record, kept beside the video set (its
  // word 19 only says whether there is one).
  BITMAPINFOHEADER* picture = nullptr;
  AudioParamSet audio{};
  SystemParamSet system{};
  DWORD mpegType = MPEG_TYPE_1;
  DWORD streamMode = 0;
  DWORD typeFlags = 0;          // the session's EncodeTypeFlags
  bool dvInput = false;         // the video input's compression is "dvsd"
  bool statusCallBack = false;  // the client gave a status callback
  // The video library's defaults of each row, taken when the front end opens.
  VideoParamBlock libraryDefaults[ROW_COUNT]{};
  DWORD libraryDefaultsMarker = LIBRARY_DEFAULTS_TAKEN;
};

ParamModel& Model();

// The type flags when they name coded input (8 or 16), else the stream mode.
DWORD CurrentEncodeType();

}  // namespace encfront
