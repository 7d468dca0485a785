/*
 * Puts a decoder module into a folder of its own, registers it there and reads back what the
 * registration wrote. The constructor copies the companion libraries and the module, then calls
 * DllRegisterServer; from then on Create reaches the filter through COM by its class id. The free
 * functions build the types a test proposes and turn registry bytes into text or a filter record.
 * References from Create and PinOf belong to the caller, who releases them before the
 * RegisteredFilter goes, so that COM can unload the module.
 */
#include "audio_filter_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dshow/formats.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace audiofiltertest {

RegisteredFilter::RegisteredFilter() : RegisteredFilter("OrvKxAudio.ax", CLSID_OrvKxAudio, {}) {}

RegisteredFilter::RegisteredFilter(const char* module, const CLSID& clsid, const std::vector<std::string>& beside)
    : module_(module), clsid_(clsid) {
  OrvRegisterMediaClasses();  // the mapper the registration writes through
  for (const std::string& name : beside)
    test::fs::copy_file(audiotest::ProgramFolder() / name, folder.Dir() / name,
                        test::fs::copy_options::overwrite_existing);
  // The module must be in place before the next call, since CallEntry loads it from this folder.
  test::fs::copy_file(audiotest::ProgramFolder() / module_, folder.Dir() / module_);
  EXPECT_EQ(CallEntry("DllRegisterServer"), S_OK);
}

// The body runs before the members are destroyed, so COM can let go of the module while its folder
// and registry still exist.
RegisteredFilter::~RegisteredFilter() { CoFreeUnusedLibraries(); }

// E_FAIL means the module did not load, E_NOTIMPL that it lacks the entry point; other results are
// the entry's own.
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
  const HRESULT hr = CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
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
  // A missing or short block gives an all-zero format rather than a partly filled one.
  if (type.pbFormat && type.cbFormat >= sizeof f) std::memcpy(&f, type.pbFormat, sizeof f);
  return f;
}

std::vector<std::string> LibraryCopies(const test::fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : test::fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string GuidText(const GUID& g) {
  char text[CHARS_IN_GUID];
  OrvStringFromGUIDA(g, text, CHARS_IN_GUID);
  return text;
}

// A null name reads the key's default value. The first query learns the size, the second fetches
// the data.
std::vector<uint8_t> ClassesValue(const std::string& key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  DWORD size = 0;
  std::vector<uint8_t> data;
  if (RegQueryValueExA(k, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExA(k, name, nullptr, nullptr, data.data(), &size);
    data.resize(size);
  }
  RegCloseKey(k);
  return data;
}

std::string Text(const std::vector<uint8_t>& value) {
  std::string s(value.begin(), value.end());
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// Reads past the end give zeros but still advance the position, so a truncated record ends with a
// position beyond the size and fails the final check. The loops also stop at the end of the data,
// which bounds a nonsensical pin or type count.
RegisteredRecord ParseFilterData(const std::vector<uint8_t>& d) {
  RegisteredRecord r;
  size_t at = 0;
  auto u32 = [&] {
    uint32_t v = 0;
    if (at + 4 <= d.size()) std::memcpy(&v, d.data() + at, 4);
    at += 4;
    return v;
  };
  auto guid = [&] {
    GUID g{};
    if (at + 16 <= d.size()) std::memcpy(&g, d.data() + at, 16);
    at += 16;
    return g;
  };
  auto text = [&] {
    const uint32_t n = u32();
    std::string s;
    if (at + n <= d.size()) s.assign(reinterpret_cast<const char*>(d.data() + at), n);
    at += n;
    return s;
  };
  r.version = u32();
  r.merit = u32();
  const uint32_t pins = u32();
  for (uint32_t i = 0; i < pins && at < d.size(); ++i) {
    RegisteredPin p;
    p.flags = u32();
    p.name = text();
    p.connectsToFilter = guid();
    p.connectsToPin = text();
    const uint32_t types = u32();
    for (uint32_t t = 0; t < types && at < d.size(); ++t) {
      const GUID major = guid();
      p.types.push_back({major, guid()});
    }
    r.pins.push_back(p);
  }
  EXPECT_EQ(at, d.size()) << "the record is read whole";
  return r;
}

}  // namespace audiofiltertest
