// Modules: LoadLibraryA with entry routines in dependency order,
// FreeLibrary, GetProcAddress by name and by ordinal, module handles and
// file names. An HMODULE is the base address of the loaded object.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file_internal.h"
#include "module_internal.h"
#include "win32/modules.h"
#include "win32/files.h"
#include "win32/paths.h"
#include "win32/registry.h"

namespace orv::win32 {
namespace {

struct LoadedModule {
  void* base = nullptr;
  void* dl = nullptr;  // our dlopen reference
  std::string path;
  int refs = 0;  // LoadLibraryA references plus one per importing module
  bool attached = false;
  std::vector<LoadedModule*> imports;
};

// The loader lock: entry routines may load and free libraries themselves.
std::recursive_mutex& LoaderLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}
std::map<void*, LoadedModule*>& Modules() {
  static auto* m = new std::map<void*, LoadedModule*>;
  return *m;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names of the shared objects a loaded object imports (DT_NEEDED).
std::vector<std::string> ImportedNames(void* dl) {
  std::vector<std::string> names;
  struct link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return names;
  ElfW(Addr) strtab = 0;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
  if (!strtab) return names;
  // The loader relocates the dynamic section in place on this platform;
  // an address below the load bias is still an offset into the file.
  if (strtab < map->l_addr) strtab += map->l_addr;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED) names.emplace_back(reinterpret_cast<const char*>(strtab + d->d_un.d_val));
  return names;
}

// A symbol of the module itself (not of the objects it imports).
void* OwnSymbol(void* dl, void* base, const char* name) {
  void* sym = dlsym(dl, name);
  if (!sym) return nullptr;
  return ModuleBaseOf(sym) == base ? sym : nullptr;
}

ORV_DLLMAIN EntryOf(const LoadedModule& m) {
  return reinterpret_cast<ORV_DLLMAIN>(OwnSymbol(m.dl, m.base, "DllMain"));
}

// Unloads the object behind our reference and, when it is really gone,
// forgets what it registered.
// The object may stay: another reference holds it (a thread it started
// holds one, and drops it from that thread whenever it ends). So it is
// looked up by name under a reference of our own, never through names the
// loader hands out, which such a drop may free at any moment.
void Unload(LoadedModule* m) {
  Modules().erase(m->base);
  dlclose(m->dl);
  void* still = dlopen(m->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  const bool gone = !still || BaseOfHandle(still) != m->base;
  if (still) dlclose(still);
  if (gone) ForgetModule(m->base);
  delete m;
}

// Drops one reference; the last one detaches the module, then its imports
// (the reverse of the attach order), and unloads it.
void Release(LoadedModule* m) {
  if (--m->refs > 0) return;
  if (m->attached) {
    m->attached = false;
    if (ORV_DLLMAIN entry = EntryOf(*m))
      entry(reinterpret_cast<HINSTANCE>(m->base), DLL_PROCESS_DETACH, nullptr);
  }
  std::vector<LoadedModule*> imports;
  imports.swap(m->imports);
  for (auto i = imports.rbegin(); i != imports.rend(); ++i) Release(*i);
  Unload(m);
}

// Loads the object at path (absolute) and its imports from its own folder,
// and runs the entry routines, imports first. Returns the module with one
// more reference, or nullptr with nothing of this load left behind.
LoadedModule* Load(const std::string& path) {
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* base = BaseOfHandle(dl);
  if (!base) {
    dlclose(dl);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto& mods = Modules();
  auto it = mods.find(base);
  if (it != mods.end()) {
    dlclose(dl);  // the module keeps the reference it took first
    ++it->second->refs;
    return it->second;
  }
  auto* m = new LoadedModule;
  m->base = base;
  m->dl = dl;
  m->path = path;
  m->refs = 1;
  mods[base] = m;

  auto fail = [&](DWORD error) -> LoadedModule* {
    std::vector<LoadedModule*> imports;
    imports.swap(m->imports);
    for (auto i = imports.rbegin(); i != imports.rend(); ++i) Release(*i);
    Unload(m);
    SetLastError(error);
    return nullptr;
  };

  const std::string folder(OrvPathFolder(path));
  for (const std::string& name : ImportedNames(dl)) {
    std::string importPath = folder + name;
    if (name.find('/') != std::string::npos || !IsFile(importPath)) continue;  // not one of ours
    LoadedModule* import = Load(importPath);
    if (!import) return fail(GetLastError());
    if (import == m) {  // an import cycle back to this module
      --m->refs;
      continue;
    }
    m->imports.push_back(import);
  }
  if (ORV_DLLMAIN entry = EntryOf(*m)) {
    if (!entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr)) {
      // As on Windows, a refused attach is followed by the detach.
      entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_DETACH, nullptr);
      return fail(ERROR_DLL_INIT_FAILED);
    }
  }
  m->attached = true;
  return m;
}

// The platform layer's own module: it stands for the system's libraries.
void* PlatformBase() {
  static void* base = ModuleBaseOf(reinterpret_cast<const void*>(&OrvRegisterSystemExport));
  return base;
}

bool IsSystemLibrary(std::string_view name) {
  if (OrvPathHasFolder(name)) return false;
  std::string n(name);
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (OrvPathExtension(n).empty()) n += ".dll";
  for (const char* sys : {"kernel32.dll", "user32.dll", "advapi32.dll", "gdi32.dll", "winmm.dll",
                          "comdlg32.dll", "ole32.dll", "oleaut32.dll"})
    if (SameNameIgnoringCase(n, sys)) return true;
  return false;
}

struct SystemExports {
  std::mutex lock;
  std::map<std::string, FARPROC> functions;
};

template <class F>
FARPROC AsProc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

SystemExports& Exports() {
  static SystemExports* table = [] {
    auto* t = new SystemExports;
    auto& f = t->functions;
#define ORV_SYSTEM_EXPORT(name) f[#name] = AsProc(&::name)
    ORV_SYSTEM_EXPORT(CreateFileA);
    ORV_SYSTEM_EXPORT(ReadFile);
    ORV_SYSTEM_EXPORT(WriteFile);
    ORV_SYSTEM_EXPORT(SetFilePointer);
    ORV_SYSTEM_EXPORT(SetFilePointerEx);
    ORV_SYSTEM_EXPORT(GetFileSize);
    ORV_SYSTEM_EXPORT(GetFileSizeEx);
    ORV_SYSTEM_EXPORT(GetFileTime);
    ORV_SYSTEM_EXPORT(FlushFileBuffers);
    ORV_SYSTEM_EXPORT(SetEndOfFile);
    ORV_SYSTEM_EXPORT(DeleteFileA);
    ORV_SYSTEM_EXPORT(MoveFileA);
    ORV_SYSTEM_EXPORT(MoveFileExA);
    ORV_SYSTEM_EXPORT(CopyFileA);
    ORV_SYSTEM_EXPORT(GetFileAttributesA);
    ORV_SYSTEM_EXPORT(SetFileAttributesA);
    ORV_SYSTEM_EXPORT(GetTempFileNameA);
    ORV_SYSTEM_EXPORT(GetTempPathA);
    ORV_SYSTEM_EXPORT(CreateDirectoryA);
    ORV_SYSTEM_EXPORT(RemoveDirectoryA);
    ORV_SYSTEM_EXPORT(FindFirstFileA);
    ORV_SYSTEM_EXPORT(FindNextFileA);
    ORV_SYSTEM_EXPORT(FindClose);
    ORV_SYSTEM_EXPORT(GetDiskFreeSpaceA);
    ORV_SYSTEM_EXPORT(GetDiskFreeSpaceExA);
    ORV_SYSTEM_EXPORT(GetVolumeInformationA);
    ORV_SYSTEM_EXPORT(GetFullPathNameA);
    ORV_SYSTEM_EXPORT(GetCurrentDirectoryA);
    ORV_SYSTEM_EXPORT(SetCurrentDirectoryA);
    ORV_SYSTEM_EXPORT(FreeLibrary);
    ORV_SYSTEM_EXPORT(GetProcAddress);
    ORV_SYSTEM_EXPORT(GetModuleHandleA);
    ORV_SYSTEM_EXPORT(GetModuleFileNameA);
    ORV_SYSTEM_EXPORT(FindResourceA);
    ORV_SYSTEM_EXPORT(LoadResource);
    ORV_SYSTEM_EXPORT(LockResource);
    ORV_SYSTEM_EXPORT(SizeofResource);
    ORV_SYSTEM_EXPORT(FreeResource);
    ORV_SYSTEM_EXPORT(LoadStringA);
    ORV_SYSTEM_EXPORT(RegCreateKeyExA);
    ORV_SYSTEM_EXPORT(RegCreateKeyA);
    ORV_SYSTEM_EXPORT(RegOpenKeyExA);
    ORV_SYSTEM_EXPORT(RegOpenKeyA);
    ORV_SYSTEM_EXPORT(RegQueryValueExA);
    ORV_SYSTEM_EXPORT(RegSetValueExA);
    ORV_SYSTEM_EXPORT(RegDeleteValueA);
    ORV_SYSTEM_EXPORT(RegDeleteKeyA);
    ORV_SYSTEM_EXPORT(RegEnumKeyExA);
    ORV_SYSTEM_EXPORT(RegEnumValueA);
    ORV_SYSTEM_EXPORT(RegFlushKey);
    ORV_SYSTEM_EXPORT(RegCloseKey);
    ORV_SYSTEM_EXPORT(SetErrorMode);
#undef ORV_SYSTEM_EXPORT
    // These find their caller by return address when called through a pointer.
    f["LoadLibraryA"] = AsProc(static_cast<HMODULE (*)(LPCSTR)>(&::LoadLibraryA));
    f["GetPrivateProfileStringA"] = AsProc(&::GetPrivateProfileStringA);
    f["GetPrivateProfileIntA"] = AsProc(&::GetPrivateProfileIntA);
    f["WritePrivateProfileStringA"] = AsProc(&::WritePrivateProfileStringA);
    return t;
  }();
  return *table;
}

FARPROC SystemExport(const std::string& name) {
  SystemExports& t = Exports();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.functions.find(name);
  return it == t.functions.end() ? nullptr : it->second;
}

// The object to load for a name: a name with a folder is used as given; a
// bare one is looked for beside the caller, then beside the executable.
// Without an extension ".dll" is assumed; a trailing dot means none.
std::string Locate(const std::string& name, const void* caller) {
  std::string n = OrvNormalizePath(name);
  std::string_view file = OrvPathFileName(n);
  if (!file.empty() && file.back() == '.') n.pop_back();
  else if (OrvPathExtension(n).empty()) n += ".dll";
  if (OrvPathHasFolder(name)) return IsFile(n) ? Absolute(n) : std::string();
  std::string callerFolder = ModuleFolderOf(caller);
  if (!callerFolder.empty() && IsFile(callerFolder + n)) return callerFolder + n;
  std::string exeFolder(OrvPathFolder(ExecutablePath()));
  if (!exeFolder.empty() && IsFile(exeFolder + n)) return exeFolder + n;
  return {};
}

}  // namespace

void* ModuleBaseOf(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

bool IsModuleBase(HMODULE h) { return h && ModuleBaseOf(h) == static_cast<void*>(h); }

void* BaseOfHandle(void* dl) {
  struct link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return ModuleBaseOf(map->l_ld);
}

void* ExecutableBase() {
  static void* base = [] {
    void* found = nullptr;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
          ElfW(Addr) low = ~ElfW(Addr){0};
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < low)
              low = info->dlpi_phdr[i].p_vaddr;
          ElfW(Addr) page = ElfW(Addr)(sysconf(_SC_PAGESIZE));
          *static_cast<void**>(data) =
              ModuleBaseOf(reinterpret_cast<void*>(info->dlpi_addr + (low & ~(page - 1))));
          return 1;  // the first object is the executable
        },
        &found);
    return found;
  }();
  return base;
}

std::string ModulePath(HMODULE h) {
  if (!h || h == ExecutableBase()) return ExecutablePath();
  {
    std::lock_guard<std::recursive_mutex> g(LoaderLock());
    auto it = Modules().find(h);
    if (it != Modules().end()) return it->second->path;
  }
  Dl_info info;
  if (!IsModuleBase(h) || dladdr(h, &info) == 0 || !info.dli_fname) return {};
  return Absolute(info.dli_fname);
}

std::string ModuleFolderOf(const void* address) {
  void* base = ModuleBaseOf(address);
  std::string path = ModulePath(static_cast<HMODULE>(base));
  return std::string(OrvPathFolder(path));
}

}  // namespace orv::win32

using namespace orv::win32;

HMODULE OrvLoadLibraryFrom(LPCSTR lpLibFileName, const void* caller) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IsSystemLibrary(lpLibFileName)) return static_cast<HMODULE>(PlatformBase());
  std::string path = Locate(lpLibFileName, caller);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(LoaderLock());
  LoadedModule* m = Load(path);
  return m ? reinterpret_cast<HMODULE>(m->base) : nullptr;
}

#undef LoadLibraryA
// The plain entry point, for callers that take its address.
__attribute__((noinline)) HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  return OrvLoadLibraryFrom(lpLibFileName, __builtin_return_address(0));
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> g(LoaderLock());
  if (hLibModule && hLibModule == PlatformBase()) return TRUE;  // the system stays
  auto it = Modules().find(hLibModule);
  if (it == Modules().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Release(it->second);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* base = hModule ? static_cast<void*>(hModule) : ExecutableBase();
  if (!IsModuleBase(static_cast<HMODULE>(base)) || !lpProcName) {
    SetLastError(lpProcName ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name;
  if (IS_INTRESOURCE(lpProcName)) {
    name = OrdinalName(base, WORD(reinterpret_cast<ULONG_PTR>(lpProcName)));
    if (name.empty()) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  } else {
    name = lpProcName;
    if (base == PlatformBase())
      if (FARPROC f = SystemExport(name)) return f;
  }
  void* dl = nullptr;
  bool close = false;
  {
    std::lock_guard<std::recursive_mutex> g(LoaderLock());
    auto it = Modules().find(base);
    if (it != Modules().end()) dl = it->second->dl;
  }
  if (!dl) {
    if (base == ExecutableBase()) {
      dl = dlopen(nullptr, RTLD_LAZY);
    } else {
      Dl_info info;
      if (dladdr(base, &info) && info.dli_fname) dl = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }
    close = dl != nullptr;
  }
  void* sym = dl ? OwnSymbol(dl, base, name.c_str()) : nullptr;
  if (close) dlclose(dl);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return static_cast<HMODULE>(ExecutableBase());
  if (IsSystemLibrary(lpModuleName)) return static_cast<HMODULE>(PlatformBase());
  // As given, or with ".dll" added when the name has no extension.
  std::string wanted = OrvNormalizePath(lpModuleName);
  std::string wantedDll = OrvPathExtension(wanted).empty() ? wanted + ".dll" : wanted;
  const bool byPath = OrvPathHasFolder(lpModuleName);
  if (byPath) {
    wanted = Absolute(wanted);
    wantedDll = Absolute(wantedDll);
  }
  struct Search {
    std::string wanted, wantedDll;
    bool byPath;
    void* found = nullptr;
    bool Matches(const std::string& path) const {
      if (byPath) return path == wanted || path == wantedDll;
      return SameNameIgnoringCase(OrvPathFileName(path), OrvPathFileName(wanted)) ||
             SameNameIgnoringCase(OrvPathFileName(path), OrvPathFileName(wantedDll));
    }
  } search{wanted, wantedDll, byPath};
  if (search.Matches(ExecutablePath())) return static_cast<HMODULE>(ExecutableBase());
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        if (!s->Matches(Absolute(info->dlpi_name))) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            s->found = ModuleBaseOf(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            break;
          }
        return s->found ? 1 : 0;
      },
      &search);
  if (!search.found) SetLastError(ERROR_MOD_NOT_FOUND);
  return static_cast<HMODULE>(search.found);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (hModule && !IsModuleBase(hModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string path = ModulePath(hModule);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= nSize) {
    memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  memcpy(lpFilename, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return DWORD(path.size());
}

HMODULE OrvModuleFromAddress(const void* address) {
  return static_cast<HMODULE>(ModuleBaseOf(address));
}

void OrvRegisterSystemExport(const char* name, FARPROC function) {
  if (!name || !function) return;
  SystemExports& t = Exports();
  std::lock_guard<std::mutex> g(t.lock);
  t.functions[name] = function;
}

namespace {
std::atomic<UINT> g_errorMode{0};
}

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }
