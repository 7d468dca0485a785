/*
 * Shows no window: each call returns 0 and leaves the parameter set unchanged.
 */
#include "dialogs.h"

namespace encfront {

int RunCustomDialog(HWND, EncodeParamSet&, bool) { return 0; }
int RunStandardDialog(HWND, EncodeParamSet&, bool) { return 0; }
int RunParameterListDialog(HWND, EncodeParamSet&) { return 0; }

}  // namespace encfront
