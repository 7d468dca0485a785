// The test filter module "OrvTestFilter.dll", as its clients know it: a
// server written by hand over orv::com whose DllRegisterServer writes the
// class key and registers the filter with IFilterMapper2.
#pragma once

#include "dshow/formats.h"
#include "dshow/registration.h"

namespace orv::dshowtest {

inline constexpr const char* kTestFilterModule = "OrvTestFilter.dll";
// {5E1F0100-7A11-4C0D-8E21-6B30945DC201}
inline constexpr CLSID CLSID_OrvTestFilter = {0x5E1F0100, 0x7A11, 0x4C0D, {0x8E, 0x21, 0x6B, 0x30, 0x94, 0x5D, 0xC2, 0x01}};
inline constexpr const wchar_t* kTestFilterName = L"Orv Test Filter";
inline constexpr DWORD kTestFilterMerit = 0x00200001;
// Its pins: "In" takes MPEG audio payloads, "Out" gives PCM.
inline constexpr const wchar_t* kTestFilterInput = L"In";
inline constexpr const wchar_t* kTestFilterOutput = L"Out";

}  // namespace orv::dshowtest
