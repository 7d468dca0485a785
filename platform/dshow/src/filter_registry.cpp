// Filters registered in the registry: the FilterData record (laid out in
// dshow/registration.h) and the category entries.
#include "filter_registry.h"

#include <algorithm>

#include "win32/registry.h"

namespace orv::dshow {
namespace {

// Packs a filter's merit, pins and media types into a flat byte record, unpacks it again, and
// stores it with the filter's name and CLSID under HKEY_CLASSES_ROOT. The encoder and decoder must
// agree field by field, as the record has no tags, only a version, counts and text lengths.
// Listing a category goes the other way: each instance key is opened, its values are fetched and
// checked, and the record is decoded. Names cross between wide text and UTF-8 at this boundary.
class Writer {
 public:
  void U32(DWORD v) {
    // Low byte first whatever the machine's own order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  void U16(WORD v) {
    out_.push_back(uint8_t(v));
    out_.push_back(uint8_t(v >> 8));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    out_.insert(out_.end(), g.Data4, g.Data4 + 8);
  }
  // The length counts UTF-8 bytes, not characters, and no terminator follows.
  void Text(const std::string& t) {
    U32(DWORD(t.size()));
    out_.insert(out_.end(), t.begin(), t.end());
  }
  // Moves the buffer out, so it has to be the last call on a writer.
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// Reads within the bytes it was given; every read after the first one
// that ran out fails too.
class Reader {
 public:
  // A null pointer counts as no bytes, whatever size says.
  Reader(const uint8_t* data, size_t size) : p_(data), left_(data ? size : 0) {}
  bool U32(DWORD* v) {
    if (left_ < 4) return false;
    *v = DWORD(p_[0]) | DWORD(p_[1]) << 8 | DWORD(p_[2]) << 16 | DWORD(p_[3]) << 24;
    Skip(4);
    return true;
  }
  bool Guid(GUID* g) {
    // Checking all 16 bytes first means the U32 below cannot fail. That call moves p_ on by 4, so
    // Data2 starts at p_[0] and 12 bytes are left to skip.
    if (left_ < 16) return false;
    DWORD d1 = 0;
    U32(&d1);
    g->Data1 = d1;
    g->Data2 = WORD(p_[0] | p_[1] << 8);
    g->Data3 = WORD(p_[2] | p_[3] << 8);
    for (int i = 0; i < 8; ++i) g->Data4[i] = p_[4 + i];
    Skip(12);
    return true;
  }
  bool Text(std::string* t) {
    DWORD size = 0;
    // left_ no longer includes the length field here, so size is compared with just the bytes that
    // can hold the text.
    if (!U32(&size) || size > left_) return false;
    t->assign(reinterpret_cast<const char*>(p_), size);
    Skip(size);
    return true;
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  // The caller must have checked that n bytes are left; left_ is unsigned and would wrap.
  void Skip(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const uint8_t* p_;
  size_t left_;
};

// DecodeFilterData refuses any other number, so a change of layout needs a new one here.
constexpr DWORD kFilterDataVersion = 1;
constexpr GUID kNoGuid = {};

std::string GuidText(const GUID& g) {
  char text[CHARS_IN_GUID];
  OrvStringFromGUIDA(g, text, CHARS_IN_GUID);
  return text;
}

// "CLSID\{category}", and the instance key of a filter in it.
std::string CategoryKey(const CLSID& category) { return "CLSID\\" + GuidText(category); }
std::string InstanceKey(const CLSID& category, const std::string& instance) {
  return CategoryKey(category) + "\\Instance\\" + instance;
}

// A value of the given type, whole.
bool QueryValue(HKEY key, const char* name, DWORD wantType, std::string* out) {
  DWORD type = 0, size = 0;
  // The first call asks for type and size alone, the second fetches the bytes. The value may
  // change in between: a grown one fails the second call, a shrunken one is trimmed by the last
  // resize, and the type is checked again.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wantType) return false;
  out->resize(size);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out->data()), &size) != ERROR_SUCCESS ||
      type != wantType)
    return false;
  out->resize(std::min<size_t>(size, out->size()));
  return true;
}

// A REG_SZ value's text, up to its terminator.
bool QueryText(HKEY key, const char* name, std::string* out) {
  if (!QueryValue(key, name, REG_SZ, out)) return false;
  const size_t end = out->find('\0');
  if (end != std::string::npos) out->resize(end);
  return true;
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  // The size includes the terminator, as REG_SZ data should. A null name sets the key's default
  // value.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
}

// One entry of the category's Instance key (false when it does not read well).
bool ReadEntry(HKEY instances, const char* name, StoredFilter* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(instances, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::string clsid, friendly, data;
  // The chain stops at the first value that is missing or malformed. FriendlyName is not part of
  // it: an entry without one is still listed, with an empty name.
  const bool ok = QueryText(key, "CLSID", &clsid) && OrvCLSIDFromStringA(clsid.c_str(), &out->clsid) == S_OK &&
                  QueryValue(key, "FilterData", REG_BINARY, &data) &&
                  DecodeFilterData(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &out->data);
  if (ok && QueryText(key, "FriendlyName", &friendly)) out->name = Wide(friendly);
  RegCloseKey(key);
  return ok;
}

}  // namespace

// Each count is written ahead of its items, so rgPins and lpMediaType must hold as many entries as
// cPins and nMediaTypes say. A record without pins takes 12 bytes; one pin with empty names and a
// single type adds 64.
std::vector<uint8_t> EncodeFilterData(const REGFILTER2& filter) {
  Writer w;
  w.U32(kFilterDataVersion);
  w.U32(filter.dwMerit);
  w.U32(filter.cPins);
  for (ULONG i = 0; i < filter.cPins; ++i) {
    const REGFILTERPINS& pin = filter.rgPins[i];
    w.U32((pin.bRendered ? kPinRendered : 0) | (pin.bOutput ? kPinOutput : 0) | (pin.bZero ? kPinZero : 0) |
          (pin.bMany ? kPinMany : 0));
    w.Text(Utf8(pin.strName));
    // A null GUID pointer is stored as the all-zero GUID, which keeps the field at its fixed 16
    // bytes.
    w.Guid(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : kNoGuid);
    w.Text(Utf8(pin.strConnectsToPin));
    w.U32(pin.nMediaTypes);
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const REGPINTYPES& type = pin.lpMediaType[t];
      w.Guid(type.clsMajorType ? *type.clsMajorType : kNoGuid);
      w.Guid(type.clsMinorType ? *type.clsMinorType : kNoGuid);
    }
  }
  return w.Take();
}

bool DecodeFilterData(const uint8_t* data, size_t size, StoredFilterData* out) {
  Reader r(data, size);
  DWORD version = 0, pins = 0;
  // Filled in a local and moved to out at the very end, so a false return leaves out untouched.
  StoredFilterData d;
  if (!r.U32(&version) || version != kFilterDataVersion || !r.U32(&d.merit) || !r.U32(&pins)) return false;
  // Counts are trusted only as far as the bytes go: every pin and type
  // read must be there.
  for (DWORD i = 0; i < pins; ++i) {
    StoredPin pin{};
    DWORD types = 0;
    if (!r.U32(&pin.flags) || !r.Text(&pin.name) || !r.Guid(&pin.connectsToFilter) || !r.Text(&pin.connectsToPin) ||
        !r.U32(&types))
      return false;
    // Nothing is reserved from the count: a huge one with few bytes behind it fails at the first
    // type that is not there.
    for (DWORD t = 0; t < types; ++t) {
      StoredPinType type{};
      if (!r.Guid(&type.major) || !r.Guid(&type.minor)) return false;
      pin.types.push_back(type);
    }
    d.pins.push_back(std::move(pin));
  }
  if (!r.AtEnd()) return false;
  *out = std::move(d);
  return true;
}

LONG WriteCategoryEntry(const CLSID& category, const std::string& description) {
  HKEY key = nullptr;
  // RegCreateKeyExA also makes the missing keys on the path, so the category key opened below
  // exists once this succeeds.
  LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, (CategoryKey(category) + "\\Instance").c_str(), 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  RegCloseKey(key);
  // An empty description leaves a default value that is already there as it is.
  if (description.empty()) return e;
  e = RegOpenKeyExA(HKEY_CLASSES_ROOT, CategoryKey(category).c_str(), 0, KEY_ALL_ACCESS, &key);
  if (e != ERROR_SUCCESS) return e;
  e = SetText(key, nullptr, description);
  RegCloseKey(key);
  return e;
}

LONG WriteFilterEntry(const CLSID& category, const std::string& instance, const CLSID& filter,
                      const std::wstring& name, const std::vector<uint8_t>& filterData) {
  HKEY key = nullptr;
  // An existing key is opened rather than refused, so writing the same instance again replaces its
  // values.
  LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, InstanceKey(category, instance).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  e = SetText(key, "FriendlyName", Utf8(name.c_str()));
  if (e == ERROR_SUCCESS) e = SetText(key, "CLSID", GuidText(filter));
  // FilterData goes last. If a step fails on a new entry, the key stays without it and ReadEntry
  // rejects it.
  if (e == ERROR_SUCCESS)
    e = RegSetValueExA(key, "FilterData", 0, REG_BINARY, filterData.data(), DWORD(filterData.size()));
  RegCloseKey(key);
  return e;
}

LONG RemoveFilterEntry(const CLSID& category, const std::string& instance) {
  return RegDeleteKeyA(HKEY_CLASSES_ROOT, InstanceKey(category, instance).c_str());
}

std::vector<StoredFilter> ReadFilterEntries(const CLSID& category) {
  std::vector<StoredFilter> out;
  HKEY instances = nullptr;
  const std::string path = CategoryKey(category) + "\\Instance";
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS) return out;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because the call overwrites it with the length of the name it returned.
    DWORD length = sizeof name;
    const LONG e = RegEnumKeyExA(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_MORE_DATA) continue;  // no name of ours is that long
    // The end of the list and any other error both stop here, and the filters read so far are
    // returned.
    if (e != ERROR_SUCCESS) break;
    StoredFilter f{};
    if (ReadEntry(instances, name, &f)) out.push_back(std::move(f));
  }
  RegCloseKey(instances);
  return out;
}

std::string Utf8(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) {
    // Each WCHAR is taken as a whole code point, so surrogates are not paired but each becomes
    // U+FFFD. U+20AC falls in the three-byte range and gives E2 82 AC. Null text gives an empty
    // string.
    uint32_t c = uint32_t(*text);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Wide(const std::string& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = uint8_t(text[i]);
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character, such as 0x80.
    int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t c = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
    size_t j = i + 1;
    for (int k = 0; k < more; ++k, ++j) {
      if (j >= text.size() || (uint8_t(text[j]) & 0xC0) != 0x80) {
        more = -1;
        break;
      }
      c = c << 6 | (uint8_t(text[j]) & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are
    // no characters.
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (more < 0 || c < kLeast[more] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      out += WCHAR(0xFFFD);
      // After a broken sequence, reading resumes at the byte that broke it: E2 82 41 gives U+FFFD
      // and then "A". A complete but invalid sequence is skipped whole.
      i = more < 0 ? std::max(j, i + 1) : j;
      continue;
    }
    out += WCHAR(c);
    i = j;
  }
  return out;
}

}  // namespace orv::dshow
