// The filter mapper: the process's registered filters by CLSID, friendly
// name and merit.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/src/dshow_internal.h"

namespace orv::dshow {
namespace {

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
  const size_t bytes = sizeof(REGFILTER) + (r.name.size() + 1) * sizeof(WCHAR);
  auto* out = static_cast<REGFILTER*>(CoTaskMemAlloc(bytes));
  if (!out) return nullptr;
  out->Clsid = r.clsid;
  out->Name = reinterpret_cast<LPWSTR>(out + 1);
  std::memcpy(out->Name, r.name.c_str(), (r.name.size() + 1) * sizeof(WCHAR));
  return out;
}

class RegFilterEnumerator : public com::Unknown<RegFilterEnumerator, IEnumRegFilters> {
 public:
  explicit RegFilterEnumerator(std::vector<Registered> list) : list_(std::move(list)) {}
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IEnumRegFilters) ? static_cast<IEnumRegFilters*>(this) : nullptr;
  }
  STDMETHODIMP Next(ULONG count, REGFILTER** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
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

class Mapper : public com::Unknown<Mapper, IFilterMapper> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IFilterMapper) ? static_cast<IFilterMapper*>(this) : nullptr; }
  STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
    if (!name) return E_POINTER;
    std::lock_guard<std::mutex> g(lock);
    auto& t = Table();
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
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                   CLSID) override {
    if (!out) return E_POINTER;
    std::vector<Registered> list;
    {
      std::lock_guard<std::mutex> g(lock);
      for (const Registered& r : Table())
        if (r.merit >= merit) list.push_back(r);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Registered& a, const Registered& b) { return a.merit > b.merit; });
    *out = new (std::nothrow) RegFilterEnumerator(std::move(list));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

IUnknown* NewFilterMapper() { return static_cast<IFilterMapper*>(new (std::nothrow) Mapper); }

}  // namespace orv::dshow
