// The configuration dialogs, one call per dialog, each on the model it is
// handed: each answers 1 when the dialog closed with OK and 0 when it was
// cancelled (also when no one is there to answer it).
#pragma once

#include "base/build.h"
#include "params/model.h"
#include "ui/windows.h"

namespace encfront {

int RunCustomDialog(HWND owner, ParamModel& model, EncodeParamSet& set, bool streamBoxesDisabled);
int RunStandardDialog(HWND owner, ParamModel& model, EncodeParamSet& set, bool mpeg2Layout);
int RunParameterListDialog(HWND owner, ParamModel& model, EncodeParamSet& set);
// The pages the custom dialog opens.
int RunVideoPage(HWND owner, ParamModel& model, EncodeParamSet& set, bool mpeg2Layout);
int RunAudioPage(HWND owner, ParamModel& model, EncodeParamSet& set);

// The open (save false) or save file dialog for parameter files; the name
// chosen stays for the next call. Null when the user chose none.
const char* PrmFileDialog(HWND owner, bool save);

}  // namespace encfront
