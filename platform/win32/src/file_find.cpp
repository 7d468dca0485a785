// Searches of a folder with the wildcards '*' and '?'.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "file_internal.h"
#include "object.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/paths.h"

namespace orv::win32 {
namespace {

// '*' matches any run, '?' one character; letters match either case, as
// names do on Windows. "*.*" matches every name, with a dot or without.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") pattern = "*";
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

class FindObject : public KernelObject {
 public:
  FindObject() : KernelObject(ObjectKind::FindFile) {}
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

void Fill(const std::string& folder, const char* name, WIN32_FIND_DATAA* d) {
  memset(d, 0, sizeof *d);
  std::string full = folder + name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) memset(&st, 0, sizeof st);
  d->dwFileAttributes = 0;
  if (S_ISDIR(st.st_mode)) d->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) d->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  std::string_view nv(name);
  if (nv.size() > 1 && nv[0] == '.' && nv != "..") d->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if (d->dwFileAttributes == 0) d->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  auto ft = [](const struct timespec& ts, FILETIME* f) {
    uint64_t v = uint64_t(int64_t(ts.tv_sec) + 11644473600LL) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
    f->dwLowDateTime = DWORD(v);
    f->dwHighDateTime = DWORD(v >> 32);
  };
  ft(st.st_ctim, &d->ftCreationTime);
  ft(st.st_atim, &d->ftLastAccessTime);
  ft(st.st_mtim, &d->ftLastWriteTime);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  d->nFileSizeHigh = DWORD(size >> 32);
  d->nFileSizeLow = DWORD(size);
  strncpy(d->cFileName, name, MAX_PATH - 1);
}

}  // namespace
}  // namespace orv::win32

using namespace orv::win32;

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  std::string path;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!FilePath(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  std::string folder(OrvPathFolder(path));
  std::string pattern(OrvPathFileName(path));
  if (pattern.empty()) {  // "dir\" names nothing to find
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Ref<FindObject> find(new FindObject);
  find->AddRef();
  while (struct dirent* e = readdir(dir)) {
    if (!Matches(pattern, e->d_name)) continue;
    WIN32_FIND_DATAA d;
    Fill(folder, e->d_name, &d);
    find->entries.push_back(d);
  }
  closedir(dir);
  // In name order, letters without regard to case, as NTFS lists a folder
  // (the order of readdir is arbitrary).
  std::sort(find->entries.begin(), find->entries.end(), [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    for (size_t i = 0;; ++i) {
      int x = std::tolower(static_cast<unsigned char>(a.cFileName[i]));
      int y = std::tolower(static_cast<unsigned char>(b.cFileName[i]));
      if (x != y || x == 0) return x != y ? x < y : strcmp(a.cFileName, b.cFileName) < 0;
    }
  });
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = find->entries[0];
  find->next = 1;
  return NewHandle(find.get());
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  Ref<FindObject> find = LookupAs<FindObject>(hFindFile, ObjectKind::FindFile);
  if (!find || !lpFindFileData) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  if (!LookupAs<FindObject>(hFindFile, ObjectKind::FindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hFindFile);
}
