// The front end's calls into the bound audio library. Every call checks
// that a library is bound.
#pragma once

#include "model.h"

namespace encfront {

// The library's defaults for the model's audio input and output formats,
// through a temporary encoder: 21 when it cannot be opened or closed, else
// the library's answer.
DWORD AudioGetDefaultParamTemp(AudioParamSet* block);
// The library's check of formats and parameters: 0, or 4 for any refusal
// or failure.
DWORD AudioQueryTemp(const PCMWAVEFORMAT& input, const PCMWAVEFORMAT& output,
                     const AudioParamSet& block);

}  // namespace encfront
