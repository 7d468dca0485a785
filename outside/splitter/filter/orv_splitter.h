// The class of the "Orv Splitter" filter in OrvSplitter.ax, for the programs
// that make it by its class.
#pragma once

#include "com/com.h"

// {7A3C51E2-0B64-4D8F-A1C9-5E27D80B3F41}
inline constexpr CLSID CLSID_OrvSplitter = {0x7A3C51E2, 0x0B64, 0x4D8F, {0xA1, 0xC9, 0x5E, 0x27, 0xD8, 0x0B, 0x3F, 0x41}};
