// The configuration dialogs, one call per dialog: each answers 1 when the
// dialog closed with OK and 0 when it was cancelled. Until the dialogs are
// built every call behaves as a cancelled dialog.
#pragma once

#include "encfront/encfront.h"

namespace encfront {

int RunCustomDialog(HWND owner, EncodeParamSet& set, bool streamBoxesDisabled);
int RunStandardDialog(HWND owner, EncodeParamSet& set, bool mpeg2Layout);
int RunParameterListDialog(HWND owner, EncodeParamSet& set);

}  // namespace encfront
