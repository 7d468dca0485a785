// The two-pass statistics files: creation and pre-sizing, the first pass's
// writers, loading and checking for the second pass, the stored vectors of
// the second pass, closing and deletion.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "motion/motion.h"
#include "twopass/twopass.h"
#include "win32/win32.h"

namespace venc {

// Writes what the first pass measured to disk and gives it back, checked, to the second. The
// statistics and .INF2 files start with a count that is written last, so creation leaves the
// position at offset 4 and records follow in sequence. Motion records have no index:
// LoadStoredVectors reads the next one on each call, so pictures must be loaded in the order
// WriteSegmentVectors stored them. TwoPassState carries storedMotion and the .VEC name between the
// passes. A null handle means closed or not created, which lets the release functions run after a
// partial setup.
const int kArrayOfVecWord[16] = {
    kFrameFwdX,      kFrameFwdY,      kFrameBwdX,      kFrameBwdY,
    kFieldFwdTopX,   kFieldFwdBotX,   kFieldFwdTopY,   kFieldFwdBotY,
    kFieldBwdTopX,   kFieldBwdBotX,   kFieldBwdTopY,   kFieldBwdBotY,
    kFieldFwdTopSel, kFieldFwdBotSel, kFieldBwdTopSel, kFieldBwdBotSel,
};

namespace {

// Words of a record that each family and picture type stores.
constexpr uint32_t kWordsFrameP = 0x0003;
constexpr uint32_t kWordsFrameB = 0x000F;
constexpr uint32_t kWordsFieldP = 0x30F3;  // 0, 1, 4, 5, 6, 7, 12, 13
constexpr uint32_t kWordsFieldB = 0xFFFF;

// The largest complexity one macroblock can have: six groups of 64 words,
// each word at most 510 from its group's mean.
constexpr uint64_t kMaxMacroblockComplexity = 6 * 64 * 510;

// On success the block stays locked until FreeTable, so the table pointer is valid for that whole
// time. A failed allocation leaves the table pointer as it was, which is why callers set it to
// null first.
template <typename T>
bool AllocTable(HGLOBAL& handle, T*& table, SIZE_T bytes) {
  // A moveable block of 0 bytes cannot be locked, so an empty table still gets 1 byte. A file with
  // a count of 0 then reaches CheckSecondPassInput and is refused there, not reported as lack of
  // memory.
  handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
  if (!handle) return false;
  table = static_cast<T*>(GlobalLock(handle));
  if (!table) {
    GlobalFree(handle);
    handle = nullptr;
    return false;
  }
  return true;
}

// Nulls both references, so a second call on the same table does nothing.
template <typename T>
void FreeTable(HGLOBAL& handle, T*& table) {
  if (handle) {
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
  handle = nullptr;
  table = nullptr;
}

void CloseFile(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

// Turns INVALID_HANDLE_VALUE into null, the one "no file" value that the rest of the code tests
// for. An existing file of that name is emptied.
HANDLE Create(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

HANDLE OpenForReading(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// A short write counts as a failure, even when WriteFile itself reports success.
bool WriteAll(HANDLE h, const void* data, DWORD bytes) {
  DWORD written = 0;
  return WriteFile(h, data, bytes, &written, nullptr) && written == bytes;
}

// At the end of a file ReadFile succeeds with fewer bytes, so the count has to be compared as
// well.
bool ReadAll(HANDLE h, void* data, DWORD bytes) {
  DWORD read = 0;
  return ReadFile(h, data, bytes, &read, nullptr) && read == bytes;
}

bool Seek(HANDLE h, LONG offset) {
  return SetFilePointer(h, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// A failed query gives 0, which the count checks in LoadTwoPassFiles refuse because they need at
// least the 4 bytes of the count.
uint64_t FileSize(HANDLE h) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

// After offset 4, `count` entries of `entryBytes` zero bytes, then back to 4.
bool PreSize(HANDLE h, uint32_t count, DWORD entryBytes) {
  static const BYTE kZeros[4096] = {};
  if (!Seek(h, 4)) return false;
  // For 100 frames of 8 bytes this is 800, giving a file of 804 bytes with the count. Reserving
  // the space here makes a full disk show up at creation.
  uint64_t left = uint64_t{count} * entryBytes;
  while (left > 0) {
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, sizeof kZeros));
    if (!WriteAll(h, kZeros, n)) return false;
    left -= n;
  }
  return Seek(h, 4);
}

// The .VEC file fits when the motion data and the extra bytes the caller
// asks for are below the free space of the statistics file's own folder.
bool VectorFileFits(const TwoPassParams& p) {
  const uint64_t needed = uint64_t{p.macroblocks} * 32u * p.frames;
  std::string folder(OrvPathFolder(p.statsName));
  // Without a folder the query goes to the current directory.
  if (folder.empty()) folder.push_back('.');
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceA(folder.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &clusters))
    return false;
  // The cast comes first so that all the products are formed in double; in 32 bits they would wrap
  // on large disks.
  const double freeBytes = static_cast<double>(freeClusters) * sectorsPerCluster * bytesPerSector;
  return static_cast<double>(needed) + p.extraFreeBytes < freeBytes;
}

// Writer and reader both take their mask from here, so they agree on which words of a record carry
// data. Every type other than B gets the P mask.
uint32_t RecordWords(DWORD pictureCodingType, bool fieldFamily) {
  const bool bidirectional = pictureCodingType == kPictureB;
  if (!fieldFamily) return bidirectional ? kWordsFrameB : kWordsFrameP;
  return bidirectional ? kWordsFieldB : kWordsFieldP;
}

// One record of the picture at frame-store entry `entry`: the words of its
// type from its motion arrays, the others 0, written with one write.
bool WriteVectorRecord(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures, DWORD entry,
                       DWORD pictureCodingType) {
  const uint32_t macroblocks = p.macroblocks;
  // The buffer is reused for every picture, so words from the previous one must be cleared. Words
  // outside the mask, and words whose array is null, stay 0.
  std::memset(f.vecBuffer, 0, SIZE_T{macroblocks} * sizeof(VecRecord));
  VecRecord* records = reinterpret_cast<VecRecord*>(f.vecBuffer);
  const uint32_t words = RecordWords(pictureCodingType, p.fieldFamily);
  for (int w = 0; w < 16; ++w) {
    if (!(words & (1u << w))) continue;
    const int32_t* array = pictures.motion[entry][kArrayOfVecWord[w]];
    if (!array) continue;
    for (uint32_t m = 0; m < macroblocks; ++m)
      records[m].word[w] = static_cast<int16_t>(static_cast<uint16_t>(array[m]));
  }
  return WriteAll(f.vec, f.vecBuffer, macroblocks * static_cast<DWORD>(sizeof(VecRecord)));
}

// A vector component inside the range of an f_code (half samples).
bool InRange(int32_t v, DWORD fCode) {
  // Also keeps the shift below defined: an f_code of 0 would wrap to a huge shift count.
  if (fCode < 1 || fCode > 9) return false;
  // An f_code of 1 allows -16 to 15, and 3 allows -64 to 63.
  const int32_t limit = 16 << (fCode - 1);
  return v >= -limit && v < limit;
}

// A 16-sample wide block of `lines` lines starting `start` lines down,
// moved by (x, y) half samples, stays inside a plane of width x height.
bool Inside(int32_t column, int32_t startLine, int32_t lines, int32_t x, int32_t y, int32_t width,
            int32_t height) {
  // The shift rounds down, so x = -1 in column 0 starts at sample -1 and is refused.
  const int32_t left = 16 * column + (x >> 1);
  const int32_t top = startLine + (y >> 1);
  // An odd component needs one more sample for interpolation. In column 10 of a 176 wide plane, x
  // = 0 ends exactly at 176 and fits, while x = 1 needs 177 and does not.
  return left >= 0 && left + 16 + (x & 1) <= width && top >= 0 && top + lines + (y & 1) <= height;
}

// The words of one macroblock that can be coded and predicted.
bool UsableRecord(const VecRecord& r, uint32_t words, int32_t column, int32_t row, DWORD fwd,
                  DWORD bwd, const TwoPassParams& p) {
  const int32_t width = static_cast<int32_t>(p.lumaWidth);
  const int32_t height = static_cast<int32_t>(p.lumaHeight);
  auto frame = [&](int x, int y, DWORD f) {
    return InRange(r.word[x], f) && InRange(r.word[y], f) &&
           Inside(column, 16 * row, 16, r.word[x], r.word[y], width, height);
  };
  // A field has half the lines, so the block is 8 lines high, starts at 8 * row and must stay
  // within height / 2. The selector names one of two fields, so only 0 and 1 pass.
  auto field = [&](int x, int y, int sel, DWORD f) {
    return InRange(r.word[x], f) && InRange(r.word[y], f) && (r.word[sel] == 0 || r.word[sel] == 1) &&
           Inside(column, 8 * row, 8, r.word[x], r.word[y], width, height / 2);
  };
  // Words 0 and 1 are in every mask, so this pair is always checked. One bad pair rejects the
  // whole macroblock.
  bool ok = frame(0, 1, fwd);
  if (words & 0x4) ok = ok && frame(2, 3, bwd);
  // The word order is top X, bottom X, top Y, bottom Y, so the top vector is words 4 and 6 and the
  // bottom one 5 and 7. The backward words 8 to 11 pair up the same way.
  if (words & 0x10) ok = ok && field(4, 6, 12, fwd) && field(5, 7, 13, fwd);
  if (words & 0x100) ok = ok && field(8, 10, 14, bwd) && field(9, 11, 15, bwd);
  return ok;
}

}  // namespace

bool BuildCompanionName(const char* statsName, const char* extension,
                        char (&out)[kCompanionNameBytes]) {
  out[0] = 0;
  if (!statsName || !extension) return false;
  const std::string_view name(statsName);
  const size_t fileStart = OrvPathFileNameOffset(name);
  size_t stem = name.size();
  const size_t dot = name.rfind('.');
  // Only a dot after the first character of the file name starts an extension. In "run.d/clip" the
  // dot belongs to the folder, so the extension is appended to the full name.
  if (dot != std::string_view::npos && dot > fileStart) stem = dot;
  const size_t extLength = std::strlen(extension);
  // The 1 is for the terminator. With 256 bytes, a stem of 250 just takes ".INF2", and a stem of
  // 251 is refused.
  if (stem + extLength + 1 > kCompanionNameBytes) return false;
  std::memcpy(out, statsName, stem);
  std::memcpy(out + stem, extension, extLength + 1);
  return true;
}

DWORD CreateTwoPassFiles(TwoPassState& s, const TwoPassParams& p) {
  TwoPassFiles& f = s.files;
  // Cleared before anything can fail, so that the cleanup in BeginFirstPass deletes only files
  // this call created.
  f.stats = f.inf2 = f.vec = nullptr;
  f.vecBufferHandle = nullptr;
  f.vecBuffer = nullptr;
  f.pictureTableHandle = nullptr;
  f.pictureTable = nullptr;
  s.storedMotion = false;
  const uint32_t frames = p.frames;

  if (p.statsNameCut) return VENC_STATS_FILE;
  f.stats = Create(p.statsName);
  if (!f.stats) return VENC_STATS_FILE;
  // Room for one record per frame, the most there can be, reached when every GOP is a single
  // picture.
  if (!PreSize(f.stats, frames, 8)) return VENC_STATS_FILE;

  if (!BuildCompanionName(p.statsName, ".INF2", f.inf2Name)) return VENC_STATS_FILE;
  f.inf2 = Create(f.inf2Name);
  if (!f.inf2) return VENC_STATS_FILE;
  if (!PreSize(f.inf2, frames, 4)) return VENC_STATS_FILE;

  // Every GOP of the first pass holds at most GOP length + B count pictures.
  f.pictureTableCapacity = p.gopLength + p.bCount + 2;
  // A GOP length of 15 with 2 B pictures gives 19 entries. AppendGopRecord writes picturesInGop
  // entries from this table, so that count must stay within the capacity.
  if (!AllocTable(f.pictureTableHandle, f.pictureTable, SIZE_T{f.pictureTableCapacity} * 4))
    return VENC_NO_MEMORY;

  // Too little space is not an error: the pass goes on without a .VEC file, and storedMotion stays
  // false so the second pass does not look for one.
  if (!VectorFileFits(p)) return VENC_OK;
  if (!AllocTable(f.vecBufferHandle, f.vecBuffer, SIZE_T{p.macroblocks} * sizeof(VecRecord)))
    return VENC_NO_MEMORY;
  if (!BuildCompanionName(p.statsName, ".VEC", f.vecName)) return VENC_STATS_FILE;
  f.vec = Create(f.vecName);
  if (!f.vec) return VENC_STATS_FILE;
  // Set only once both the buffer and the file exist.
  s.storedMotion = true;
  return VENC_OK;
}

int AppendGopRecord(TwoPassFiles& f) {
  const GopStatsRecord record{f.picturesInGop, f.gopComplexity};
  // The two writes are separate statements, so a failure in one file does not skip the other.
  const bool statsWritten = f.stats && WriteAll(f.stats, &record, sizeof record);
  const bool inf2Written =
      f.inf2 && WriteAll(f.inf2, f.pictureTable, f.picturesInGop * static_cast<DWORD>(sizeof(uint32_t)));
  // Reset even after a failed write, so the next GOP does not inherit this one's sums.
  f.picturesInGop = 0;
  f.gopComplexity = 0.0f;
  return statsWritten && inf2Written ? 1 : 0;
}

int WriteSegmentVectors(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures,
                        const TwoPassSegment& segment) {
  if (!segment.types || segment.frames == 0 || !f.vec || !f.vecBuffer) return 0;
  // The anchor is the last entry but goes first, as in coding order: with 4 frames, entry 3 is
  // written, then 1 and 2. Entry 0 gets no record here, and neither does an anchor that is not a P
  // picture.
  const DWORD anchor = segment.frames - 1;
  if (anchor > 0 && segment.types[anchor].type == kPictureP && !WriteVectorRecord(f, p, pictures, anchor, kPictureP))
    return 0;
  for (DWORD position = 1; position < anchor; ++position)
    if (segment.types[position].type == kPictureB && !WriteVectorRecord(f, p, pictures, position, kPictureB)) return 0;
  return 1;
}

// Gives up stored motion while the statistics files carry on. The file is closed before deletion
// because it was opened without sharing.
void DropVectorFile(TwoPassState& s) {
  TwoPassFiles& f = s.files;
  s.storedMotion = false;
  FreeTable(f.vecBufferHandle, f.vecBuffer);
  if (f.vec) {
    CloseFile(f.vec);
    DeleteFileA(f.vecName);
  }
}

DWORD FinishFirstPassStatistics(TwoPassFiles& f) {
  DWORD result = VENC_OK;
  // The last GOP; a pass that analysed nothing has none.
  if (f.picturesInGop > 0) {
    if (!AppendGopRecord(f)) result = VENC_STATS_FILE;
    // Counted even when the write failed; the failure is reported through the result.
    f.gopRecordsWritten += 1;
  }
  // The count goes over the 4 bytes skipped at creation. Both counts are attempted whatever failed
  // before.
  if (!f.stats || !Seek(f.stats, 0) || !WriteAll(f.stats, &f.gopRecordsWritten, 4))
    result = VENC_STATS_FILE;
  if (!f.inf2 || !Seek(f.inf2, 0) || !WriteAll(f.inf2, &f.picturesAnalysed, 4))
    result = VENC_STATS_FILE;
  return result;
}

// Leaves the files on disk, along with their names, and can be called again without harm.
DWORD CloseTwoPassFiles(TwoPassFiles& f) {
  CloseFile(f.stats);
  CloseFile(f.inf2);
  CloseFile(f.vec);
  FreeTable(f.vecBufferHandle, f.vecBuffer);
  FreeTable(f.pictureTableHandle, f.pictureTable);
  FreeTable(f.gopTableHandle, f.gopTable);
  f.pictureTableCapacity = 0;
  f.gopCount = 0;
  f.pictureCount = 0;
  f.storedVectorsLoaded = false;
  return VENC_OK;
}

// An open handle decides whether a file is deleted, so after CloseTwoPassFiles this removes
// nothing from disk.
DWORD DeleteTwoPassFiles(TwoPassFiles& f, const char* statsName) {
  if (f.stats) {
    CloseFile(f.stats);
    DeleteFileA(statsName);
  }
  if (f.inf2) {
    CloseFile(f.inf2);
    DeleteFileA(f.inf2Name);
  }
  if (f.vec) {
    CloseFile(f.vec);
    DeleteFileA(f.vecName);
  }
  return CloseTwoPassFiles(f);
}

DWORD CheckSecondPassInput(const GopStatsRecord* gops, uint32_t gopCount, const uint32_t* pictures,
                           uint32_t pictureCount, uint32_t frames, uint32_t macroblocks) {
  if (gopCount == 0 || pictureCount != frames) return VENC_STATS_FILE;
  // 195840 per macroblock, so 99 macroblocks allow at most 19388160 for a picture.
  const uint64_t maxPicture = kMaxMacroblockComplexity * macroblocks;
  uint64_t total = 0;
  for (uint32_t k = 0; k < gopCount; ++k) {
    const GopStatsRecord& gop = gops[k];
    // Subtracting avoids the overflow that adding could cause: total never exceeds pictureCount.
    // This check also keeps the index total + p below inside the table.
    if (gop.pictures == 0 || gop.pictures > pictureCount - total) return VENC_STATS_FILE;
    // NaN has to be caught here, since the tolerance comparison further down would be false for it
    // and let it through.
    if (!std::isfinite(gop.complexity) || gop.complexity < 0.0f) return VENC_STATS_FILE;
    // Summed in double and compared with a tolerance of 0.1 percent plus 1, so a sum of 50000 may
    // differ by up to 51.
    double sum = 0.0;
    for (uint32_t p = 0; p < gop.pictures; ++p) {
      const uint32_t c = pictures[total + p];
      if (c > maxPicture) return VENC_STATS_FILE;
      sum += c;
    }
    // The file's sum was accumulated in single precision.
    if (std::fabs(static_cast<double>(gop.complexity) - sum) > sum * 1e-3 + 1.0) return VENC_STATS_FILE;
    total += gop.pictures;
  }
  return total == pictureCount ? VENC_OK : VENC_STATS_FILE;
}

// An early return releases nothing: what was opened or allocated stays in the state for
// CloseTwoPassFiles or DeleteTwoPassFiles.
DWORD LoadTwoPassFiles(TwoPassState& s, const TwoPassParams& p) {
  TwoPassFiles& f = s.files;
  f.stats = f.inf2 = f.vec = nullptr;
  f.vecBufferHandle = f.pictureTableHandle = f.gopTableHandle = nullptr;
  f.vecBuffer = nullptr;
  f.pictureTable = nullptr;
  f.gopTable = nullptr;
  f.gopCount = f.pictureCount = 0;
  f.storedVectorsLoaded = false;

  if (p.statsNameCut) return VENC_STATS_FILE;
  f.stats = OpenForReading(p.statsName);
  if (!f.stats) return VENC_STATS_FILE;
  uint32_t count = 0;
  if (!ReadAll(f.stats, &count, 4)) return VENC_STATS_FILE;
  // Checked in 64 bits before the count sizes an allocation; a count of 0x20000000 times 8 would
  // be 0 in 32 bits. A longer file is normal because of the pre-sizing: 7 records use 60 of 804
  // bytes.
  if (uint64_t{count} * sizeof(GopStatsRecord) + 4 > FileSize(f.stats)) return VENC_STATS_FILE;
  if (!AllocTable(f.gopTableHandle, f.gopTable, SIZE_T{count} * sizeof(GopStatsRecord)))
    return VENC_NO_MEMORY;
  if (!ReadAll(f.stats, f.gopTable, count * static_cast<DWORD>(sizeof(GopStatsRecord))))
    return VENC_STATS_FILE;
  f.gopCount = count;

  const uint64_t recordBytes = uint64_t{p.macroblocks} * sizeof(VecRecord);
  if (s.storedMotion) {
    if (!AllocTable(f.vecBufferHandle, f.vecBuffer, static_cast<SIZE_T>(recordBytes)))
      return VENC_NO_MEMORY;
    // The name is the one CreateTwoPassFiles built; it is not derived again here.
    f.vec = OpenForReading(f.vecName);
    if (!f.vec) return VENC_STATS_FILE;
    const uint64_t size = FileSize(f.vec);
    // The zero test protects the division. The file must hold whole records, at most one per
    // frame.
    if (recordBytes == 0 || size % recordBytes != 0 || size / recordBytes > p.frames)
      return VENC_STATS_FILE;
  }

  if (!BuildCompanionName(p.statsName, ".INF2", f.inf2Name)) return VENC_STATS_FILE;
  f.inf2 = OpenForReading(f.inf2Name);
  if (!f.inf2) return VENC_STATS_FILE;
  if (!ReadAll(f.inf2, &count, 4)) return VENC_STATS_FILE;
  if (uint64_t{count} * 4 + 4 > FileSize(f.inf2)) return VENC_STATS_FILE;
  if (!AllocTable(f.pictureTableHandle, f.pictureTable, SIZE_T{count} * 4)) return VENC_NO_MEMORY;
  if (!ReadAll(f.inf2, f.pictureTable, count * 4)) return VENC_STATS_FILE;
  f.pictureCount = count;
  f.pictureTableCapacity = count;

  return CheckSecondPassInput(f.gopTable, f.gopCount, f.pictureTable, f.pictureCount, p.frames,
                              p.macroblocks);
}

void LoadStoredVectors(TwoPassState& s, const TwoPassParams& p, int32_t* const* arrays,
                       DWORD pictureCodingType, DWORD forwardFCode, DWORD backwardFCode) {
  TwoPassFiles& f = s.files;
  // Cleared first, so that after an early return StoredVectorsFor gives null and not the previous
  // picture's vectors.
  f.storedVectorsLoaded = false;
  if (!s.storedMotion || !f.vec || !f.vecBuffer || !arrays) return;
  const uint32_t macroblocks = p.macroblocks;
  const DWORD bytes = macroblocks * static_cast<DWORD>(sizeof(VecRecord));
  DWORD read = 0;
  // A failed read counts as 0 bytes, so the whole record becomes zero vectors.
  if (!ReadFile(f.vec, f.vecBuffer, bytes, &read, nullptr)) read = 0;
  // A record cut short by the end of the file carries zero vectors.
  if (read < bytes) std::memset(f.vecBuffer + read, 0, bytes - read);
  VecRecord* records = reinterpret_cast<VecRecord*>(f.vecBuffer);
  const uint32_t words = RecordWords(pictureCodingType, p.fieldFamily);
  const int32_t columns = static_cast<int32_t>(p.mbColumns);
  for (uint32_t m = 0; m < macroblocks; ++m) {
    VecRecord& r = records[m];
    for (int w = 0; w < 16; ++w)
      if (!(words & (1u << w))) r.word[w] = 0;
    // Macroblocks are stored row by row: with 11 columns, number 25 is column 3 of row 2.
    const int32_t column = static_cast<int32_t>(m) % columns;
    const int32_t row = static_cast<int32_t>(m) / columns;
    // Vectors from the file are used only if they fit this picture's f_codes and size; otherwise
    // the macroblock falls back to zero vectors.
    if (!UsableRecord(r, words, column, row, forwardFCode, backwardFCode, p)) r = VecRecord{};
    for (int w = 0; w < 16; ++w) {
      if (!(words & (1u << w))) continue;
      int32_t* array = arrays[kArrayOfVecWord[w]];
      if (array) array[m] = r.word[w];
    }
  }
  f.storedVectorsLoaded = true;
}

// The pointer leads into the shared buffer, so the next LoadStoredVectors overwrites what it shows
// and CloseTwoPassFiles frees it.
const VecRecord* StoredVectorsFor(const TwoPassState& s, const TwoPassParams& p, uint32_t mbIndex) {
  const TwoPassFiles& f = s.files;
  if (!f.storedVectorsLoaded || !f.vecBuffer || mbIndex >= p.macroblocks) return nullptr;
  return reinterpret_cast<const VecRecord*>(f.vecBuffer) + mbIndex;
}

// ---------------------------------------------------------------------
// Begin and End of the passes.

DWORD BeginFirstPass(TwoPassState& s, const TwoPassParams& p, RateControlState& rc) {
  rc.firstPassIndex = 0;
  const DWORD r = CreateTwoPassFiles(s, p);
  InitFirstPassAnalysis(s.files);
  if (r != VENC_OK) {
    // Begin fails: nothing will end this pass, so what was created goes.
    DeleteTwoPassFiles(s.files, p.statsName);
    s.storedMotion = false;
  }
  return r;
}

DWORD EndFirstPass(TwoPassState& s) {
  // The counts need open files, so they are written before closing. Closing follows even if that
  // fails, and the files stay for the second pass.
  const DWORD r = FinishFirstPassStatistics(s.files);
  CloseTwoPassFiles(s.files);
  return r;
}

void EndSecondPass(TwoPassState& s, const TwoPassParams& p, RateControlState& rc) {
  FreePictureAllocation(s.allocation, rc);
  // The rate control gives up its pointer and count before DeleteTwoPassFiles frees the tables.
  rc.firstPassComplexities = nullptr;
  rc.firstPassComplexityCount = 0;
  DeleteTwoPassFiles(s.files, p.statsName);
}

}  // namespace venc
