// The custom dialog: the streams of the session, the video and audio pages,
// and parameter files; every change undone on Cancel.
#include <cstring>

#include "libraries/binding.h"
#include "base/cpu_class.h"
#include "dialogs/dialog_common.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialogs.h"
#include "base/instance.h"
#include "params/model.h"
#include "params/param_file.h"
#include "params/rates.h"
#include "params/standards.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

using namespace controls::custom;

// The copies are filled at WM_INITDIALOG, not by RunCustomDialog, so Cancel returns to the model
// as the dialog found it.
struct CustomState {
  EncodeParamSet* set;
  // When set, the video and audio boxes show the streams but cannot be clicked.
  bool boxesFixed;
  // What Cancel puts back.
  VideoSet video;
  PictureFormat output;
  AudioParamSet audio;
  PCMWAVEFORMAT audioOutput;
  SystemParamSet system;
  DWORD streamMode, mpegType;
  ParamModel* model = nullptr;  // the model the dialog edits
};

void KeepCopies(CustomState& s) {
  const ParamModel& m = *s.model;
  s.video = m.sets.video;
  s.output = m.output;
  s.audio = m.sets.audio;
  s.audioOutput = m.audioOutput;
  s.system = m.sets.system;
  s.streamMode = m.streamMode;
  s.mpegType = m.mpegType;
}

// The sets are compared byte for byte, so a field added to one of them is covered without a change
// here.
bool CopiesUnchanged(const CustomState& s) {
  const ParamModel& m = *s.model;
  return std::memcmp(&s.video, &m.sets.video, sizeof s.video) == 0 &&
         std::memcmp(&s.audio, &m.sets.audio, sizeof s.audio) == 0 &&
         std::memcmp(&s.system, &m.sets.system, sizeof s.system) == 0 && s.streamMode == m.streamMode;
}

void RestoreCopies(const CustomState& s) {
  ParamModel& m = *s.model;
  m.sets.video = s.video;
  m.output = s.output;
  m.sets.audio = s.audio;
  m.audioOutput = s.audioOutput;
  m.sets.system = s.system;
  m.streamMode = s.streamMode;
  m.mpegType = s.mpegType;
  // TakeBoxes wrote the changed mode into the client's type block, so the kept one has to go there
  // as well. Both functions need set->typeBlock to be non-null.
  s.set->typeBlock->encodeType = s.streamMode;
}

// The coded flag rules the stream out even when the plain video flag is set beside it;
// AudioChoosable applies the same rule to audio.
bool VideoChoosable(const ParamModel& m) {
  const DWORD t = m.typeFlags;
  return (t & ENCODE_TYPE_VIDEO) && !(t & ENCODE_TYPE_VIDEO_CODED);
}
bool AudioChoosable(const ParamModel& m) {
  const DWORD t = m.typeFlags;
  return (t & ENCODE_TYPE_AUDIO) && !(t & ENCODE_TYPE_AUDIO_CODED);
}

// The boxes are checked first because later steps read them back: the system bit and the two
// settings buttons depend on what is checked, not on the flags.
void InitBoxes(HWND d, const CustomState& s) {
  const ParamModel& m = *s.model;
  const bool video = VideoChoosable(m), audio = AudioChoosable(m);
  CheckItem(d, IDC_VIDEO_BOX, (m.streamMode & STREAM_VIDEO) && video);
  CheckItem(d, IDC_AUDIO_BOX, (m.streamMode & STREAM_AUDIO) && audio);
  // m is a const view of the same model, so the bit added here is already seen by the next line.
  if (IsChecked(d, IDC_VIDEO_BOX) && IsChecked(d, IDC_AUDIO_BOX)) s.model->streamMode |= STREAM_SYSTEM;
  CheckItem(d, IDC_SYSTEM_BOX, (m.streamMode & STREAM_SYSTEM) != 0);

  bool videoBox = video, audioBox = audio;
  // Equality with one flag means a single uncoded stream. Its box is then disabled, so the only
  // stream cannot be switched off, and the labels of the other stream and of the system stream are
  // greyed.
  if (m.typeFlags == ENCODE_TYPE_VIDEO || m.typeFlags == ENCODE_TYPE_AUDIO) EnableItem(d, IDC_SYSTEM_LABEL, false);
  if (m.typeFlags == ENCODE_TYPE_VIDEO) {  // the only stream
    videoBox = false;
    EnableItem(d, IDC_AUDIO_LABEL, false);
  }
  if (m.typeFlags == ENCODE_TYPE_AUDIO) {
    audioBox = false;
    EnableItem(d, IDC_VIDEO_LABEL, false);
  }
  EnableItem(d, IDC_VIDEO_BOX, videoBox && !s.boxesFixed);
  EnableItem(d, IDC_AUDIO_BOX, audioBox && !s.boxesFixed);
  EnableItem(d, IDC_SYSTEM_BOX, false);
  // The buttons follow the check and not the enabled state, so a stream whose box is fixed can
  // still be configured.
  EnableItem(d, IDC_VIDEO_SETTINGS, IsChecked(d, IDC_VIDEO_BOX));
  EnableItem(d, IDC_AUDIO_SETTINGS, IsChecked(d, IDC_AUDIO_BOX));
}

// A stream box the user changed: one of video and audio stays on.
void StreamBoxChanged(HWND d, int box, int other, int settings) {
  // The box already has its new state here, so refusing to clear the last stream means checking it
  // again. The system box and the settings button were not touched yet and still fit.
  if (!IsChecked(d, box) && !IsChecked(d, other)) {
    ShowNotice(d, MSG_NO_STREAM);
    CheckItem(d, box, true);
    return;
  }
  // The system box is disabled for the user and follows the other two: it is on when both are on.
  CheckItem(d, IDC_SYSTEM_BOX, IsChecked(d, IDC_VIDEO_BOX) && IsChecked(d, IDC_AUDIO_BOX));
  EnableItem(d, settings, IsChecked(d, box));
}

// The system set of the chosen streams: a named system rate when the
// stream rates add up to one (where the build knows them), else the rate
// that carries them.
void DeriveChosenSystem(ParamModel& m) {
  VideoSet& v = m.sets.video;
  SystemParamSet& y = m.sets.system;
  // An MPEG-1 set with another pack size is left as it is, rates included. The test has to come
  // before the next line, which overwrites the pack size.
  if (m.mpegType == MPEG_TYPE_1 && y.packSize != PACK_2048) return;
  y.packSize = PACK_2048;
  const DWORD rateMode = v.word[VPB_BITRATE_MODE];
  const LONG audioIndex = m.sets.audio.param.bitRateIndex;
  if (rateMode == 0 && kDialogRules.knownSystemRates) {
    // The sum takes the input streams from typeFlags, coded ones included: a video rate of 1150000
    // and an audio rate of 224000 look for a row with the total 1374000.
    DWORD total = 0;
    if (m.typeFlags & (ENCODE_TYPE_VIDEO | ENCODE_TYPE_VIDEO_CODED)) total += v.word[VPB_BITRATE];
    if (m.typeFlags & (ENCODE_TYPE_AUDIO | ENCODE_TYPE_AUDIO_CODED)) total += AudioBitRate(audioIndex);
    // A row with the system rate 0xFFFFFFFF ends the table and must stay last. The total has to
    // match exactly; a sum that is off by 1 falls through to the computed rate below.
    for (const SystemRateRow* row = kSystemRateTable; row->systemRate != 0xFFFFFFFFu; ++row) {
      if (row->mpegType == m.mpegType && row->total == total) {
        y.bitRate = y.headerBitRate = row->systemRate;
        y.variableRate = 1;
        return;
      }
    }
  }
  const DWORD carried = TotalStreamBitRate(v.word[VPB_BITRATE], audioIndex, m.streamMode, m.mpegType);
  // Other rate modes keep two figures: bitRate follows the video bit rate, while headerBitRate
  // follows the video maximum.
  if (rateMode != 0) {
    y.bitRate = carried;
    y.variableRate = 1;
    y.headerBitRate = TotalStreamBitRate(v.word[VPB_MAX_BITRATE], audioIndex, m.streamMode, m.mpegType);
  } else {
    y.bitRate = y.headerBitRate = SystemMuxRate(carried);
    y.variableRate = 0;
  }
}

// Rebuilds the stream mode from the boxes and then what depends on it, for OK, Cancel and Save
// alike. The system set comes before the aspect code, which is given that set, and the standard is
// identified last, once the other values are in the model.
void TakeBoxes(HWND d, const CustomState& s) {
  ParamModel& m = *s.model;
  m.streamMode = 0;
  if (IsChecked(d, IDC_VIDEO_BOX)) m.streamMode |= STREAM_VIDEO;
  if (IsChecked(d, IDC_AUDIO_BOX)) m.streamMode |= STREAM_AUDIO;
  if (IsChecked(d, IDC_SYSTEM_BOX)) m.streamMode |= STREAM_SYSTEM;
  // Without a system stream the system set keeps its previous values.
  if (IsChecked(d, IDC_SYSTEM_BOX)) DeriveChosenSystem(m);
  s.set->typeBlock->encodeType = m.streamMode;
  DeriveAspectCode(m, m.mpegType, m.sets.video, m.sets.audio, m.sets.system, m.output.header);
  m.sets.video.word[VPB_MAX_BITRATE] = VideoMaxBitRateFor(m, m.input.header, m.sets.video, m.mpegType);
  m.currentStandard = IdentifyStandard(m);
}

void LoadFile(HWND d, ParamModel& m) {
  const char* name = PrmFileDialog(d, false);
  if (!name) return;
  // Tested before the load, so a first-version file gets its own notice and the load is not tried.
  if (IsFirstVersionParamFile(name)) {
    ShowNotice(d, MSG_OLD_PARAM_FILE);
    return;
  }
  // Two codes have a notice of their own; any other result, success included, passes silently.
  switch (LoadParamFileToSets(m, name)) {
    case ENC_NOT_SUPPORTED:
      ShowNotice(d, MSG_MPEG2_NEEDS_MMX);
      break;
    case ENC_INTERNAL:
      ShowNotice(d, MSG_BAD_PARAM_FILE);
      break;
    default:
      break;
  }
}

void SaveFile(HWND d, const CustomState& s) {
  // The file is written from the model, so the boxes must be taken first. This also happens when
  // the user then cancels the name dialog.
  TakeBoxes(d, s);
  const char* name = PrmFileDialog(d, true);
  if (name && !SaveParamFileFromSets(*s.model, name)) ShowNotice(d, MSG_PARAM_FILE_NOT_SAVED);
}

INT_PTR CALLBACK CustomProc(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    KeepDialogState(d, lParam);
    CustomState& s = *DialogState<CustomState>(d);
    // The copies must come before InitBoxes, which can add the system bit to the stream mode;
    // taken later, they would keep the changed mode.
    KeepCopies(s);
    SelectEncoderSetForParams(*s.model);
    InitBoxes(d, s);
    return TRUE;
  }
  CustomState* state = DialogState<CustomState>(d);
  if (message != WM_COMMAND || !state) return FALSE;
  CustomState& s = *state;
  switch (LOWORD(wParam)) {
    case IDOK:
      TakeBoxes(d, s);
      EndDialog(d, 1);
      return TRUE;
    case IDCANCEL:
      // Taking the boxes lets the comparison see them too. Yes puts the copies back, while No
      // returns to the open dialog with the edits kept.
      TakeBoxes(d, s);
      if (!CopiesUnchanged(s)) {
        if (!AskDiscardSettings(d)) return TRUE;
        RestoreCopies(s);
      }
      EndDialog(d, 0);
      return TRUE;
    case IDHELP:
      ShowHelp(d, HELP_CUSTOM_DIALOG);
      return TRUE;
    case IDC_VIDEO_BOX:
      StreamBoxChanged(d, IDC_VIDEO_BOX, IDC_AUDIO_BOX, IDC_VIDEO_SETTINGS);
      return TRUE;
    case IDC_AUDIO_BOX:
      StreamBoxChanged(d, IDC_AUDIO_BOX, IDC_VIDEO_BOX, IDC_AUDIO_SETTINGS);
      return TRUE;
    case IDC_VIDEO_SETTINGS:
      // The pages edit the same model, so changes accepted there are still undone by this dialog's
      // Cancel, and their results are not needed here.
      if (IsChecked(d, IDC_VIDEO_BOX)) RunVideoPage(d, *s.model, *s.set, ProcessorHasMmx());
      return TRUE;
    case IDC_AUDIO_SETTINGS:
      if (IsChecked(d, IDC_AUDIO_BOX)) RunAudioPage(d, *s.model, *s.set);
      return TRUE;
    case IDC_LOAD:
      LoadFile(d, *s.model);
      return TRUE;
    case IDC_SAVE:
      SaveFile(d, s);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int RunCustomDialog(HWND owner, ParamModel& m, EncodeParamSet& set, bool streamBoxesDisabled) {
  // The state may live on the stack because RunDialog returns only after the dialog has ended.
  CustomState state{};
  state.model = &m;
  state.set = &set;
  state.boxesFixed = streamBoxesDisabled;
  return RunDialog("IDD_CUSTOM", owner, CustomProc, &state) == 1 ? 1 : 0;
}

// Returns the static name buffer, or null when no file was chosen. The caller must not free it,
// and the next call may overwrite it. Load and save share the buffer, so each starts with the name
// chosen last.
const char* PrmFileDialog(HWND owner, bool save) {
  constexpr DWORD kNameChars = 255;
  static char name[kNameChars + 1];  // the last name chosen
  static char title[kNameChars + 1];
  title[0] = '\0';
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  // The filter holds pairs of label and pattern, each ended by a zero; the literal's own
  // terminator adds the second zero that closes the list.
  ofn.lpstrFilter = "Parameter File(*.prm)\0*.PRM\0All Files(*.*)\0*.*\0";
  // Filter indexes start at 1, so this selects the *.prm pair.
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = kNameChars;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = kNameChars;
  const BOOL chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  return chosen ? name : nullptr;
}

}  // namespace encfront
