#include "audio_filter_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dshow/formats.h"
#include "win32/modules.h"

namespace audiofiltertest {

RegisteredFilter::RegisteredFilter() {
  OrvRegisterMediaClasses();  // the mapper the registration writes through
  test::fs::copy_file(audiotest::ProgramFolder() / "OrvKxAudio.ax", folder.Dir() / "OrvKxAudio.ax");
  EXPECT_EQ(CallEntry("DllRegisterServer"), S_OK);
}

RegisteredFilter::~RegisteredFilter() { CoFreeUnusedLibraries(); }

HRESULT RegisteredFilter::CallEntry(const char* entry) {
  HMODULE module = LoadLibraryA(ModulePath().c_str());
  if (!module) return E_FAIL;
  auto call = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
  const HRESULT hr = call ? call() : E_NOTIMPL;
  FreeLibrary(module);
  return hr;
}

IBaseFilter* RegisteredFilter::Create() {
  IBaseFilter* filter = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_OrvKxAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&filter));
  EXPECT_EQ(hr, S_OK);
  return filter;
}

IPin* PinOf(IBaseFilter* filter, const wchar_t* name) {
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(name, &pin), S_OK);
  return pin;
}

CMediaType ProposedType(const GUID& major, const GUID& subtype, const WAVEFORMATEX& block) {
  CMediaType type;
  type.SetType(&major);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetFormat(reinterpret_cast<const BYTE*>(&block), sizeof block);
  type.SetSampleSize(1);
  type.SetTemporalCompression(FALSE);
  return type;
}

WAVEFORMATEX MpegBlock(WORD channels, DWORD rate) { return audiotest::WaveFormat(WAVE_FORMAT_MPEG, channels, rate, 0); }

WAVEFORMATEX BlockOf(const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX f{};
  if (type.pbFormat && type.cbFormat >= sizeof f) std::memcpy(&f, type.pbFormat, sizeof f);
  return f;
}

std::vector<std::string> LibraryCopies(const test::fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : test::fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("KxAudio-DS-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace audiofiltertest
