// The parameter list: the model summarised in labels, nothing changed.
#include <string>

#include "dialogs/dialog_common.h"
#include "dialogs/dialogs.h"
#include "base/instance.h"
#include "params/model.h"
#include "params/mpeg_info.h"
#include "params/rates.h"
#include "params/standards.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

// Control identifiers for SetDlgItemTextA. Each one is also listed in kLabels, so a new label has
// to go into both, or it will not get its dashes when FillLabels begins.
enum : int {
  IDC_OUTPUT_TYPE = 1371,
  IDC_TOTAL_RATE = 1372,
  IDC_PACK_SIZE = 1373,
  IDC_FREQUENCY = 1376,
  IDC_AUDIO_RATE = 1375,
  IDC_PRIVATE_BIT = 1378,
  IDC_ORIGINAL = 1380,
  IDC_COPYRIGHT = 1381,
  IDC_VIDEO_RATE = 1386,
  IDC_RATE_CONTROL = 1400,
  IDC_SCENE_CHANGE = 1401,
  IDC_PICTURE_SIZE = 1383,
  IDC_GROUP = 1387,
  IDC_PICTURE_RATE = 1388,
  IDC_MOTION = 1390,
  IDC_SEARCH = 1391,
  IDC_FILTER = 1395,
  IDC_RESIZE = 1399,
};
constexpr int kLabels[] = {IDC_OUTPUT_TYPE,  IDC_TOTAL_RATE,   IDC_PACK_SIZE, IDC_FREQUENCY, IDC_AUDIO_RATE,
                           IDC_PRIVATE_BIT,  IDC_ORIGINAL,     IDC_COPYRIGHT, IDC_VIDEO_RATE, IDC_RATE_CONTROL,
                           IDC_SCENE_CHANGE, IDC_PICTURE_SIZE, IDC_GROUP,     IDC_PICTURE_RATE, IDC_MOTION,
                           IDC_SEARCH,       IDC_FILTER,       IDC_RESIZE};

// Label texts of the string table.
enum : UINT {
  // FillLabels reaches some of these texts by adding to a base, so the runs must stay consecutive.
  // L_MOTION_NONE to L_MOTION_PRECISE take the motion mode as offset, and L_FILTER_WEAK plus 0 to
  // 2 covers 33 to 35, of which only the first has a name here.
  L_OUTPUT_TYPE = 12, L_TOTAL_RATE = 13, L_PACK_SIZE = 14, L_RATE = 15, L_PRIVATE_BIT = 16, L_ON = 17,
  L_OFF = 18, L_ORIGINAL = 19, L_COPYRIGHT = 20, L_PICTURE_SIZE = 21, L_TIMES = 22, L_PIXELS = 23,
  L_PICTURE_RATE = 24, L_GROUP = 25, L_MOTION = 26, L_MOTION_NONE = 27, L_MOTION_FAST = 28,
  L_MOTION_PRECISE = 29, L_SEARCH = 30, L_FILTER = 31, L_FILTER_NONE = 32, L_FILTER_WEAK = 33,
  L_RESIZE = 36, L_DASHES = 39, L_VBR = 42, L_PRECISE = 43, L_FAST = 44, L_BPS = kLabelBitsPerSecond,
  L_HZ = kLabelHertz, L_FRAME = kLabelFrame, L_FIELD = kLabelField,
  L_FREQUENCY = 47, L_RATE_CONTROL = 48, L_CONSTANT_RATE = 49, L_VARIABLE_RATE = 50, L_SCENE_CHANGE = 51,
  L_LOW_RATE = 52,
};

// In bit/s. The low-rate standard keeps its name in OutputType up to and including this rate.
constexpr DWORD kLargestVideoRate = 15000000;
constexpr DWORD kDisplayAspect = 2;
// Indexed by the picture rate code, 0 to 8. FillLabels checks the range first and prints no number
// for a higher code.
const char* const kPictureRateNames[] = {"0", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
// In Hz, indexed by the samplingFrequency of the audio parameters, 0 to 2.
const char* const kFrequencies[] = {"44100", "48000", "32000"};

std::string L(UINT id) { return LabelText(id); }
std::string N(DWORD value) { return std::to_string(value); }
std::string OnOff(bool on) { return L(on ? L_ON : L_OFF); }
// The prediction of an MPEG-2 motion line: "(field)" for FieldPrediction
// 1, "(field2)" for 2, else "(frame)".
std::string PredictionMark(DWORD fieldPrediction) {
  if (fieldPrediction == 1) return "(" + L(L_FIELD) + ")";
  if (fieldPrediction == 2) return "(" + L(L_FIELD) + "2)";
  return "(" + L(L_FRAME) + ")";
}

// Names the output in two stages. The stream mode decides first: anything but a multiplexed stream
// returns from the first switch. A multiplexed one is named by its standard in `current`, and if
// that has no case, by comparing the parameters with three presets. `type` is the plain "MPEG1" or
// "MPEG2" used where no special name applies.
std::string OutputType(const ParamModel& m, const std::string& type, DWORD current) {
  const std::string s = L(L_OUTPUT_TYPE);
  const DWORD* v = m.sets.video.word;
  // Looks at the standard that was set, not at the identified one in `current`. A video rate of
  // 15000001 already turns the low-rate name off.
  const bool lowRate = m.setStandard == STANDARD_MPEG2_LOW_RATE && v[VPB_BITRATE] <= kLargestVideoRate;
  const BITMAPINFOHEADER& out = m.output.header;
  switch (m.streamMode) {
    case STREAM_VIDEO:
      if (m.mpegType == MPEG_TYPE_2 && lowRate) return s + "MPEG2 LowRate-VBS";
      // The first match gives the name, so a set that fits several shapes is called VideoCD before
      // Active Movie, and Active Movie before Internet.
      if (m.mpegType == MPEG_TYPE_1) {
        if (IsVideoCDShape(out, m.sets.video)) return s + "VideoCD-VBS";
        if (IsSifShape(out, m.sets.video)) return s + "Active Movie-VBS";
        if (IsInternetVideoParams(m, out, m.sets.video)) return s + "Internet-VBS";
      }
      return s + type + "-VBS";
    case STREAM_AUDIO: return s + "MPEG1-ABS";
    // A system stream carrying only one kind of data: the type is that of the system stream, with
    // the content in brackets.
    case STREAM_VIDEO | STREAM_SYSTEM: return s + type + "(Video)";
    case STREAM_AUDIO | STREAM_SYSTEM: return s + type + "(Audio)";
    // Leaves the switch so that the standard below names the stream.
    case STREAM_MULTIPLEXED: break;
    default: return s + "?";
  }
  switch (current) {
    // The low-rate text is appended only while lowRate holds; otherwise the custom standard reads
    // plain "MPEG2".
    case STANDARD_CUSTOM_MPEG2: return s + "MPEG2" + (lowRate ? L(L_LOW_RATE) : "");
    case STANDARD_1_2M: case STANDARD_2_4M: case STANDARD_3_6M: case STANDARD_4_8M:
    case STANDARD_MPEG2_4_2M: case STANDARD_MPEG2_6_1M: case STANDARD_MPEG2_9_1M:
    case STANDARD_MPEG2_12_1M: case STANDARD_MPEG2_15_1M: case STANDARD_MPEG2_VARIABLE:
      return s + type;
    case STANDARD_VIDEO_CD: return s + "VideoCD";
    case STANDARD_ACTIVE_MOVIE: return s + "Active Movie";
    case STANDARD_INTERNET: return s + "Internet";
    case STANDARD_MPEG2_LOW_RATE: return s + "MPEG2 LowRate";
    // Custom MPEG-1 has no case above, so it arrives here together with unknown numbers and is
    // compared with the presets next.
    default: break;
  }
  const ParamSets& p = m.sets;
  // Order matters here too: the first preset that fits wins, and "MPEG1" remains when none does.
  if (IsVideoCdParams(p.video, p.audio, &p.system, out)) return s + "VideoCD";
  if (IsActiveMovieParams(p.video, p.audio, &p.system, out)) return s + "Active Movie";
  if (MatchesInternetParams(m, p.video, p.audio, &p.system, out)) return s + "Internet";
  return s + "MPEG1";
}

// Writes the labels in groups that depend on the streams and returns early once a group does not
// apply. The model is only read.
void FillLabels(HWND d, const ParamModel& m) {
  const DWORD* v = m.sets.video.word;
  const MPAudioParam& a = m.sets.audio.param;
  const SystemParamSet& y = m.sets.system;
  auto put = [d](int id, const std::string& text) { SetDlgItemTextA(d, id, text.c_str()); };
  // Dashes go in first because the groups below are skipped as a whole. A video-only stream, for
  // example, keeps dashes in the five audio lines.
  for (int id : kLabels) put(id, L(L_DASHES));

  // Used twice: for the type name, and further down to choose how the motion words are read.
  const bool mpeg1 = IsMpeg1Compatible(m.sets.video, m.sets.audio, y, m.streamMode, m.mpegType);
  put(IDC_OUTPUT_TYPE, OutputType(m, mpeg1 ? "MPEG1" : "MPEG2", IdentifyStandard(m)));
  if (m.streamMode & STREAM_SYSTEM) {
    // SYSTEM_RATE_VARIABLE is a marker value, so it is replaced by a text and not printed as a
    // number.
    put(IDC_TOTAL_RATE, L(L_TOTAL_RATE) + (y.bitRate == SYSTEM_RATE_VARIABLE ? L(L_VARIABLE_RATE)
                                                                              : N(y.bitRate) + L(L_BPS)));
    put(IDC_PACK_SIZE, L(L_PACK_SIZE) + N(y.packSize));
  }
  if (m.streamMode & STREAM_AUDIO) {
    const LONG f = a.samplingFrequency;
    // The index is signed, so both ends are checked before the table is read. Outside 0 to 2 the
    // line shows its title and unit without a number.
    put(IDC_FREQUENCY, L(L_FREQUENCY) + (f >= 0 && f < 3 ? kFrequencies[f] : "") + L(L_HZ));
    put(IDC_AUDIO_RATE, L(L_RATE) + N(AudioBitRate(a.bitRateIndex)) + L(L_BPS));
    put(IDC_PRIVATE_BIT, L(L_PRIVATE_BIT) + OnOff(a.privateBit));
    put(IDC_ORIGINAL, L(L_ORIGINAL) + OnOff(a.original));
    put(IDC_COPYRIGHT, L(L_COPYRIGHT) + OnOff(a.copyright));
  }
  // Without video the remaining lines keep their dashes.
  if (!(m.streamMode & STREAM_VIDEO)) return;
  // Mode 1 counts neither as variable here nor as constant below, so for MPEG-2 it leaves the rate
  // control line with its title alone.
  const bool variable = v[VPB_BITRATE_MODE] == 2 || v[VPB_BITRATE_MODE] == 3;
  put(IDC_VIDEO_RATE, L(L_RATE) + N(v[VPB_BITRATE]) + (variable && kDialogRules.variableRateMark ? L(L_VBR) : "") +
                          L(L_BPS));
  put(IDC_PICTURE_SIZE, L(L_PICTURE_SIZE) + N(DWORD(m.output.header.biWidth)) + L(L_TIMES) +
                            N(DWORD(m.output.header.biHeight)) + L(L_PIXELS) +
                            (v[VPB_PEL_ASPECT] == kDisplayAspect ? "(4:3)" : ""));
  const DWORD rate = v[VPB_PICTURE_RATE];
  put(IDC_PICTURE_RATE, L(L_PICTURE_RATE) + (rate < std::size(kPictureRateNames) ? kPictureRateNames[rate] : "") +
                            " f/s");
  // Rate, size and picture rate describe the stream in any case; the lines below describe encoding
  // and stay dashed when the type flags do not include video.
  if (!(m.typeFlags & ENCODE_TYPE_VIDEO)) return;
  std::string control = L(L_RATE_CONTROL);
  // MPEG-1 reads as constant whatever the mode word holds.
  if (m.mpegType == MPEG_TYPE_1 || v[VPB_BITRATE_MODE] == 0) control += L(L_CONSTANT_RATE);
  else if (variable) control += L(L_VARIABLE_RATE);
  put(IDC_RATE_CONTROL, control);
  put(IDC_SCENE_CHANGE, L(L_SCENE_CHANGE) + OnOff(v[VPB_SCENE_CHANGE]));
  put(IDC_GROUP, L(L_GROUP) + "Group" + N(v[VPB_MAX_GROUP_INTERVAL]) + " Frame" + N(v[VPB_MAX_FRAME_INTERVAL]));
  std::string motion = L(L_MOTION);
  if (mpeg1) {
    const DWORD mode = v[VPB_MC_MODE];
    // Modes 0 to 2 are added to the first motion text: mode 2 gives 27 + 2 = 29, the precise one.
    // A higher mode adds nothing to the title.
    motion += mode <= 2 ? L(L_MOTION_NONE + mode) : "";
  } else {
    // For MPEG-2 two words together give the setting: mode 1 is fast with a FieldPrediction of 0
    // and precise with any other; every other mode reads as none.
    motion += v[VPB_MC_MODE] != 1 ? L(L_MOTION_NONE)
                                  : L(v[VPB_FIELD_PREDICTION] ? L_MOTION_PRECISE : L_MOTION_FAST);
    if (kDialogRules.motionPredictionMark) motion += PredictionMark(v[VPB_FIELD_PREDICTION]);
  }
  put(IDC_MOTION, motion);
  put(IDC_SEARCH, L(L_SEARCH) + N(v[VPB_MC_SEARCH_AREA]));
  const DWORD filter = v[VPB_PRE_FILTER];
  std::string f = L(L_FILTER);
  // Codes 1 to 3 are the three strengths in precise form and 4 to 6 the same strengths in fast
  // form. Code 5 gives 33 + 5 - 4 = 34, the second strength, marked fast. Code 0 and codes above 6
  // read as no filter.
  if (filter >= 1 && filter <= 3) f += L(L_FILTER_WEAK + filter - 1) + "(" + L(L_PRECISE) + ")";
  else if (filter >= 4 && filter <= 6) f += L(L_FILTER_WEAK + filter - 4) + "(" + L(L_FAST) + ")";
  else f += L(L_FILTER_NONE);
  put(IDC_FILTER, f);
  put(IDC_RESIZE, L(L_RESIZE) + OnOff(v[VPB_RESIZE_FLAG] != 0));
}

// Needs the model only while the labels are filled, so no state is kept with the window.
INT_PTR CALLBACK ListProc(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    FillLabels(d, *reinterpret_cast<const ParamModel*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK: EndDialog(d, 1); return TRUE;
    case IDCANCEL: EndDialog(d, 0); return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// Returns 1 for OK; every other result of RunDialog becomes 0.
int RunParameterListDialog(HWND owner, ParamModel& m, EncodeParamSet&) {
  return RunDialog("IDD_LIST", owner, ListProc, &m) == 1 ? 1 : 0;
}

}  // namespace encfront
