// Resources registered by the libraries that contain them, string tables,
// and the ordinal tables of libraries imported by ordinal.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_internal.h"
#include "module_internal.h"
#include "win32/modules.h"

namespace orv::win32 {
namespace {

// A resource type or name: an integer, or a string compared without case
// ("#123" is the integer 123, as in resource scripts).
struct ResKey {
  bool isInt = false;
  WORD id = 0;
  std::string name;  // upper case

  // Turns a type or name argument into a key that can be stored and compared. A null pointer would
  // pass as the integer 0, so the callers here reject null first.
  static ResKey From(LPCSTR s) {
    ResKey k;
    // The value is in the pointer itself, so it must be recognised before anything reads through
    // it.
    if (IS_INTRESOURCE(s)) {
      k.isInt = true;
      k.id = WORD(reinterpret_cast<ULONG_PTR>(s));
      return k;
    }
    if (s[0] == '#' && s[1]) {
      char* end = nullptr;
      unsigned long v = strtoul(s + 1, &end, 10);
      // The whole rest must be a number that fits a WORD: "#123" becomes 123, while "#12a" and
      // "#70000" stay strings.
      if (*end == '\0' && v < 0x10000) {
        k.isInt = true;
        k.id = WORD(v);
        return k;
      }
    }
    // The cast matters: toupper is undefined for negative values, which a plain char above 0x7F
    // can be.
    for (const char* p = s; *p; ++p) k.name.push_back(char(std::toupper(static_cast<unsigned char>(*p))));
    return k;
  }
  // Both sides must be of the same kind, so the string "12" does not equal the integer 12.
  bool operator==(const ResKey& o) const {
    return isInt == o.isInt && (isInt ? id == o.id : name == o.name);
  }
};

struct Resource {
  ResKey type, name;
  LANGID language;
  // Borrowed, not copied: the memory must stay valid for as long as the resource is registered.
  const void* data;
  DWORD size;
};

struct ModuleResources {
  // Held by pointer because the address of a Resource serves as its HRSRC; it must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Resource>> items;
  // Per string: its text in each language it was given in.
  std::map<UINT, std::vector<std::pair<LANGID, std::string>>> strings;
};

// How well a resource's language suits the user's: the user's language,
// then its primary language, then language-neutral, then English, then
// any (lower is better).
int Preference(LANGID language, LANGID user) {
  // For a user of 0x0409 (US English), 0x0809 (British English) scores 1 by its shared primary
  // language, neutral scores 2 and 0x0407 (German) scores 4. For a German user both English
  // variants score 3.
  if (language == user) return 0;
  if (PRIMARYLANGID(language) == PRIMARYLANGID(user)) return 1;
  if (language == LANG_NEUTRAL) return 2;
  if (PRIMARYLANGID(language) == LANG_ENGLISH) return 3;
  return 4;
}

// Keeps one text per language: a repeated language overwrites in place, a new one is appended. The
// callers hold the registry lock.
void PutString(std::vector<std::pair<LANGID, std::string>>* variants, LANGID language, std::string text) {
  for (auto& v : *variants)
    if (v.first == language) {
      v.second = std::move(text);
      return;
    }
  variants->emplace_back(language, std::move(text));
}

// Both maps are keyed by module base address and guarded by the one lock.
struct Registry {
  std::mutex lock;
  std::map<void*, ModuleResources> resources;
  std::map<void*, std::map<WORD, std::string>> ordinals;
};

Registry& Reg() {
  static auto* r = new Registry;  // lives until the process ends
  return *r;
}

// Stands in for null resource data, so that LoadResource can return a non-null pointer for an
// empty resource and keep null for failure.
const char kEmpty[1] = {0};

// The .def file's exports: name and ordinal (0 when none is given).
std::vector<std::pair<std::string, WORD>> ParseDef(std::string_view text) {
  // Works line by line: cut the comment, split into words, then follow the section keywords.
  // "Foo=Bar @5 NONAME" splits into Foo, =, Bar, @, 5, NONAME and yields ("Foo", 5); the name
  // after '=' is not used.
  std::vector<std::pair<std::string, WORD>> out;
  bool inExports = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    if (size_t c = line.find(';'); c != std::string::npos) line.resize(c);
    // Split into words, '=' and '@' standing alone.
    std::vector<std::string> words;
    std::string cur;
    auto flush = [&] {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    };
    for (size_t i = 0; i < line.size(); ++i) {
      char ch = line[i];
      // Quoted text joins the current word as it is, so spaces, '=' and '@' inside it do not
      // split. Without a closing quote it runs to the end of the line.
      if (ch == '"') {
        size_t q = line.find('"', i + 1);
        if (q == std::string::npos) q = line.size();
        cur.append(line, i + 1, q - i - 1);
        i = q;
      } else if (std::isspace(static_cast<unsigned char>(ch))) {
        flush();
      } else if (ch == '=' || ch == '@') {
        flush();
        words.emplace_back(1, ch);
      } else {
        cur.push_back(ch);
      }
    }
    flush();
    if (words.empty()) continue;
    std::string head = words[0];
    for (char& ch : head) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    if (head == "EXPORTS") {
      inExports = true;
      // The first export may follow the keyword on the same line, as in "EXPORTS Foo @1"; what
      // remains is handled as an ordinary entry.
      words.erase(words.begin());
      if (words.empty()) continue;
    } else if (head == "LIBRARY" || head == "NAME" || head == "DESCRIPTION" || head == "SECTIONS" ||
               head == "HEAPSIZE" || head == "STACKSIZE" || head == "VERSION" || head == "IMPORTS") {
      // Any other section keyword ends the export list, until another EXPORTS line opens it again.
      inExports = false;
      continue;
    }
    if (!inExports) continue;
    WORD ordinal = 0;
    // The bound i + 1 guarantees a word after '@'. The search starts at 1 because word 0 is the
    // export's name.
    for (size_t i = 1; i + 1 < words.size(); ++i)
      if (words[i] == "@") ordinal = WORD(strtoul(words[i + 1].c_str(), nullptr, 10));
    out.emplace_back(words[0], ordinal);
  }
  return out;
}

// One line of a string table in text form.
bool ParseStringLine(std::string_view line, UINT* id, std::string* text) {
  size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size() || line[i] == '#' || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  UINT v = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) v = v * 10 + UINT(line[i++] - '0');
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  text->clear();
  if (i < line.size() && line[i] == '"') {
    // Stops at the closing quote and ignores what follows it. An escaped quote is consumed by the
    // escape branch, so it doesn't end the text.
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        // A character with no special meaning stands for itself, which covers \" and \\.
        c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '0' ? '\0' : e;
      }
      text->push_back(c);
    }
  } else {
    std::string_view rest = line.substr(i);
    // Unquoted text loses trailing blanks and the '\r' of CRLF files; quotes are the way to keep
    // trailing spaces.
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
      rest.remove_suffix(1);
    text->assign(rest);
  }
  *id = v;
  return true;
}

}  // namespace

// Gives the name registered for an ordinal, or an empty string if the module or the ordinal is
// unknown. Returns a copy, so the result stays valid once the lock is released.
std::string OrdinalName(void* base, WORD ordinal) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.ordinals.find(base);
  if (it == r.ordinals.end()) return {};
  auto o = it->second.find(ordinal);
  return o == it->second.end() ? std::string() : o->second;
}

// Drops everything held for a module base. HRSRCs and string pointers handed out for it are
// invalid afterwards.
void ForgetModule(void* base) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.resources.erase(base);
  r.ordinals.erase(base);
}

}  // namespace orv::win32

using namespace orv::win32;

// Any address inside the module will do, since it is resolved to the module's base. Names are
// copied, entries lacking a name or with ordinal 0 are skipped, and a repeated ordinal takes the
// newer name.
void OrvRegisterOrdinals(const void* addressInModule, const OrvOrdinal* table, size_t count) {
  void* base = ModuleBaseOf(addressInModule);
  if (!base) return;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto& map = r.ordinals[base];
  for (size_t i = 0; i < count; ++i)
    if (table[i].name && table[i].ordinal) map[table[i].ordinal] = table[i].name;
}

void OrvRegisterOrdinalsFromDef(const void* addressInModule, const char* defText, size_t size) {
  std::vector<OrvOrdinal> table;
  auto exports = ParseDef(std::string_view(defText, size));
  // These pointers refer to strings in `exports`, which must stay alive and unchanged until the
  // registration below has copied them. Exports without an ordinal carry 0 and are dropped there.
  for (auto& e : exports) table.push_back(OrvOrdinal{e.second, e.first.c_str()});
  OrvRegisterOrdinals(addressInModule, table.data(), table.size());
}

void OrvUnregisterOrdinals(const void* addressInModule) {
  void* base = ModuleBaseOf(addressInModule);
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.ordinals.erase(base);
}

// Returns the names from the .def file that the module doesn't export; an empty list means all
// were found. An unreadable file yields a single entry holding the error text.
std::vector<std::string> OrvMissingDefExports(HMODULE module, const char* defFile) {
  std::string text;
  if (!defFile || !ReadWholeFile(defFile, &text)) return {std::string("cannot read ") + (defFile ? defFile : "(null)")};
  std::vector<std::string> missing;
  for (auto& e : ParseDef(text))
    if (!GetProcAddress(module, e.first.c_str())) missing.push_back(e.first);
  return missing;
}

void OrvRegisterResource(const void* addressInModule, LPCSTR type, LPCSTR name, const void* data,
                         DWORD size) {
  OrvRegisterResourceIn(addressInModule, type, name, LANG_NEUTRAL, data, size);
}

// Stores a resource under the key type, name and language, so the same name may exist once per
// language. Without a module, type or name the call does nothing.
void OrvRegisterResourceIn(const void* addressInModule, LPCSTR type, LPCSTR name, LANGID language,
                           const void* data, DWORD size) {
  void* base = ModuleBaseOf(addressInModule);
  if (!base || !type || !name) return;
  auto res = std::make_unique<Resource>();
  res->type = ResKey::From(type);
  res->name = ResKey::From(name);
  res->language = language;
  res->data = data ? data : kEmpty;
  // Null data is registered as empty, whatever size was passed.
  res->size = data ? size : 0;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto& items = r.resources[base].items;
  for (auto& it : items)
    if (it->type == res->type && it->name == res->name && it->language == res->language) {
      // The old record is freed here, so an HRSRC obtained for it must be looked up again.
      it = std::move(res);  // a later registration replaces the earlier one
      return;
    }
  items.push_back(std::move(res));
}

void OrvRegisterString(const void* addressInModule, UINT id, const char* text) {
  void* base = ModuleBaseOf(addressInModule);
  if (!base || !text) return;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  // Sets only the language-neutral text; variants in other languages stay.
  PutString(&r.resources[base].strings[id], LANG_NEUTRAL, text);
}

void OrvRegisterStringTableText(const void* addressInModule, const char* text, size_t size) {
  OrvRegisterStringTableTextIn(addressInModule, LANG_NEUTRAL, text, size);
}

void OrvRegisterStringTableTextIn(const void* addressInModule, LANGID language, const char* text, size_t size) {
  void* base = ModuleBaseOf(addressInModule);
  if (!base || !text) return;
  std::string_view all(text, size);
  Registry& r = Reg();
  // Held for the whole table, so a concurrent lookup sees either none of its lines or all of them.
  std::lock_guard<std::mutex> g(r.lock);
  auto& strings = r.resources[base].strings;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    UINT id;
    std::string s;
    // `id` is set only when the parser returns true, so it must not be read otherwise.
    if (ParseStringLine(all.substr(pos, end - pos), &id, &s)) PutString(&strings[id], language, std::move(s));
    pos = end + 1;
  }
}

// Cuts the text into blocks, each from a "DIALOG name" line through the next line holding only
// END, and registers each as an RT_DIALOG resource. The resources point into `text`, which must
// therefore outlive their registration.
void OrvRegisterDialogTemplates(const void* addressInModule, const char* text, size_t size) {
  std::string_view all(text, size);
  size_t begin = std::string_view::npos;  // start of the open block
  std::string name;
  LANGID language = LANG_NEUTRAL;
  auto add = [&](size_t end) {
    LPCSTR resName = name.c_str();
    char* stop = nullptr;
    unsigned long number = strtoul(name.c_str(), &stop, 10);
    // A plain number such as 101 becomes an integer name, because ResKey only reads "#101" that
    // way and a lookup by integer would miss the string "101". The digit test excludes signs;
    // 65536 and above stay strings.
    if (!name.empty() && *stop == '\0' && std::isdigit(static_cast<unsigned char>(name[0])) && number < 0x10000)
      resName = MAKEINTRESOURCEA(number);
    OrvRegisterResourceIn(addressInModule, RT_DIALOG, resName, language, text + begin, DWORD(end - begin));
  };
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::vector<std::string> words;
    std::string word;
    for (char c : all.substr(pos, end - pos)) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has unspecified contents, so it must be cleared before reuse.
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    // With no block open only a DIALOG header counts; inside a block only END does.
    if (begin == std::string_view::npos) {
      if (words.size() >= 2 && words[0] == "DIALOG") {
        begin = pos;
        name = words[1];
        // Reset for each block, so the previous block's language doesn't carry over.
        language = LANG_NEUTRAL;
        if (words.size() >= 4 && words[2] == "LANGUAGE") OrvLanguageFromName(words[3].c_str(), &language);
      }
    } else if (words.size() == 1 && words[0] == "END") {
      // Includes the newline after END; the minimum covers a last line that has none.
      add(std::min(end + 1, all.size()));
      begin = std::string_view::npos;
    }
    pos = end + 1;
  }
  if (begin != std::string_view::npos) add(all.size());  // unfinished: its reader says so
}

// Strings go as well, since they share the module's entry; registered ordinals remain.
void OrvUnregisterResources(const void* addressInModule) {
  void* base = ModuleBaseOf(addressInModule);
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.resources.erase(base);
}

// Removes a single record, the earliest registered one with this type and name in whatever
// language; other language variants stay. A null module means the executable.
BOOL OrvRemoveResource(HMODULE hModule, LPCSTR type, LPCSTR name) {
  void* base = hModule ? static_cast<void*>(hModule) : ExecutableBase();
  if (!type || !name) return FALSE;
  ResKey t = ResKey::From(type), n = ResKey::From(name);
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.resources.find(base);
  if (it == r.resources.end()) return FALSE;
  auto& items = it->second.items;
  for (auto i = items.begin(); i != items.end(); ++i)
    if ((*i)->type == t && (*i)->name == n) {
      items.erase(i);
      return TRUE;
    }
  return FALSE;
}

// Unlike OrvRemoveResource, this drops the string in all its languages at once.
BOOL OrvRemoveString(HMODULE hModule, UINT id) {
  void* base = hModule ? static_cast<void*>(hModule) : ExecutableBase();
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.resources.find(base);
  return it != r.resources.end() && it->second.strings.erase(id) ? TRUE : FALSE;
}

// A specific language must match exactly. LANG_NEUTRAL instead picks the variant with the lowest
// Preference, the earliest registered winning a tie.
HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
  void* base = hModule ? static_cast<void*>(hModule) : ExecutableBase();
  if (!lpName || !lpType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ResKey t = ResKey::From(lpType), n = ResKey::From(lpName);
  const LANGID user = GetUserDefaultUILanguage();
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.resources.find(base);
  bool typeSeen = false, nameSeen = false;
  const Resource* best = nullptr;
  if (it != r.resources.end())
    for (auto& res : it->second.items) {
      if (!(res->type == t)) continue;
      typeSeen = true;
      if (!(res->name == n)) continue;
      nameSeen = true;
      if (wLanguage != LANG_NEUTRAL) {
        if (res->language == wLanguage) return reinterpret_cast<HRSRC>(res.get());
      } else if (!best || Preference(res->language, user) < Preference(best->language, user)) {
        best = res.get();
      }
    }
  if (best) return reinterpret_cast<HRSRC>(const_cast<Resource*>(best));
  // The error tells how far the match got: type unknown, name unknown for that type, or both known
  // but not in the requested language.
  SetLastError(nameSeen ? ERROR_RESOURCE_LANG_NOT_FOUND
                        : typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  // The two functions take name and type in opposite order, hence the swap.
  return FindResourceExA(hModule, lpType, lpName, LANG_NEUTRAL);
}

namespace {
// The registered resource an HRSRC names (checked, never followed blindly).
const Resource* Find(HMODULE hModule, HRSRC hResInfo) {
  void* base = hModule ? static_cast<void*>(hModule) : ExecutableBase();
  auto it = Reg().resources.find(base);
  if (it == Reg().resources.end() || !hResInfo) return nullptr;
  for (auto& res : it->second.items)
    if (reinterpret_cast<HRSRC>(res.get()) == hResInfo) return res.get();
  return nullptr;
}
}  // namespace

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  std::lock_guard<std::mutex> g(Reg().lock);
  const Resource* res = Find(hModule, hResInfo);
  if (!res) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<void*>(res->data);
}

// LoadResource already returns the data pointer itself, so nothing is left to resolve.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  std::lock_guard<std::mutex> g(Reg().lock);
  const Resource* res = Find(hModule, hResInfo);
  if (!res) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return res->size;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }  // resources stay with their library

// Copies the best language variant into the buffer and returns its length in bytes without the
// terminator.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  void* base = hInstance ? static_cast<void*>(hInstance) : ExecutableBase();
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  const std::string* s = nullptr;
  auto it = r.resources.find(base);
  if (it != r.resources.end()) {
    auto si = it->second.strings.find(uID);
    if (si != it->second.strings.end()) {
      const LANGID user = GetUserDefaultUILanguage();
      const std::pair<LANGID, std::string>* best = nullptr;
      for (const auto& v : si->second)
        if (!best || Preference(v.first, user) < Preference(best->first, user)) best = &v;
      if (best) s = &best->second;
    }
  }
  // Size 0 means lpBuffer receives a pointer to the stored text instead of a copy. That pointer is
  // valid only until the string is replaced or removed.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const char**>(lpBuffer) = s ? s->c_str() : nullptr;
    if (!s) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return s ? int(s->size()) : 0;
  }
  if (cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!s) {
    lpBuffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  size_t n = s->size();
  // Cuts between UTF-8 characters: bytes 41 C3 A9 with a buffer of 3 start at n = 2, where A9 is a
  // continuation byte, so n drops to 1 and only 41 is copied.
  if (n > size_t(cchBufferMax - 1)) {
    n = size_t(cchBufferMax - 1);
    while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;  // not inside a character
  }
  memcpy(lpBuffer, s->data(), n);
  lpBuffer[n] = '\0';
  return int(n);
}
