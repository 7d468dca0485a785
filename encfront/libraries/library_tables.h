// The libraries the front end binds: their file names by MPEG row and
// processor column, and the entry points bound from each, in slot order.
// All of it lives in one table (library_tables.cpp), so that another build
// of the front end can bind other files and names with the same code.
#pragma once

#include "base/cpu_class.h"
#include "win32/types.h"

namespace encfront {

enum LibraryKind : int { LIBRARY_AUDIO = 0, LIBRARY_VIDEO = 1, LIBRARY_SYSTEM = 2, LIBRARY_KINDS = 3 };

// MPEG rows of the tables.
enum : DWORD { ROW_MPEG1 = 0, ROW_MPEG2 = 1, ROW_COUNT = 2, ROW_NONE = 0xFFFFFFFFu };

// Entry-point slots, in the order of the name tables.
enum AudioSlot : int {
  AUDIO_OPEN, AUDIO_CLOSE, AUDIO_GET_DEFAULT_PARAM, AUDIO_SET_PARAM, AUDIO_GET_PARAM,
  AUDIO_QUERY, AUDIO_BEGIN, AUDIO_ENCODE, AUDIO_STATUS, AUDIO_FLUSH, AUDIO_END,
  AUDIO_GET_HEADER_INFO, AUDIO_PRE_ENCODE, AUDIO_SLOTS
};
enum VideoSlot : int {
  VIDEO_OPEN, VIDEO_CLOSE, VIDEO_GET_DEFAULT_PARAM, VIDEO_SET_PARAM, VIDEO_GET_PARAM,
  VIDEO_QUERY, VIDEO_SET_QTABLE, VIDEO_GET_QTABLE, VIDEO_BEGIN, VIDEO_ENCODE, VIDEO_STATUS,
  VIDEO_FLUSH, VIDEO_END, VIDEO_GET_HEADER_INFO, VIDEO_GET_DEFAULT_BIT_RATE,
  VIDEO_GET_MAX_BIT_RATE, VIDEO_SUSPEND, VIDEO_RESUME, VIDEO_PRE_ENCODE, VIDEO_SKIP_FRAME,
  VIDEO_SLOTS
};
enum SystemSlot : int {
  SYSTEM_OPEN, SYSTEM_CLOSE, SYSTEM_QUERY, SYSTEM_STATUS, SYSTEM_SET_PARAM, SYSTEM_GET_PARAM,
  SYSTEM_BEGIN, SYSTEM_ENCODE, SYSTEM_FLUSH, SYSTEM_END, SYSTEM_STREAM_OPEN,
  SYSTEM_STREAM_CLOSE, SYSTEM_STREAM_SET_FORMAT, SYSTEM_STREAM_GET_FORMAT,
  SYSTEM_GET_FILE_INFO, SYSTEM_SLOTS
};
enum StreamjoinSlot : int { STREAMJOIN_QUERY_FILE_INFO, STREAMJOIN_DEMUX, STREAMJOIN_SLOTS };

constexpr int kMostSlots = VIDEO_SLOTS;

// The names of one library kind in slot order. The names from firstOptional
// on may be missing: their slots get the default routines, in order.
struct EntryTable {
  const char* const* names;
  int count;
  int firstOptional;
  const FARPROC* defaults;
};

// The file names of one kind by MPEG row and processor column.
using LibraryNames = const char* [ROW_COUNT][COLUMN_COUNT];

// A video table chosen by the pixel format of the input: the formats it
// serves (FOURCCs compared as 32-bit values, 0 ends the list).
constexpr int kMostFormatsPerTable = 2;
struct FormatVideoTable {
  DWORD fourcc[kMostFormatsPerTable + 1];
  const LibraryNames* fileName;
};
constexpr int kMostFormatVideoTables = 2;
// Video tables: the plain one (fileName[LIBRARY_VIDEO]) and the format ones.
constexpr int kVideoTables = 1 + kMostFormatVideoTables;

struct EncoderLibraryTables {
  LibraryNames fileName[LIBRARY_KINDS];
  EntryTable entries[LIBRARY_KINDS];
  const char* streamjoinFileName;
  EntryTable streamjoinEntries;
  // The input formats that have video tables of their own; any other
  // format binds the plain video table.
  FormatVideoTable formatVideo[kMostFormatVideoTables];
  int formatVideoCount;
  // Whether binding the current row again returns at once; without the
  // shortcut each library of the row is bound again (which loads nothing
  // when its path is loaded) and a failed binding leaves the current row.
  bool currentRowShortcut;
};

extern const EncoderLibraryTables kLibraryTables;

}  // namespace encfront
