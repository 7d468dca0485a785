#include "libraries/binding.h"

#include <cstring>

#include "base/cpu_class.h"
#include "params/model.h"
#include "params/mpeg_info.h"
#include "win32/win32.h"

namespace encfront {

void LibraryBinder::Forget() {
  module_ = nullptr;
  path_[0] = 0;
  std::memset(slots_, 0, sizeof slots_);
}

int LibraryBinder::Load(const char* path) {
  if (module_ && FreeLibrary(module_)) Forget();
  HMODULE module = path[0] ? LoadLibraryA(path) : nullptr;
  if (!module) {
    path_[0] = 0;
    return -1;
  }
  module_ = module;
  int optional = 0;
  for (int i = 0; i < table_.count; ++i) {
    FARPROC entry = GetProcAddress(module, table_.names[i]);
    if (!entry && i >= table_.firstOptional) entry = table_.defaults[optional];
    if (i >= table_.firstOptional) ++optional;
    if (!entry) {
      if (FreeLibrary(module)) Forget();
      return -1;
    }
    slots_[i] = entry;
  }
  lstrcpynA(path_, path, int(kPathBuffer));
  return 0;
}

int LibraryBinder::Begin(const char* path) {
  if (module_ && std::strcmp(path, path_) == 0) return 0;
  return Load(path);
}

int LibraryBinder::Rebind(const char* path) { return Load(path); }

int LibraryBinder::End() {
  if (!module_) return 0;
  if (!FreeLibrary(module_)) return -1;
  Forget();
  return 0;
}

EncoderBinding& Binding() {
  static EncoderBinding binding;
  return binding;
}

void JoinLibraryPath(char (&path)[kPathBuffer], const char* folder, const char* name) {
  const size_t f = std::strlen(folder), n = std::strlen(name);
  path[0] = 0;
  if (f + n >= kPathBuffer) return;
  std::memcpy(path, folder, f);
  std::memcpy(path + f, name, n + 1);
}

void BuildLibraryPaths(const char* folder, int column) {
  EncoderBinding& b = Binding();
  lstrcpynA(b.folder, folder, int(kPathBuffer));
  for (int kind = 0; kind < LIBRARY_KINDS; ++kind)
    for (DWORD row = 0; row < ROW_COUNT; ++row)
      JoinLibraryPath(b.paths[kind][row], b.folder, kLibraryTables.fileName[kind][row][column]);
}

void ForgetBoundLibraries() {
  EncoderBinding& b = Binding();
  b.audio.ForgetPath();
  b.video.ForgetPath();
  b.system.ForgetPath();
  b.currentRow = ROW_NONE;
}

namespace {

// Binds one kind of the row; when that fails, tries once more with the
// name of the class's fallback column.
int BindWithFallback(LibraryKind kind, DWORD row, DWORD cpuClass) {
  EncoderBinding& b = Binding();
  LibraryBinder& binder = b.Of(kind);
  if (binder.Begin(b.paths[kind][row]) == 0) return 0;
  const int column = FallbackColumn(cpuClass);
  if (column == COLUMN_NONE) return -1;
  char scratch[kPathBuffer];
  JoinLibraryPath(scratch, b.folder, kLibraryTables.fileName[kind][row][column]);
  return binder.Begin(scratch);
}

}  // namespace

int SelectEncoderSetForClass(DWORD row, DWORD cpuClass) {
  EncoderBinding& b = Binding();
  if (row == b.currentRow) return 0;
  const bool system = b.system.Begin(b.paths[LIBRARY_SYSTEM][row]) == 0;
  const bool audio = BindWithFallback(LIBRARY_AUDIO, row, cpuClass) == 0;
  const bool video = BindWithFallback(LIBRARY_VIDEO, row, cpuClass) == 0;
  if (system && audio && video) {
    b.currentRow = row;
    return 0;
  }
  if (system) b.system.End();
  if (audio) b.audio.End();
  if (video) b.video.End();
  b.currentRow = ROW_NONE;
  return -1;
}

int SelectEncoderSet(DWORD row) {
  if (row == Binding().currentRow) return 0;
  return SelectEncoderSetForClass(row, DetectCpuClass());
}

int SelectEncoderSetForParams(const ParamModel& m) {
  const DWORD row = IsMpeg1Compatible(m.sets.video, m.sets.audio, m.sets.system, CurrentEncodeType(m), m.mpegType)
                        ? ROW_MPEG1
                        : ROW_MPEG2;
  return SelectEncoderSet(row) == 0 ? 1 : 0;
}

void EndEncoderLibraries() {
  EncoderBinding& b = Binding();
  b.system.End();
  b.audio.End();
  b.video.End();
}

int BeginStreamjoin(const char* folder) {
  char path[kPathBuffer];
  JoinLibraryPath(path, folder, kLibraryTables.streamjoinFileName);
  return Binding().streamjoin.Rebind(path);
}

void EndStreamjoin() { Binding().streamjoin.End(); }

}  // namespace encfront
