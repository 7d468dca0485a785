// The standard dialog: one numbered standard chosen by its button, whose
// identifier is the internal standard number.
#include "libraries/binding.h"
#include "dialogs/dialog_common.h"
#include "dialogs/dialogs.h"
#include "base/instance.h"
#include "params/model.h"
#include "params/mpeg_info.h"
#include "params/rates.h"
#include "params/standards.h"

namespace encfront {
namespace {

// The buttons in the order the dialog looks at them.
constexpr int kButtons[] = {1000, 1001, 1002, 1003, 1004, 1006, 1007, 1008,
                            1009, 1010, 1011, 1012, 1013, 1014, 1015};

// Stream estimates above which the fixed MPEG-1 rates cannot carry the input.
constexpr DWORD kEstimate1_2M = 1209600, kEstimate2_4M = 2419200, kEstimate3_6M = 3628800;
// A picture larger in either direction disables the Active Movie button; exactly 352x288 still
// passes.
constexpr LONG kActiveMovieWidth = 352, kActiveMovieHeight = 288;
// Serves as the largest picture for the Internet standard and as the smallest for the MPEG-2 ones,
// each under its own dialog rule.
constexpr LONG kSmallWidth = 320, kSmallHeight = 240;
// The fixed-rate and variable MPEG-2 standards (the low-rate one not among them).
constexpr int kMpeg2Buttons[] = {1009, 1010, 1011, 1012, 1013, 1014};

// Lives on the stack of RunStandardDialog and is reached through the window, so it is valid only
// while that call runs.
struct StandardState {
  EncodeParamSet* set;
  // The model's standard when the dialog opened.
  DWORD remembered;
  int checkedAtOpening;  // 0: none (the standard has no button here)
  ParamModel* model = nullptr;  // the model the dialog edits
};

// Returns the first checked button in the order of kButtons, or 0 when none is checked.
int CheckedButton(HWND d) {
  for (int id : kButtons)
    if (IsChecked(d, id)) return id;
  return 0;
}

// Standards outside these two ranges are shown by one of the two custom buttons.
bool Checkable(DWORD standard) {
  return (standard >= STANDARD_1_2M && standard <= STANDARD_3_6M) ||
         (standard >= STANDARD_VIDEO_CD && standard <= STANDARD_MPEG2_LOW_RATE);
}

// Disables the buttons that the input rules out, then checks the one for the current standard. The
// custom buttons start disabled, and only the one describing the current parameters is enabled
// again.
void OpenDialog(HWND d, StandardState& s) {
  const ParamModel& m = *s.model;
  SelectEncoderSetForParams(m);
  for (int id : kButtons) CheckItem(d, id, false);
  EnableItem(d, STANDARD_CUSTOM_MPEG1, false);
  EnableItem(d, STANDARD_CUSTOM_MPEG2, false);
  // Stays null without a video format; the size rules below are then skipped and the estimate gets
  // no picture.
  const BITMAPINFOHEADER* picture = s.set->videoFormat ? &s.set->videoFormat->bmiHeader : nullptr;
  const DWORD estimate = EstimateStreamBitRate(picture, &m.audioInput);
  // The comparisons are strict and add up. An estimate of 2500000 disables 1.2M, Active Movie and
  // 2.4M but leaves 3.6M; exactly 1209600 disables nothing.
  if (estimate > kEstimate1_2M) EnableItem(d, STANDARD_1_2M, false);
  if (estimate > kEstimate2_4M) {
    EnableItem(d, STANDARD_ACTIVE_MOVIE, false);
    EnableItem(d, STANDARD_2_4M, false);
  }
  if (estimate > kEstimate3_6M) EnableItem(d, STANDARD_3_6M, false);
  if (picture && (picture->biWidth > kActiveMovieWidth || picture->biHeight > kActiveMovieHeight))
    EnableItem(d, STANDARD_ACTIVE_MOVIE, false);
  if (picture && kDialogRules.internetUpTo320x240 &&
      (picture->biWidth > kSmallWidth || picture->biHeight > kSmallHeight))
    EnableItem(d, STANDARD_INTERNET, false);
  // One side below the limit is enough: 320x200 disables all the buttons in kMpeg2Buttons.
  if (picture && kDialogRules.mpeg2StandardsFrom320x240 &&
      (picture->biWidth < kSmallWidth || picture->biHeight < kSmallHeight))
    for (int id : kMpeg2Buttons) EnableItem(d, id, false);
  if (Checkable(m.currentStandard)) {
    CheckItem(d, int(m.currentStandard), true);  // a button the layout lacks stays unchecked
  } else {
    const int custom = IsMpeg1Compatible(m.sets.video, m.sets.audio, m.sets.system, m.streamMode, m.mpegType)
                           ? STANDARD_CUSTOM_MPEG1
                           : STANDARD_CUSTOM_MPEG2;
    // Has to come after the custom buttons were disabled above, or the current setting would be
    // shown on a button that cannot be chosen.
    EnableItem(d, custom, true);
    CheckItem(d, custom, true);
  }
  s.remembered = m.currentStandard;
  // Read back from the controls and not taken from the standard, so that Cancel compares like with
  // like even when the standard has no button and this is 0.
  s.checkedAtOpening = CheckedButton(d);
}

// The custom buttons are looked at first, and a checked one ends the search.
void ApplyChecked(HWND d, const StandardState& s) {
  for (DWORD custom : {STANDARD_CUSTOM_MPEG1, STANDARD_CUSTOM_MPEG2}) {
    if (IsChecked(d, int(custom))) {
      // A custom standard that was already current keeps its parameters untouched.
      if (s.remembered != custom) ApplyStandard(*s.model, custom);
      return;
    }
  }
  if (const int id = CheckedButton(d)) ApplyStandard(*s.model, DWORD(id));  // none checked: nothing applied
}

INT_PTR CALLBACK StandardProc(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    KeepDialogState(d, lParam);
    OpenDialog(d, *DialogState<StandardState>(d));
    return TRUE;
  }
  StandardState* state = DialogState<StandardState>(d);
  // Windows sends messages before WM_INITDIALOG, when no state has been kept yet; they get the
  // default handling.
  if (message != WM_COMMAND || !state) return FALSE;
  StandardState& s = *state;
  switch (LOWORD(wParam)) {
    case IDOK:
      ApplyChecked(d, s);
      EndDialog(d, 1);
      return TRUE;
    case IDCANCEL:
      // Asks only when another button is checked than at opening. If the question is declined, the
      // dialog stays open.
      if (CheckedButton(d) != s.checkedAtOpening) {
        if (!AskDiscardSettings(d)) return TRUE;
        s.model->currentStandard = s.remembered;
      }
      EndDialog(d, 0);
      return TRUE;
    case IDHELP:
      ShowHelp(d, HELP_STANDARD_DIALOG);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// `mpeg2Layout` only selects the dialog template; the same procedure serves both. Returns 1 for
// OK, else 0.
int RunStandardDialog(HWND owner, ParamModel& m, EncodeParamSet& set, bool mpeg2Layout) {
  StandardState state{&set, 0, 0, &m};
  return RunDialog(mpeg2Layout ? "IDD_STANDARD2" : "IDD_STANDARD1", owner, StandardProc, &state) == 1 ? 1 : 0;
}

}  // namespace encfront
