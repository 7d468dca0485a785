// Descriptions of MPEG files for the options.
#pragma once

#include "hostplugin/hostapi.h"

namespace hox {

// Fills the description of an MPEG file; false when the file cannot be
// described. No analysis is built into the plug-in yet, so every file
// counts as not describable.
bool DescribeMpegFile(const char* fileName, HoxMpegFileInfo* info);

}  // namespace hox
