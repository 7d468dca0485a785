// The decoder filters as other programs see them: the module (OrvKxAudio.ax
// by default) copied into a folder of the test's own (beside KxAudio.dll,
// the libraries it copies and the platform libraries, so that its library
// copies are the test's own), registered into a registry of the test's own
// and made through CoCreateInstance.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dshow/baseclasses.h"
#include "engine_fixture.h"
#include "filters/decoder/decfilters.h"

namespace audiofiltertest {

namespace test = orv::test;

class RegisteredFilter {
 public:
  RegisteredFilter();
  // Another module of the build folder, with the libraries it needs beside it.
  RegisteredFilter(const char* module, const CLSID& clsid, const std::vector<std::string>& beside);
  ~RegisteredFilter();
  RegisteredFilter(const RegisteredFilter&) = delete;
  RegisteredFilter& operator=(const RegisteredFilter&) = delete;

  // A new filter (null, with the test failed, when it cannot be made).
  IBaseFilter* Create();
  // Calls the module's DllRegisterServer or DllUnregisterServer.
  HRESULT CallEntry(const char* entry);
  std::string ModulePath() const { return (folder.Dir() / module_).string(); }
  const test::fs::path& Dir() const { return folder.Dir(); }

  audiotest::PrivateRegistry registry;
  audiotest::ModuleFolder folder;

 private:
  std::string module_;
  CLSID clsid_;
};

// An interface of an object, with a reference (the test fails without it).
template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  if (object->QueryInterface(iid, reinterpret_cast<void**>(&out)) != S_OK) return nullptr;
  return out;
}

// A pin of a filter by its name, with a reference.
IPin* PinOf(IBaseFilter* filter, const wchar_t* name);

// An input type as an upstream filter proposes it: fixed-size samples, no
// temporal compression, and this WAVEFORMATEX as its 18-byte block.
CMediaType ProposedType(const GUID& major, const GUID& subtype, const WAVEFORMATEX& block);
// The WAVEFORMATEX an upstream MPEG audio filter writes.
WAVEFORMATEX MpegBlock(WORD channels, DWORD rate);
// The first 18 bytes of a type's block.
WAVEFORMATEX BlockOf(const AM_MEDIA_TYPE& type);

// The filter's engine copies, as the folder lists them (by default the
// copies of KxAudio.dll).
std::vector<std::string> LibraryCopies(const test::fs::path& dir, const std::string& prefix = "KxAudio-DS-");

// A GUID as registry text.
std::string GuidText(const GUID& g);
// A registry value under HKEY_CLASSES_ROOT (empty when there is none), and
// the same read as text.
std::vector<uint8_t> ClassesValue(const std::string& key, const char* name);
std::string Text(const std::vector<uint8_t>& value);

// The filter record the mapper writes (FilterData), read back.
struct RegisteredPin {
  uint32_t flags = 0;
  std::string name;
  GUID connectsToFilter{};
  std::string connectsToPin;
  std::vector<std::pair<GUID, GUID>> types;
};
struct RegisteredRecord {
  uint32_t version = 0, merit = 0;
  std::vector<RegisteredPin> pins;
};
RegisteredRecord ParseFilterData(const std::vector<uint8_t>& d);

}  // namespace audiofiltertest
