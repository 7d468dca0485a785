// The audio decoder filter as other programs see it: OrvKxAudio.ax copied
// into a folder of the test's own (beside KxAudio.dll and the platform
// libraries, so that its library copies are the test's own), registered
// into a registry of the test's own and made through CoCreateInstance.
#pragma once

#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "engine_fixture.h"
#include "filters/decoder/decfilters.h"

namespace audiofiltertest {

namespace test = orv::test;

class RegisteredFilter {
 public:
  RegisteredFilter();
  ~RegisteredFilter();
  RegisteredFilter(const RegisteredFilter&) = delete;
  RegisteredFilter& operator=(const RegisteredFilter&) = delete;

  // A new filter (null, with the test failed, when it cannot be made).
  IBaseFilter* Create();
  // Calls the module's DllRegisterServer or DllUnregisterServer.
  HRESULT CallEntry(const char* entry);
  std::string ModulePath() const { return (folder.Dir() / "OrvKxAudio.ax").string(); }
  const test::fs::path& Dir() const { return folder.Dir(); }

  audiotest::PrivateRegistry registry;
  audiotest::ModuleFolder folder;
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

// The filter's engine copies, as the folder lists them.
std::vector<std::string> LibraryCopies(const test::fs::path& dir);

}  // namespace audiofiltertest
