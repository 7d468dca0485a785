// The control identifiers of the front end's dialog templates
// (encfront/dialogs.dlg), one set per dialog: what its dialog procedure and
// whoever drives the dialog address.
#pragma once

namespace encfront::controls {

// The custom dialog.
namespace custom {
enum : int {
  IDC_VIDEO_BOX = 1053,
  IDC_VIDEO_SETTINGS = 1021,
  IDC_AUDIO_BOX = 1054,
  IDC_AUDIO_SETTINGS = 1051,
  IDC_SYSTEM_BOX = 1055,
  IDC_LOAD = 1072,
  IDC_SAVE = 1073,
  IDC_VIDEO_LABEL = 1080,
  IDC_AUDIO_LABEL = 1079,
  IDC_SYSTEM_LABEL = 1078,
};
}  // namespace custom

// The video settings page.
namespace video {
enum : int {
  IDC_GROUP = 1020,
  IDC_GROUP_SPIN = 1019,
  IDC_FRAME = 1022,
  IDC_FRAME_SPIN = 1023,
  IDC_PATTERN = 1044,
  IDC_SCENE_CHANGE = 1106,
  IDC_PICTURE_RATE = 1024,
  IDC_MOTION = 1042,
  IDC_SEARCH = 1029,
  IDC_SEARCH_SPIN = 1030,
  IDC_FILTER = 1033,
  IDC_FILTER_FAST = 1101,
  IDC_FILTER_PRECISE = 1102,
  IDC_RESIZE = 1047,
  IDC_MPEG1 = 1096,
  IDC_MPEG2 = 1097,
  IDC_CONSTANT_RATE = 1103,
  IDC_VARIABLE_RATE = 1104,
  IDC_RATE_BAR = 1034,
  IDC_RATE = 1043,
  IDC_RATE_UNIT = 1039,
  IDC_LOWER_LIMIT = 1046,
  IDC_UPPER_LIMIT = 1045,
};
}  // namespace video

// The audio settings page.
namespace audio {
enum : int {
  IDC_AUDIO_RATE = 1056,
  IDC_FREQUENCY = 1057,
  IDC_PRIVATE_BIT = 1061,
  IDC_ORIGINAL = 1063,
  IDC_COPYRIGHT = 1064,
};
}  // namespace audio

}  // namespace encfront::controls
