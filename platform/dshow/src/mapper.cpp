// The filter mapper: the process's registered filters by CLSID, friendly
// name and merit, and those the registry holds for every process.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/src/dshow_internal.h"
#include "dshow/src/filter_registry.h"

namespace orv::dshow {
namespace {

// Serves both as an entry of the process's table and as the form registry filters take when the
// two are merged.
struct Registered {
  CLSID clsid;
  std::wstring name;
  DWORD merit;
};

std::mutex lock;
// Lives as long as this library, like the classes of its filters' modules.
std::vector<Registered>& Table() {
  static std::vector<Registered> table;
  return table;
}

// One REGFILTER block: the record, then its name.
REGFILTER* NewRegFilter(const Registered& r) {
  // One allocation holds both parts, so a single CoTaskMemFree of the record frees the name too. A
  // name of 4 characters adds (4 + 1) * sizeof(WCHAR) bytes, the extra one for the terminator.
  const size_t bytes = sizeof(REGFILTER) + (r.name.size() + 1) * sizeof(WCHAR);
  auto* out = static_cast<REGFILTER*>(CoTaskMemAlloc(bytes));
  if (!out) return nullptr;
  out->Clsid = r.clsid;
  out->Name = reinterpret_cast<LPWSTR>(out + 1);
  std::memcpy(out->Name, r.name.c_str(), (r.name.size() + 1) * sizeof(WCHAR));
  return out;
}

// Walks its own copy of the merged list, so registrations made after the enumeration began neither
// show up nor disturb the position.
class RegFilterEnumerator : public com::Unknown<RegFilterEnumerator, IEnumRegFilters> {
 public:
  explicit RegFilterEnumerator(std::vector<Registered> list) : list_(std::move(list)) {}
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IEnumRegFilters) ? static_cast<IEnumRegFilters*>(this) : nullptr;
  }
  STDMETHODIMP Next(ULONG count, REGFILTER** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    // A failed allocation ends the loop as the end of the list does, and next_ stays on that entry
    // for a later call. With 3 entries, Next(2) gives 2 and S_OK, then Next(2) gives 1 and
    // S_FALSE.
    while (n < count && next_ < list_.size()) {
      out[n] = NewRegFilter(list_[next_]);
      if (!out[n]) break;
      ++n;
      ++next_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Can run past the end: from the start of 3 entries, Skip(3) is S_OK and Skip(4) is S_FALSE.
    // Next then finds nothing until Reset.
    next_ += count;
    return next_ <= list_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<Registered> list_;
  size_t next_ = 0;
};

// Whether a filter of the registry has a pin of the direction whose types
// take the major type (GUID_NULL on either side: any).
bool HasPin(const StoredFilter& f, bool output, const GUID& major) {
  for (const StoredPin& pin : f.data.pins) {
    if (((pin.flags & kPinOutput) != 0) != output) continue;
    // Without a major type the direction alone decides, so a pin that lists no types counts here;
    // with one, such a pin cannot match.
    if (IsEqualGUID(major, GUID{})) return true;
    for (const StoredPinType& t : pin.types)
      if (IsEqualGUID(t.major, GUID{}) || IsEqualGUID(t.major, major)) return true;
  }
  return false;
}

// The two interfaces share method names and are told apart by their argument lists.
// IFilterMapper's calls change the process's table, while registering and unregistering through
// IFilterMapper2 go to the registry.
class Mapper : public com::Unknown<Mapper, IFilterMapper, IFilterMapper2> {
 public:
  void* Find(REFIID riid) {
    if (IsEqualIID(riid, IID_IFilterMapper)) return static_cast<IFilterMapper*>(this);
    if (IsEqualIID(riid, IID_IFilterMapper2)) return static_cast<IFilterMapper2*>(this);
    return nullptr;
  }

  // IFilterMapper: the process's own registrations.
  STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
    if (!name) return E_POINTER;
    std::lock_guard<std::mutex> g(lock);
    auto& t = Table();
    // Dropping the old entry first keeps one entry per CLSID: registering again replaces name and
    // merit and moves the filter to the end.
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Registered& r) { return IsEqualCLSID(r.clsid, clsid); }),
            t.end());
    t.push_back({clsid, name, merit});
    return S_OK;
  }
  STDMETHODIMP UnregisterFilter(CLSID clsid) override {
    std::lock_guard<std::mutex> g(lock);
    auto& t = Table();
    const auto before = t.size();
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Registered& r) { return IsEqualCLSID(r.clsid, clsid); }),
            t.end());
    return t.size() < before ? S_OK : VFW_E_NOT_FOUND;
  }
  // The process's registrations, then the registry's filters of the
  // ordinary category that the process has not registered itself; the
  // registry's must have the pins asked for.
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL inputNeeded, CLSID inMajor, CLSID,
                                   BOOL, BOOL outputNeeded, CLSID outMajor, CLSID) override {
    if (!out) return E_POINTER;
    std::vector<Registered> own;
    {
      std::lock_guard<std::mutex> g(lock);
      // Copied so that the registry is read without holding the lock.
      own = Table();
    }
    std::vector<Registered> list;
    // Tested by merit alone, as the table records no pins to compare.
    for (const Registered& r : own)
      if (r.merit >= merit) list.push_back(r);
    for (const StoredFilter& f : ReadFilterEntries(CLSID_LegacyAmFilterCategory)) {
      if (f.data.merit < merit) continue;
      // Either the flag or a major type is enough to demand a pin: FALSE with a major type still
      // requires an input pin that takes it, FALSE with GUID_NULL asks nothing.
      if ((inputNeeded || !IsEqualGUID(inMajor, GUID{})) && !HasPin(f, false, inMajor)) continue;
      if ((outputNeeded || !IsEqualGUID(outMajor, GUID{})) && !HasPin(f, true, outMajor)) continue;
      const auto same = [&](const Registered& r) { return IsEqualCLSID(r.clsid, f.clsid); };
      // Compares with own, not list, so a process registration hides the registry's even when its
      // merit is too low. Asked for merit 300, a filter at 100 in the process and 500 in the
      // registry is not listed.
      if (std::any_of(own.begin(), own.end(), same)) continue;
      list.push_back({f.clsid, f.name, f.data.merit});
    }
    // Highest merit first; being stable, the sort keeps the process's filters ahead of the
    // registry's at equal merit.
    std::stable_sort(list.begin(), list.end(),
                     [](const Registered& a, const Registered& b) { return a.merit > b.merit; });
    *out = new (std::nothrow) RegFilterEnumerator(std::move(list));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // IFilterMapper2: the registry's entries.
  STDMETHODIMP CreateCategory(REFCLSID category, DWORD, LPCWSTR description) override {
    return HRESULT_FROM_WIN32(WriteCategoryEntry(category, description ? Utf8(description) : std::string()));
  }
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    std::string name;
    const HRESULT hr = InstanceName(instance, filter, &name);
    if (FAILED(hr)) return hr;
    return HRESULT_FROM_WIN32(RemoveFilterEntry(category ? *category : CLSID_LegacyAmFilterCategory, name));
  }
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                              LPCOLESTR instance, const REGFILTER2* record) override {
    if (moniker) *moniker = nullptr;
    if (!name || !record) return E_POINTER;
    // cPins and rgPins are the version 1 members of a union, so the checks below may read them
    // only after this test.
    if (record->dwVersion != 1) return E_INVALIDARG;
    if (record->cPins && !record->rgPins) return E_POINTER;
    for (ULONG i = 0; i < record->cPins; ++i)
      if (record->rgPins[i].nMediaTypes && !record->rgPins[i].lpMediaType) return E_POINTER;
    std::string key;
    const HRESULT hr = InstanceName(instance, filter, &key);
    if (FAILED(hr)) return hr;
    return HRESULT_FROM_WIN32(WriteFilterEntry(category ? *category : CLSID_LegacyAmFilterCategory, key, filter,
                                               name, EncodeFilterData(*record)));
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** out, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*, const void*,
                                   const CLSID*, BOOL, BOOL, DWORD, const GUID*, const void*, const CLSID*) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  // The instance key's name: the one given, or the filter's CLSID as text.
  static HRESULT InstanceName(LPCOLESTR instance, REFCLSID filter, std::string* out) {
    if (!instance) {
      char text[CHARS_IN_GUID];
      OrvStringFromGUIDA(filter, text, CHARS_IN_GUID);
      *out = text;
      return S_OK;
    }
    *out = Utf8(instance);
    // A backslash separates registry keys, so a name containing one would mean a nested key. The
    // output is already filled on failure, but both callers return before using it.
    return out->empty() || out->find('\\') != std::string::npos ? E_INVALIDARG : S_OK;
  }
};

}  // namespace

// Mapper reaches IUnknown through both interfaces, so the conversion must name one of them to be
// unambiguous.
IUnknown* NewFilterMapper() { return static_cast<IFilterMapper*>(new (std::nothrow) Mapper); }

}  // namespace orv::dshow
