// The registry: a text file replaced atomically (temporary file + rename)
// under a lock file, so several processes can share it without losing each
// other's changes. Every call sees the file as it is at that moment: the
// parsed store is kept only while the file is still the same one (see
// Load), so reading an unchanged registry costs one stat.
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
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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

// Key paths and value names compare without regard to ASCII case.
inline char Folded(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

// Hashing and equality of texts without regard to ASCII case, for lookups
// by a string_view.
struct FoldedHash {
  using is_transparent = void;
  // The length and the last characters: key paths of one store share
  // their beginnings and differ at their ends.
  size_t operator()(std::string_view s) const {
    uint64_t h = 1469598103934665603ull ^ s.size();
    for (size_t i = s.size() > 24 ? s.size() - 24 : 0; i < s.size(); ++i)
      h = (h ^ static_cast<unsigned char>(Folded(s[i]))) * 1099511628211ull;
    return size_t(h);
  }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};

struct Store {
  std::vector<Key> keys;  // in order of creation
  // For a store that is only read: each key's place by its path, and
  // whether every key above it is there too.
  struct Entry {
    size_t key;
    bool whole;
  };
  std::unordered_map<std::string, Entry, FoldedHash, FoldedEqual> index;
  bool indexed = false;
};

bool IsRootPath(std::string_view path);

void BuildIndex(Store* s) {
  s->index.clear();
  for (size_t i = 0; i < s->keys.size(); ++i) s->index.emplace(s->keys[i].path, Store::Entry{i, false});
  for (auto& [path, entry] : s->index) {
    entry.whole = true;
    std::string_view above(path);
    for (size_t cut; entry.whole && (cut = above.rfind('\\')) != std::string_view::npos;) {
      above = above.substr(0, cut);
      entry.whole = IsRootPath(above) || s->index.count(above) > 0;
    }
  }
  s->indexed = true;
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

// The full path of an open key without a copy: `hold` keeps an open
// key's object (and so the text) while the view is used.
bool KeyPathView(HKEY h, Ref<KernelObject>* hold, std::string_view* out) {
  if (const char* root = RootName(h)) {
    *out = root;
    return true;
  }
  *hold = LookupHandle(h);
  auto* key = *hold ? dynamic_cast<RegKeyObject*>(hold->get()) : nullptr;
  if (!key) return false;
  *out = key->path;
  return true;
}

// base + "\" + the components of sub (empty components dropped).
std::string SubPath(std::string_view base, LPCSTR sub) {
  std::string out;
  if (!sub) return std::string(base);
  std::string_view s(sub);
  out.reserve(base.size() + s.size() + 1);
  out.append(base);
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

std::string DefaultRegistryFile();

// Guards the file name and the store kept between calls (Load).
std::mutex g_cacheLock;

// The file ORV_REGISTRY names, normalised once for each value it takes.
// The caller holds g_cacheLock.
const std::string& GivenRegistryFileLocked(const char* given) {
  static std::string lastGiven, lastFile;
  if (lastGiven != given) {
    lastFile = OrvNormalizePath(given);
    lastGiven = given;
  }
  return lastFile;
}

std::string RegistryFile() {
  const char* env = getenv("ORV_REGISTRY");
  if (env && *env) {
    std::lock_guard<std::mutex> g(g_cacheLock);
    return GivenRegistryFileLocked(env);
  }
  return DefaultRegistryFile();
}

std::string DefaultRegistryFile() {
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

// The last store read, with the identity of the file it came from. Writers
// never change the file in place, they rename a new one over it, so while
// the name still leads to the same inode with the same size and times the
// store is still the file's content. The file read stays open: its inode
// cannot be handed to a later version while it is held.
struct Snapshot {
  std::string file;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {}, changed{};
  std::shared_ptr<const Store> store;
};

Snapshot g_snapshot;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const Snapshot& s, const std::string& file, const struct stat& st) {
  return s.fd >= 0 && s.file == file && s.device == st.st_dev && s.inode == st.st_ino && s.size == st.st_size &&
         SameTime(s.modified, st.st_mtim) && SameTime(s.changed, st.st_ctim);
}

void ForgetSnapshot() {
  if (g_snapshot.fd >= 0) close(g_snapshot.fd);
  g_snapshot = Snapshot{};
}

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, size_t(n));
  }
}

// The store as the file holds it now (empty when there is no file).
std::shared_ptr<const Store> Load() {
  const char* given = getenv("ORV_REGISTRY");
  const std::string fallback = given && *given ? std::string() : DefaultRegistryFile();
  std::lock_guard<std::mutex> g(g_cacheLock);
  const std::string& file = given && *given ? GivenRegistryFileLocked(given) : fallback;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    ForgetSnapshot();
    return std::make_shared<const Store>();
  }
  if (SameFile(g_snapshot, file, st)) return g_snapshot.store;
  ForgetSnapshot();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd < 0) return std::make_shared<const Store>();
  // The identity is the open file's, taken before its bytes: a change made
  // while they are read shows as a later time at the next call.
  if (fstat(fd, &st) != 0 || !ReadAll(fd, &text)) {
    close(fd);
    return std::make_shared<const Store>();
  }
  auto parsed = std::make_shared<Store>(Parse(text));
  BuildIndex(parsed.get());
  std::shared_ptr<const Store> store = parsed;
  g_snapshot.file = file;
  g_snapshot.fd = fd;
  g_snapshot.device = st.st_dev;
  g_snapshot.inode = st.st_ino;
  g_snapshot.size = st.st_size;
  g_snapshot.modified = st.st_mtim;
  g_snapshot.changed = st.st_ctim;
  g_snapshot.store = store;
  return store;
}

template <class S>
auto FindKey(S& s, std::string_view path) -> decltype(&s.keys.front()) {
  if (s.indexed) {
    const auto at = s.index.find(path);
    return at == s.index.end() ? nullptr : &s.keys[at->second.key];
  }
  for (auto& k : s.keys)
    if (SameText(k.path, path)) return &k;
  return nullptr;
}

template <class K>
auto FindValue(K& k, std::string_view name) -> decltype(&k.values.front()) {
  for (auto& v : k.values)
    if (SameText(v.name, name)) return &v;
  return nullptr;
}

bool KeyExists(const Store& s, std::string_view path) { return IsRootPath(path) || FindKey(s, path); }

// Every key from base down to path is there.
bool PathExists(const Store& s, std::string_view base, const std::string& path) {
  if (s.indexed) {
    if (IsRootPath(path)) return true;
    const auto at = s.index.find(path);
    return at != s.index.end() && at->second.whole;
  }
  for (size_t i = base.size(); i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '\\') continue;
    if (!KeyExists(s, std::string_view(path.data(), i))) return false;
  }
  return true;
}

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
  Ref<KernelObject> hold;
  std::string_view base;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (!KeyPathView(hKey, &hold, &base)) return ERROR_INVALID_HANDLE;
  std::string path = SubPath(base, lpSubKey);
  bool created = false;
  // Opening keys that are all there already changes nothing: no lock, no write.
  if (PathExists(*Load(), base, path)) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *phkResult = static_cast<HKEY>(NewHandle(new RegKeyObject(std::move(path))));
    return ERROR_SUCCESS;
  }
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
  if (!KeyExists(*Load(), path)) return ERROR_FILE_NOT_FOUND;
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
  Ref<KernelObject> hold;
  std::string_view path;
  if (!KeyPathView(hKey, &hold, &path)) return ERROR_INVALID_HANDLE;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  const std::shared_ptr<const Store> s = Load();
  const Key* k = FindKey(*s, path);
  if (!k && !IsRootPath(path)) return ERROR_KEY_DELETED;
  const Value* v = k ? FindValue(*k, lpValueName ? lpValueName : "") : nullptr;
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
  const std::shared_ptr<const Store> s = Load();
  if (!KeyExists(*s, path)) return ERROR_KEY_DELETED;
  auto children = Children(*s, path);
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
  const std::shared_ptr<const Store> s = Load();
  if (!KeyExists(*s, path)) return ERROR_KEY_DELETED;
  const Key* k = FindKey(*s, path);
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
