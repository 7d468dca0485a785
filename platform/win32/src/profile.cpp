// Profile (INI) files: sections and keys without regard to case, values
// trimmed of blanks and of one pair of enclosing quotes. A file named
// without a folder lies beside the calling library.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_internal.h"
#include "win32/files.h"
#include "win32/paths.h"
#include "win32/registry.h"

namespace orv::win32 {
namespace {

// Returns a view into the same text, so the result lives only as long as what it was cut from.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Picks the base folder by the form of the name. ".\a.ini" becomes "a.ini", relative to the
// current folder; a bare "a.ini" goes beside the module that holds the address caller; a name with
// a folder or drive is only normalised. The ".\" test must come first, as it removes the very
// separator that marks a folder.
std::string ProfilePath(LPCSTR name, const void* caller) {
  std::string_view n(name);
  if (n.size() >= 2 && n[0] == '.' && OrvIsPathSeparator(n[1])) return OrvNormalizePath(n.substr(2));
  if (!OrvPathHasFolder(n)) return ModuleFolderOf(caller) + std::string(n);
  return OrvNormalizePath(n);
}

// A profile held as raw lines, so that comments, blank lines and unknown text survive a rewrite.
// Lookups parse the lines afresh each time and return indexes or views into them; a change to
// lines makes those stale.
struct Ini {
  std::vector<std::string> lines;
  bool crlf = true;  // the line ending of a new file, as Windows writes them
  bool bom = false;

  explicit Ini(const std::string& text) {
    // One CRLF anywhere selects CRLF for the whole file, so mixed endings become uniform at the
    // next write. Empty text keeps the default.
    if (!text.empty()) crlf = text.find("\r\n") != std::string::npos;
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 mark is no text
    if (pos) bom = true;
    // A final line ending adds no empty line: "a\n" gives one line, "a\n\n" gives two. Text() puts
    // an ending after every line, the last one included.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      pos = end + 1;
    }
  }

  std::string Text() const {
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    for (const std::string& l : lines) {
      out += l;
      out += crlf ? "\r\n" : "\n";
    }
    return out;
  }

  // The section name of a header line, or false.
  static bool Header(std::string_view line, std::string_view* name) {
    line = Trim(line);
    // Text after the bracket is ignored, so "[ A ] x" names section "A".
    if (line.size() < 2 || line.front() != '[') return false;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    *name = Trim(line.substr(1, close - 1));
    return true;
  }

  // The key of an entry line, or false.
  static bool Entry(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return false;
    // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c". A line without '=' is
    // no entry.
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    *key = Trim(t.substr(0, eq));
    if (value) *value = Trim(t.substr(eq + 1));
    return true;
  }

  // [begin, end) of the section's body; begin - 1 is its header.
  bool Section(std::string_view name, size_t* begin, size_t* end) const {
    // The first header that matches wins; a later section of the same name is not searched. An
    // empty body gives begin == end.
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string_view n;
      if (!Header(lines[i], &n) || !SameText(n, name)) continue;
      size_t j = i + 1;
      while (j < lines.size() && !Header(lines[j], &n)) ++j;
      *begin = i + 1;
      *end = j;
      return true;
    }
    return false;
  }

  // Returns the line index of the first match, or npos. Entry fills value for each entry it
  // passes, so value means something only when a match is returned.
  size_t FindKey(size_t begin, size_t end, std::string_view key, std::string_view* value) const {
    for (size_t i = begin; i < end; ++i) {
      std::string_view k;
      if (Entry(lines[i], &k, value) && SameText(k, key)) return i;
    }
    return std::string::npos;
  }
};

// The result of the read is dropped: for readers a missing file is no error, they find no section
// and use their defaults. The writer reads the file itself because it must tell these cases apart.
Ini ReadIni(const std::string& path) {
  std::string text;
  ReadWholeFile(path, &text);
  return Ini(text);
}

// Copies a list of names, each terminated, with a final terminator;
// when cut, the result holds size - 2 characters and two terminators.
DWORD CopyList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
  std::string all;
  for (const std::string& n : names) {
    all += n;
    all.push_back('\0');
  }
  // "ab" and "c" make 5 characters with their terminators. A size of 6 takes them all and returns
  // 5; a size of 5 keeps "ab" with its terminator, adds two more and returns 3.
  if (all.size() + 1 <= size) {
    memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return DWORD(all.size());
  }
  if (size < 2) {
    if (size == 1) out[0] = '\0';
    return 0;
  }
  memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

// Needs size of at least 1, since size - 1 would wrap at 0; GetString makes sure of it. "abcdef"
// with size 4 stores "abc" and returns 3.
DWORD CopyValue(std::string_view v, LPSTR out, DWORD size) {
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  memcpy(out, v.data(), n);
  out[n] = '\0';
  return DWORD(n);
}

// The value of section/key, or false when it is missing.
bool ReadValue(const std::string& path, LPCSTR section, LPCSTR key, std::string* out) {
  Ini ini = ReadIni(path);
  size_t begin, end;
  std::string_view value;
  if (!ini.Section(section, &begin, &end) || ini.FindKey(begin, end, key, &value) == std::string::npos)
    return false;
  // Blanks were trimmed before this, so those inside the quotes stay. Both ends must carry the
  // same quote, and the length test keeps a lone quote from counting as a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // Copies the text because value points into ini, which ends with this call.
  out->assign(value);
  return true;
}

DWORD GetString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, DWORD size, LPCSTR file,
                const void* caller) {
  if (!out || size == 0) return 0;
  if (!file || !*file) {
    out[0] = '\0';
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string path = ProfilePath(file, caller);
  // A null section lists the section names, whatever the key is; a null key lists the keys of the
  // section. A missing section gives an empty list and sets no error here.
  if (!section || !key) {
    Ini ini = ReadIni(path);
    std::vector<std::string> names;
    if (!section) {
      for (const std::string& l : ini.lines) {
        std::string_view n;
        if (Ini::Header(l, &n)) names.emplace_back(n);
      }
    } else {
      size_t begin, end;
      if (ini.Section(section, &begin, &end))
        for (size_t i = begin; i < end; ++i) {
          std::string_view k;
          if (Ini::Entry(ini.lines[i], &k, nullptr)) names.emplace_back(k);
        }
    }
    return CopyList(names, out, size);
  }
  std::string value;
  if (ReadValue(path, section, key, &value)) return CopyValue(value, out, size);
  // The default loses trailing spaces and tabs only; unlike a stored value it keeps leading blanks
  // and quotes.
  std::string_view d = def ? def : "";
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.remove_suffix(1);
  // The default is returned just like a found value, so the last error is what marks the miss.
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyValue(d, out, size);
}

// The writes the test hook makes fail: a section and an optional key.
struct WriteFault {
  // Guards both names, which are set and tested together.
  std::mutex lock;
  // Without a section no write is made to fail.
  std::optional<std::string> section;
  std::optional<std::string> key;
};

// The object is never destroyed, so a profile write during static destruction still finds a valid
// lock.
WriteFault& Fault() {
  static auto* fault = new WriteFault;  // lives until the process ends
  return *fault;
}

// Needs a non-null section, which the writer checks first. A fault without a key hits every write
// to its section; one with a key lets the deletion of the whole section (null key) pass.
bool WriteFails(LPCSTR section, LPCSTR key) {
  WriteFault& f = Fault();
  std::lock_guard<std::mutex> g(f.lock);
  if (!f.section || !SameText(*f.section, section)) return false;
  return !f.key || (key && SameText(*f.key, key));
}

}  // namespace
}  // namespace orv::win32

using namespace orv::win32;

DWORD OrvGetPrivateProfileStringFrom(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                     LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName,
                                     const void* caller) {
  return GetString(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName, caller);
}

// Parses the unquoted value up to the first character that does not fit: "12abc" gives 12 and
// "abc" gives 0. nDefault is returned only for missing arguments, a missing section or a missing
// key.
UINT OrvGetPrivateProfileIntFrom(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                 LPCSTR lpFileName, const void* caller) {
  if (!lpAppName || !lpKeyName || !lpFileName || !*lpFileName) return UINT(nDefault);
  std::string value;
  if (!ReadValue(ProfilePath(lpFileName, caller), lpAppName, lpKeyName, &value)) return UINT(nDefault);
  const char* p = value.c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  unsigned long long v = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
      v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10));
  } else {
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) v = v * 10 + unsigned(*p - '0');
  }
  // Keeps the low 32 bits, so "4294967297" gives 1. A negative number comes back as its two's
  // complement: "-1" is 0xFFFFFFFF.
  UINT r = UINT(v);
  return negative ? UINT(0u - r) : r;
}

// Reads the whole file, edits its lines and replaces it. A null key deletes the section, a null
// string deletes the key, otherwise the entry is set.
BOOL OrvWritePrivateProfileStringFrom(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                      LPCSTR lpFileName, const void* caller) {
  if (!lpAppName && !lpKeyName && !lpString) return TRUE;  // nothing is cached: nothing to flush
  if (!lpAppName || !lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (WriteFails(lpAppName, lpKeyName)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  const std::string path = ProfilePath(lpFileName, caller);
  std::string text;
  // Only a missing file may start out empty. After any other read failure the rewrite would
  // replace the existing content with little more than the new entry.
  if (!ReadWholeFile(path, &text) && errno != ENOENT) {
    SetLastError(OrvErrorFromErrno(errno));
    return FALSE;
  }
  Ini ini(text);
  size_t begin, end;
  // begin and end are set only when this is true, so each use below depends on it.
  const bool haveSection = ini.Section(lpAppName, &begin, &end);
  bool changed = false;
  if (!lpKeyName) {  // delete the section
    if (haveSection) {
      // begin - 1 takes the header along. The body runs to the next header, so comments and blank
      // lines before that go too.
      ini.lines.erase(ini.lines.begin() + ptrdiff_t(begin - 1), ini.lines.begin() + ptrdiff_t(end));
      changed = true;
    }
  } else if (!lpString) {  // delete the key
    size_t at = haveSection ? ini.FindKey(begin, end, lpKeyName, nullptr) : std::string::npos;
    if (at != std::string::npos) {
      ini.lines.erase(ini.lines.begin() + ptrdiff_t(at));
      changed = true;
    }
  } else {
    std::string entry = std::string(lpKeyName) + "=" + lpString;
    changed = true;
    if (!haveSection) {
      // Sets the new section apart with a blank line, unless the file is empty or already ends in
      // one.
      if (!ini.lines.empty() && !Trim(ini.lines.back()).empty()) ini.lines.emplace_back();
      ini.lines.push_back(std::string("[") + lpAppName + "]");
      ini.lines.push_back(entry);
    } else if (size_t at = ini.FindKey(begin, end, lpKeyName, nullptr); at != std::string::npos) {
      ini.lines[at] = entry;
    } else {
      // With "[A]", "x=1", "", "[B]" the body is 1 to 3; last moves back to 2, so the entry lands
      // under "x=1" and the blank line still precedes "[B]".
      size_t last = end;  // after the section's last non-blank line
      while (last > begin && Trim(ini.lines[last - 1]).empty()) --last;
      ini.lines.insert(ini.lines.begin() + ptrdiff_t(last), entry);
    }
  }
  // Deleting what is not there succeeds without touching the file.
  if (!changed) return TRUE;
  if (int err = WriteFileAtomically(path, ini.Text()); err != 0) {
    // On a write, ENOENT means that a folder on the way is missing rather than the file, so it is
    // reported as ENOTDIR.
    SetErrorFromErrno(err == ENOENT ? ENOTDIR : err, path);
    return FALSE;
  }
  return TRUE;
}

// Each call replaces the previous fault; a null section only clears it.
void OrvFailProfileWrites(LPCSTR section, LPCSTR key) {
  WriteFault& f = Fault();
  std::lock_guard<std::mutex> g(f.lock);
  f.section.reset();
  f.key.reset();
  if (!section) return;
  f.section = section;
  if (key) f.key = key;
}

// The plain entry points, for callers that take their address: the caller
// is their return address.
#undef GetPrivateProfileStringA
#undef GetPrivateProfileIntA
#undef WritePrivateProfileStringA

// Must not be inlined: the return address would then be that of the enclosing function's caller,
// and a bare file name could resolve to the wrong module's folder.
__attribute__((noinline)) DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName,
                                                         LPCSTR lpDefault, LPSTR lpReturnedString,
                                                         DWORD nSize, LPCSTR lpFileName) {
  const void* caller = __builtin_return_address(0);
  return OrvGetPrivateProfileStringFrom(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                        lpFileName, caller);
}

__attribute__((noinline)) UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName,
                                                     INT nDefault, LPCSTR lpFileName) {
  // Taken here and passed down, since inside the callee it would point back into this function.
  const void* caller = __builtin_return_address(0);
  return OrvGetPrivateProfileIntFrom(lpAppName, lpKeyName, nDefault, lpFileName, caller);
}

__attribute__((noinline)) BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName,
                                                          LPCSTR lpString, LPCSTR lpFileName) {
  const void* caller = __builtin_return_address(0);
  return OrvWritePrivateProfileStringFrom(lpAppName, lpKeyName, lpString, lpFileName, caller);
}
