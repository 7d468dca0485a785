// A filter module as the decoder filters are made: the base classes linked
// in, a template table, and the four COM entry points. Its one filter has
// no pins.
#include "dshow/baseclasses.h"

namespace {

// {5E1D6A10-3C8B-4F6E-9A11-7D2B40C1E910}
constexpr CLSID CLSID_TestModuleFilter = {0x5E1D6A10, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x10}};

class ModuleFilter : public CBaseFilter {
 public:
  ModuleFilter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(L"ModuleFilter", outer, &m_lock, CLSID_TestModuleFilter, phr) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) { return new ModuleFilter(outer, phr); }

 private:
  CCritSec m_lock;
};

const AMOVIESETUP_FILTER kSetup = {&CLSID_TestModuleFilter, L"Test Module Filter", 0x00200001, 0, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test Module Filter", &CLSID_TestModuleFilter, ModuleFilter::Create, nullptr, &kSetup},
};
int g_cTemplates = 1;

ORV_API HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
ORV_API HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
