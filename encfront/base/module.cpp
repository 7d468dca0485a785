/*
 * Keeps what the loaded library knows about itself in one static state: its handle, path, folder,
 * upper-cased name and help path. Attaching reads the path first, since the folder and the name
 * are cut from it, and counts the process in before the stream-join library is bound from the
 * derived folder. Detaching unbinds that library and then counts the process out.
 */
#include "base/module.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "base/instance.h"
#include "common/attach_counter.h"
#include "libraries/binding.h"
#include "win32/win32.h"

namespace encfront {
namespace {

constexpr const char* kAttachCounterName = "MThread";
constexpr const char* kHelpFileName = "EncFront.HLP";

orv::AttachCounter g_counter;

}  // namespace

ModuleState& Module() {
  static ModuleState state;
  return state;
}

bool ReadModulePath(HINSTANCE module) {
  ModuleState& m = Module();
  m.module = module;
  const DWORD n = GetModuleFileNameA(module, m.path, kPathBuffer);
  // GetModuleFileNameA returns the buffer size when it had to cut the path, so n == kPathBuffer
  // fails just as 0 does.
  if (n == 0 || n >= kPathBuffer) {
    m.path[0] = 0;
    return false;
  }
  return true;
}

void DeriveModulePaths() {
  ModuleState& m = Module();
  const std::string_view path(m.path);
  const std::string_view folder = OrvPathFolder(path);
  std::memcpy(m.folder, folder.data(), folder.size());
  m.folder[folder.size()] = 0;
  JoinLibraryPath(m.helpPath, m.folder, kHelpFileName);
  const std::string_view name = OrvPathFileName(path);
  for (size_t i = 0; i < name.size(); ++i)
    m.upperName[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
  m.upperName[name.size()] = 0;
}

bool AttachCounterIncrement() { return g_counter.Attach(kAttachCounterName); }

void AttachCounterDecrement() { g_counter.Detach(); }

bool AttachModule(HINSTANCE module) {
  Instances().Clear();
  if (!ReadModulePath(module)) return false;
  if (!AttachCounterIncrement()) return false;
  DeriveModulePaths();
  BeginStreamjoin(Module().folder);  // a missing stream-join library is no failure
  return true;
}

void DetachModule() {
  EndStreamjoin();
  AttachCounterDecrement();
}

}  // namespace encfront
