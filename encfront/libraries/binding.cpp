/*
 * Loads the encoder libraries by path, resolves their entry points into slots and switches between
 * MPEG rows. BuildLibraryPaths has to run before a row is selected, because selection reads the
 * prepared paths and the stored folder from the one EncoderBinding that Binding returns. A
 * selection passes the row shortcut, then the binders' Begin and, for audio and video, one retry
 * from a fallback column. A row becomes current only once its three libraries are bound.
 */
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
  // The previous library is released before the new one is tried, so a failed switch does not
  // bring it back.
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
    // The optional counter advances even when the library exports the name, which keeps the
    // defaults aligned with the slots. If only QzVideoPreEncode (slot 18, first optional 15) is
    // missing, it takes default 3.
    if (!entry && i >= table_.firstOptional) entry = table_.defaults[optional];
    if (i >= table_.firstOptional) ++optional;
    if (!entry) {
      if (FreeLibrary(module)) Forget();
      return -1;
    }
    slots_[i] = entry;
  }
  // Recorded only after every slot is filled, since Begin takes a matching path as proof of a
  // complete binding.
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
  // The terminator needs the last byte: 243 + 12 characters just fit, while 244 + 12 leave the
  // path empty, which Load answers with -1 without calling LoadLibraryA.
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
  for (int t = 0; t < kLibraryTables.formatVideoCount; ++t)
    for (DWORD row = 0; row < ROW_COUNT; ++row)
      JoinLibraryPath(b.formatVideoPaths[t][row], b.folder, (*kLibraryTables.formatVideo[t].fileName)[row][column]);
}

void ForgetBoundLibraries() {
  EncoderBinding& b = Binding();
  b.audio.ForgetPath();
  b.video.ForgetPath();
  b.system.ForgetPath();
  // Clearing the paths is not enough: with the shortcut on, a matching row would return before
  // Begin could compare them.
  b.currentRow = ROW_NONE;
}

namespace {

// Binds a library from the prepared path; when that fails, tries once more
// with the table's name at the class's fallback column.
int BindWithFallback(LibraryBinder& binder, const char* path, const LibraryNames& names, DWORD row,
                     DWORD cpuClass) {
  if (binder.Begin(path) == 0) return 0;
  const int column = FallbackColumn(cpuClass);
  if (column == COLUMN_NONE) return -1;
  char scratch[kPathBuffer];
  JoinLibraryPath(scratch, Binding().folder, names[row][column]);
  // On success the binder holds the fallback's path, so a later Begin with the prepared path does
  // not match and tries that file again.
  return binder.Begin(scratch);
}

}  // namespace

int VideoTableOf(DWORD fourcc) {
  for (int t = 0; t < kLibraryTables.formatVideoCount; ++t)
    for (const DWORD* f = kLibraryTables.formatVideo[t].fourcc; *f; ++f)
      if (*f == fourcc) return t;
  return -1;
}

int SelectVideoLibrary(DWORD row, DWORD cpuClass) {
  EncoderBinding& b = Binding();
  const int table = VideoTableOf(b.inputFourcc);
  if (table < 0)
    return BindWithFallback(b.video, b.paths[LIBRARY_VIDEO][row], kLibraryTables.fileName[LIBRARY_VIDEO], row,
                            cpuClass);
  return BindWithFallback(b.video, b.formatVideoPaths[table][row], *kLibraryTables.formatVideo[table].fileName,
                          row, cpuClass);
}

int SelectEncoderSetForClass(DWORD row, DWORD cpuClass) {
  EncoderBinding& b = Binding();
  if (kLibraryTables.currentRowShortcut && row == b.currentRow) return 0;
  const bool system = b.system.Begin(b.paths[LIBRARY_SYSTEM][row]) == 0;
  const bool audio = BindWithFallback(b.audio, b.paths[LIBRARY_AUDIO][row], kLibraryTables.fileName[LIBRARY_AUDIO],
                                      row, cpuClass) == 0;
  const bool video = SelectVideoLibrary(row, cpuClass) == 0;
  if (system && audio && video) {
    b.currentRow = row;
    return 0;
  }
  if (system) b.system.End();
  if (audio) b.audio.End();
  if (video) b.video.End();
  // The former row's libraries were replaced or released on the way here, so the shortcut must not
  // report that row as bound.
  if (kLibraryTables.currentRowShortcut) b.currentRow = ROW_NONE;
  return -1;
}

int SelectEncoderSet(DWORD row) {
  // Tested before the call so that an unchanged row skips DetectCpuClass.
  if (kLibraryTables.currentRowShortcut && row == Binding().currentRow) return 0;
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
