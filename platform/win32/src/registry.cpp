// The registry: a text file re-read on every call and replaced atomically
// (temporary file + rename) under a lock file, so several processes can
// share it without losing each other's changes.
//
// File layout, one record a line:
//   [HKEY_CURRENT_USER\Software\Maker\Product]     a key
//   "name"=4:01000000                              a value: type, hex bytes
// Names are percent-encoded where they hold '%', '"', '[', ']', '=' or
// control characters.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_internal.h"
#include "object.h"
#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/registry.h"

namespace orv::win32 {
namespace {

struct Value {
  std::string name;
  DWORD type;
  std::string data;
};

struct Key {
  std::string path;  // "HKEY_CURRENT_USER\Software\..."
  std::vector<Value> values;
};

struct Store {
  std::vector<Key> keys;  // in order of creation
};

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

class RegKeyObject : public KernelObject {
 public:
  explicit RegKeyObject(std::string path) : KernelObject(ObjectKind::Other), path(std::move(path)) {}
  const std::string path;
};

const char* RootName(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (h == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (h == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (h == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

bool IsRootPath(std::string_view path) { return path.find('\\') == std::string_view::npos; }

// The full path of an open key, or false for an unknown handle.
bool KeyPath(HKEY h, std::string* out) {
  if (const char* root = RootName(h)) {
    *out = root;
    return true;
  }
  Ref<KernelObject> obj = LookupHandle(h);
  auto* key = obj ? dynamic_cast<RegKeyObject*>(obj.get()) : nullptr;
  if (!key) return false;
  *out = key->path;
  return true;
}

// base + "\" + the components of sub (empty components dropped).
std::string SubPath(const std::string& base, LPCSTR sub) {
  std::string out = base;
  if (!sub) return out;
  std::string_view s(sub);
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find('\\', pos);
    if (end == std::string_view::npos) end = s.size();
    if (end > pos) {
      out.push_back('\\');
      out.append(s.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

std::string ParentPath(std::string_view path) {
  size_t cut = path.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

std::string RegistryFile() {
  const char* env = getenv("ORV_REGISTRY");
  if (env && *env) return OrvNormalizePath(env);
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home) {
      struct passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  return OrvNormalizePath(base + "/orv/registry");
}

void MakeFolders(const std::string& file) {
  std::string folder(OrvPathFolder(file));
  for (size_t i = 1; i < folder.size(); ++i)
    if (folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0755);
}

std::string Encode(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '[' || c == ']' || c == '=') {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() + 0 && (hi = HexDigit(s[i + 1])) >= 0 && (lo = HexDigit(s[i + 2])) >= 0) {
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Store Parse(const std::string& text) {
  Store store;
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      store.keys.push_back(Key{Decode(line.substr(1, line.size() - 2)), {}});
      current = &store.keys.back();
    } else if (current && line.size() >= 2 && line.front() == '"') {
      size_t q = line.find('"', 1);
      if (q == std::string_view::npos || q + 1 >= line.size() || line[q + 1] != '=') continue;
      std::string_view rest = line.substr(q + 2);
      size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      Value v{Decode(line.substr(1, q - 1)), DWORD(strtoul(std::string(rest.substr(0, colon)).c_str(), nullptr, 10)), {}};
      std::string_view hex = rest.substr(colon + 1);
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        v.data.push_back(char(hi * 16 + lo));
      }
      current->values.push_back(std::move(v));
    }
  }
  return store;
}

std::string Format(const Store& store) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "# registry of the orv platform layer\n";
  for (const Key& k : store.keys) {
    out.push_back('[');
    out.append(Encode(k.path));
    out.append("]\n");
    for (const Value& v : k.values) {
      out.push_back('"');
      out.append(Encode(v.name));
      out.append("\"=");
      out.append(std::to_string(v.type));
      out.push_back(':');
      for (unsigned char c : v.data) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
      out.push_back('\n');
    }
  }
  return out;
}

Store Load() {
  std::string text;
  if (!ReadWholeFile(RegistryFile(), &text)) return Store{};
  return Parse(text);
}

Key* FindKey(Store& s, std::string_view path) {
  for (Key& k : s.keys)
    if (SameText(k.path, path)) return &k;
  return nullptr;
}

Value* FindValue(Key& k, std::string_view name) {
  for (Value& v : k.values)
    if (SameText(v.name, name)) return &v;
  return nullptr;
}

bool KeyExists(Store& s, std::string_view path) { return IsRootPath(path) || FindKey(s, path); }

// Runs change on the store under the lock file; writes the store back when
// change returns ERROR_SUCCESS and says it changed something.
LSTATUS Modify(const std::function<LSTATUS(Store&, bool* changed)>& change) {
  const std::string file = RegistryFile();
  MakeFolders(file);
  int lock = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return ERROR_CANTOPEN;
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lock);
      return ERROR_CANTOPEN;
    }
  }
  Store store;
  std::string text;
  LSTATUS result;
  if (ReadWholeFile(file, &text)) store = Parse(text);
  else if (errno != ENOENT) {
    close(lock);
    return ERROR_CANTREAD;
  }
  bool changed = false;
  result = change(store, &changed);
  if (result == ERROR_SUCCESS && changed && WriteFileAtomically(file, Format(store)) != 0)
    result = ERROR_CANTWRITE;
  close(lock);  // releases the lock
  return result;
}

LSTATUS CreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, LPDWORD disposition) {
  std::string base;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (!KeyPath(hKey, &base)) return ERROR_INVALID_HANDLE;
  const std::string path = SubPath(base, lpSubKey);
  bool created = false;
  LSTATUS r = Modify([&](Store& s, bool* changed) -> LSTATUS {
    if (!KeyExists(s, base)) return ERROR_KEY_DELETED;
    // Every missing key on the way is created, outermost first.
    for (size_t i = base.size(); i <= path.size(); ++i) {
      if (i != path.size() && path[i] != '\\') continue;
      std::string_view part(path.data(), i);
      if (IsRootPath(part) || FindKey(s, part)) continue;
      s.keys.push_back(Key{std::string(part), {}});
      created = *changed = true;
    }
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = static_cast<HKEY>(NewHandle(new RegKeyObject(path)));
  return ERROR_SUCCESS;
}

LSTATUS OpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  std::string base;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (!KeyPath(hKey, &base)) return ERROR_INVALID_HANDLE;
  const std::string path = SubPath(base, lpSubKey);
  Store s = Load();
  if (!KeyExists(s, path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = static_cast<HKEY>(NewHandle(new RegKeyObject(path)));
  return ERROR_SUCCESS;
}

// Copies data for a query; ERROR_MORE_DATA (with the size) when it does
// not fit, the size alone when there is no buffer.
LSTATUS CopyOut(const std::string& data, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD room = *lpcbData;
  *lpcbData = DWORD(data.size());
  if (!lpData) return ERROR_SUCCESS;
  if (room < data.size()) return ERROR_MORE_DATA;
  memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch <= name.size()) {
    return ERROR_MORE_DATA;
  }
  memcpy(out, name.c_str(), name.size() + 1);
  *cch = DWORD(name.size());
  return ERROR_SUCCESS;
}

std::vector<const Key*> Children(const Store& s, const std::string& path) {
  std::vector<const Key*> out;
  for (const Key& k : s.keys)
    if (SameText(ParentPath(k.path), path)) out.push_back(&k);
  return out;
}

}  // namespace
}  // namespace orv::win32

using namespace orv::win32;

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, lpSubKey, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (phkResult && (!lpSubKey || !*lpSubKey)) {  // the key itself, same handle
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return CreateKey(hKey, lpSubKey, phkResult, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return OpenKey(hKey, lpSubKey, phkResult);
}

LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (phkResult && (!lpSubKey || !*lpSubKey)) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return OpenKey(hKey, lpSubKey, phkResult);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  std::string path;
  if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Store s = Load();
  if (!KeyExists(s, path)) return ERROR_KEY_DELETED;
  Key* k = FindKey(s, path);
  Value* v = k ? FindValue(*k, lpValueName ? lpValueName : "") : nullptr;
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  return CopyOut(v->data, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  std::string path;
  if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string name = lpValueName ? lpValueName : "";
  std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  return Modify([&](Store& s, bool* changed) -> LSTATUS {
    Key* k = FindKey(s, path);
    if (!k && IsRootPath(path)) {  // a root gets its record with its first value
      s.keys.push_back(Key{path, {}});
      k = &s.keys.back();
    }
    if (!k) return ERROR_KEY_DELETED;
    if (Value* v = FindValue(*k, name)) {
      v->type = dwType;
      v->data = data;
    } else {
      k->values.push_back(Value{name, dwType, data});
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  std::string path;
  if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
  std::string name = lpValueName ? lpValueName : "";
  return Modify([&](Store& s, bool* changed) -> LSTATUS {
    Key* k = FindKey(s, path);
    if (!k) return IsRootPath(path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    for (auto i = k->values.begin(); i != k->values.end(); ++i)
      if (SameText(i->name, name)) {
        k->values.erase(i);
        *changed = true;
        return ERROR_SUCCESS;
      }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  std::string base;
  if (!KeyPath(hKey, &base)) return ERROR_INVALID_HANDLE;
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  const std::string path = SubPath(base, lpSubKey);
  if (IsRootPath(path)) return ERROR_ACCESS_DENIED;
  return Modify([&](Store& s, bool* changed) -> LSTATUS {
    for (auto i = s.keys.begin(); i != s.keys.end(); ++i) {
      if (!SameText(i->path, path)) continue;
      if (!Children(s, i->path).empty()) return ERROR_ACCESS_DENIED;
      s.keys.erase(i);
      *changed = true;
      return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  std::string path;
  if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
  Store s = Load();
  if (!KeyExists(s, path)) return ERROR_KEY_DELETED;
  auto children = Children(s, path);
  if (dwIndex >= children.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& full = children[dwIndex]->path;
  std::string name = full.substr(full.rfind('\\') + 1);
  if (lpClass && lpcchClass && *lpcchClass) {
    lpClass[0] = '\0';
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) memset(lpftLastWriteTime, 0, sizeof *lpftLastWriteTime);
  return CopyName(name, lpName, lpcchName);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  std::string path;
  if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
  Store s = Load();
  if (!KeyExists(s, path)) return ERROR_KEY_DELETED;
  Key* k = FindKey(s, path);
  if (!k || dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[dwIndex];
  LSTATUS r = CopyName(v.name, lpValueName, lpcchValueName);
  if (r != ERROR_SUCCESS) return r;
  if (lpType) *lpType = v.type;
  return CopyOut(v.data, lpData, lpcbData);
}

LSTATUS RegFlushKey(HKEY hKey) {
  std::string path;
  return KeyPath(hKey, &path) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (RootName(hKey)) return ERROR_SUCCESS;
  std::string path;
  if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
  return CloseHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
