// Self-registration of a module's classes: the class keys in the registry
// and the filters' records through IFilterMapper2.
#include <cstdio>
#include <string>

#include "dshow/unknown.h"

namespace {

// Each wide character is encoded as one code point in one to four bytes. For example, 0x20AC takes
// the three-byte branch and becomes E2 82 AC. A null text gives an empty string.
std::string Utf8(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) {
    const auto c = static_cast<uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ClassKey(const CLSID& c) {
  char text[64];
  // The key has 44 characters, six for the prefix and 38 for the braced identifier, so it fits the
  // buffer with its terminator.
  std::snprintf(text, sizeof text, "CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(c.Data1), c.Data2, c.Data3, c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3],
                c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
  return text;
}

// The size counts the terminating zero, as REG_SZ data requires. A null name sets the key's
// default value.
LSTATUS SetText(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

std::string ModulePath() {
  char path[4096];
  const DWORD n = GetModuleFileNameA(OrvModuleFromAddress(reinterpret_cast<const void*>(&ModulePath)), path,
                                     sizeof path);
  // A result as large as the buffer means the path was cut off. It is treated like a failure, so a
  // truncated path is not written to the registry.
  return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
}

HRESULT RegisterServer(const CFactoryTemplate& t, const std::string& module) {
  const std::string key = ClassKey(*t.m_ClsID);
  HKEY classKey = nullptr;
  if (RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &classKey) != ERROR_SUCCESS) return E_FAIL;
  LSTATUS status = SetText(classKey, nullptr, Utf8(t.m_Name));
  HKEY server = nullptr;
  // Each step runs only if the one before succeeded. The server key stays null when its creation
  // is skipped or fails, which the clean-up below checks.
  if (status == ERROR_SUCCESS) status = RegCreateKeyA(classKey, "InprocServer32", &server);
  if (status == ERROR_SUCCESS) status = SetText(server, nullptr, module);
  if (status == ERROR_SUCCESS) status = SetText(server, "ThreadingModel", "Both");
  if (server) RegCloseKey(server);
  RegCloseKey(classKey);
  return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Removes the class key; one that is gone already is no failure.
void UnregisterServer(const CFactoryTemplate& t) {
  const std::string key = ClassKey(*t.m_ClsID);
  // The subkey goes first because RegDeleteKeyA does not delete a key that still has subkeys.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
}

HRESULT RegisterFilter(IFilterMapper2* mapper, const CFactoryTemplate& t) {
  const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
  REGFILTER2 record{};
  // Version 1 selects the cPins and rgPins members of the record. The pins are passed by pointer
  // straight from the setup table.
  record.dwVersion = 1;
  record.dwMerit = setup->dwMerit;
  record.cPins = setup->nPins;
  record.rgPins = setup->lpPin;
  return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                &record);
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  const std::string module = ModulePath();
  // The path is needed just for writing the keys, so removal goes on without it.
  if (bRegister && module.empty()) return E_FAIL;

  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (bRegister) {
    // The class keys first, so that a filter the mapper lists can be made.
    for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) hr = RegisterServer(g_Templates[i], module);
    // Templates without filter setup data get a class key but no mapper record. A failed mapper
    // creation leaves hr failed, so neither loop runs with a null mapper.
    for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i)
      if (g_Templates[i].m_pAMovieSetup_Filter) hr = RegisterFilter(mapper, g_Templates[i]);
    if (SUCCEEDED(hr)) {
      mapper->Release();
      return S_OK;
    }
    // Take back what was written.
  }
  // A filter that was not registered is no failure of its removal, but a
  // missing mapper is: its entries stay.
  for (int i = 0; mapper && i < g_cTemplates; ++i)
    if (g_Templates[i].m_pAMovieSetup_Filter)
      mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *g_Templates[i].m_pAMovieSetup_Filter->clsID);
  // After a failed registration this walks the whole table, including entries not reached, and hr
  // still holds the error that stopped it. On a plain removal hr is the result of creating the
  // mapper.
  for (int i = 0; i < g_cTemplates; ++i) UnregisterServer(g_Templates[i]);
  if (mapper) mapper->Release();
  return hr;
}
