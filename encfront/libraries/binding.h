// Run-time binding of the encoder libraries: the video, audio and system
// multiplexer library of one MPEG row, loaded by file name from the front
// end's own folder and bound by entry-point name into slots, and the
// stream-join library bound at load.
#pragma once

#include "libraries/library_tables.h"
#include "params/model.h"
#include "win32/types.h"

namespace encfront {

// How long the front end waits for a bound library to answer a job
// (its done event, a worker's end), ms.
constexpr DWORD kLibraryHandshake = 180000;

// Path buffers hold 255 characters and the terminating zero.
constexpr size_t kPathBuffer = 256;

// One bound library: its module, the path it was loaded from and the
// entry-point slots of its name table.
class LibraryBinder {
 public:
  explicit LibraryBinder(const EntryTable& table) : table_(table) {}

  // Binds the library at path: 0, or -1 when it cannot be loaded or lacks
  // a name that is not optional. A library already bound from the same
  // path (compared case-sensitively) is kept.
  int Begin(const char* path);
  // As Begin, without keeping a library of the same path.
  int Rebind(const char* path);
  // Releases the library: 0, or -1 when the release fails (state kept).
  int End();
  // Forgets the path, so that the next Begin loads afresh.
  void ForgetPath() { path_[0] = 0; }

  bool Bound() const { return module_ != nullptr; }
  HMODULE Module() const { return module_; }
  const char* Path() const { return path_; }
  // The entry point of a slot; null while no library is bound.
  template <class Fn>
  Fn Entry(int slot) const {
    return module_ ? reinterpret_cast<Fn>(reinterpret_cast<void*>(slots_[slot])) : nullptr;
  }

 private:
  void Forget();
  int Load(const char* path);

  const EntryTable& table_;
  HMODULE module_ = nullptr;
  char path_[kPathBuffer] = {};
  FARPROC slots_[kMostSlots] = {};
};

struct EncoderBinding {
  LibraryBinder audio{kLibraryTables.entries[LIBRARY_AUDIO]};
  LibraryBinder video{kLibraryTables.entries[LIBRARY_VIDEO]};
  LibraryBinder system{kLibraryTables.entries[LIBRARY_SYSTEM]};
  LibraryBinder streamjoin{kLibraryTables.streamjoinEntries};
  DWORD currentRow = ROW_NONE;
  // The front end's folder with its trailing separator.
  char folder[kPathBuffer] = {};
  // The path of each kind and row in the processor's column (for video,
  // of the plain table).
  char paths[LIBRARY_KINDS][ROW_COUNT][kPathBuffer] = {};
  // The same for the video tables of input formats.
  char formatVideoPaths[kMostFormatVideoTables][ROW_COUNT][kPathBuffer] = {};
  // The pixel format of the video input (biCompression), which chooses the
  // video table; "YUY2" from every open.
  DWORD inputFourcc = kOpenFourcc;

  static constexpr DWORD kOpenFourcc = MAKEFOURCC('Y', 'U', 'Y', '2');

  LibraryBinder& Of(LibraryKind kind) {
    return kind == LIBRARY_AUDIO ? audio : kind == LIBRARY_VIDEO ? video : system;
  }
};

EncoderBinding& Binding();

// folder + name into a path buffer; an empty path when it does not fit.
void JoinLibraryPath(char (&path)[kPathBuffer], const char* folder, const char* name);
// Keeps the folder and builds the paths of both rows in a column.
void BuildLibraryPaths(const char* folder, int column);
// Forgets the bound paths and the current row: the next binding loads
// every library afresh.
void ForgetBoundLibraries();

// The video table of an input format: the index of its format table, or
// -1 for the plain table.
int VideoTableOf(DWORD fourcc);
// Binds the video library of a row for the input format, or once more from
// the class's fallback column: 0, or -1.
int SelectVideoLibrary(DWORD row, DWORD cpuClass);

// Binds the three libraries of a row: 0, or -1 with the ones that bound
// released. The processor class decides the one fallback column.
int SelectEncoderSet(DWORD row);
int SelectEncoderSetForClass(DWORD row, DWORD cpuClass);
// Binds the row the current parameters can be coded with: 1, or 0 when it
// cannot be bound.
int SelectEncoderSetForParams(const ParamModel& model);
// Releases the system, audio and video libraries.
void EndEncoderLibraries();

// The stream-join library in the given folder; a missing one is no error.
int BeginStreamjoin(const char* folder);
void EndStreamjoin();

}  // namespace encfront
