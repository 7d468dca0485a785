// What the query and reader fuzz targets put in front of the platform
// (mdaccess/fuzz/): the set of an input read from memory, and the large
// blocks kept between calls, answer as the platform's calls do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdaccess/fuzz/fuzz_cases.h"
#include "mdaccess/src/segment_reader.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/memory.h"
#include "win32/stat.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An input whose file bytes are cut into three parts (a quarter, half of
// the rest, the rest).
Bytes ThreePartInput(size_t fileBytes, uint8_t seed) {
  Bytes b = {0x02, 0x40, 0x80, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < fileBytes; ++i) b.push_back(uint8_t(i * 7 + seed));
  return b;
}

// The answers of a run of calls on a file opened to read: each read, move
// and size, with the bytes read and the error of a call that failed.
std::string Walk(const char* path) {
  std::string log;
  const auto note = [&](const std::string& what, BOOL ok) {
    log += what + (ok ? " ok" : " failed " + std::to_string(GetLastError())) + "\n";
  };
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "no file " + std::to_string(GetLastError());
  const auto read = [&](DWORD count) {
    Bytes buffer(count);
    DWORD got = 12345;
    note("read " + std::to_string(count), ReadFile(h, buffer.data(), count, &got, nullptr));
    log += "got " + std::to_string(got) + ": " + std::string(buffer.begin(), buffer.begin() + std::min(got, count)) + "\n";
  };
  const auto move = [&](LONGLONG distance, DWORD method) {
    LARGE_INTEGER to{}, at{};
    to.QuadPart = distance;
    note("move " + std::to_string(distance) + " " + std::to_string(method), SetFilePointerEx(h, to, &at, method));
    log += "at " + std::to_string(at.QuadPart) + "\n";
  };
  read(100);
  move(50, FILE_BEGIN);
  read(1 << 16);
  read(10);
  move(-10, FILE_END);
  read(64);
  move(-5, FILE_CURRENT);
  move(-1, FILE_BEGIN);
  SetLastError(0);
  LONG high = 0;
  const DWORD low = SetFilePointer(h, 7, &high, FILE_BEGIN);
  log += "low " + std::to_string(low) + " high " + std::to_string(high) + " error " + std::to_string(GetLastError()) + "\n";
  read(3);
  LARGE_INTEGER size{};
  note("size", GetFileSizeEx(h, &size));
  log += "size " + std::to_string(size.QuadPart) + "\n";
  note("close", CloseHandle(h));
  note("close again", CloseHandle(h));
  return log;
}

// A path outside the set, which the platform serves.
fs::path Outside(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("md_fuzz_support_" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder / name;
}

TEST(FuzzSupport, TheSetInMemoryAnswersAsTheFilesOnDisk) {
  const Bytes input = ThreePartInput(3000, 1);
  mdfuzz::WriteSet(input.data(), input.size());
  const mdfuzz::WrittenSet& set = mdfuzz::LastSetWritten();
  // Read from memory, the parts need not stay on the disk.
  for (const mdfuzz::WrittenPart& part : set.parts) fs::remove(part.path);
  int present = 0;
  for (const mdfuzz::WrittenPart& part : set.parts) {
    // The same bytes at a name the platform serves: every answer agrees.
    const fs::path copy = Outside("copy.mpg");
    fs::remove(copy);
    if (part.present) {
      std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(part.bytes.data()),
                                                  std::streamsize(part.bytes.size()));
      ++present;
    }
    EXPECT_EQ(Walk(part.path.c_str()), Walk(copy.string().c_str())) << part.path;
    struct _stati64 inMemory {}, onDisk {};
    errno = 0;
    const int memoryAnswer = _stati64(part.path.c_str(), &inMemory);
    const int memoryErrno = errno;
    errno = 0;
    EXPECT_EQ(memoryAnswer, _stati64(copy.string().c_str(), &onDisk)) << part.path;
    EXPECT_EQ(memoryErrno, errno) << part.path;
    EXPECT_EQ(inMemory.st_size, onDisk.st_size) << part.path;
    EXPECT_EQ(inMemory.st_mode & 0xF000, onDisk.st_mode & 0xF000) << part.path;
  }
  EXPECT_EQ(present, 3);
  fs::remove_all(Outside("").parent_path());
}

TEST(FuzzSupport, ASetWrittenAnewIsAnotherFile) {
  const Bytes first = ThreePartInput(3000, 1), second = ThreePartInput(3000, 2);
  const std::string path = mdfuzz::WriteSet(first.data(), first.size());
  char before[md::kIdentityChars], after[md::kIdentityChars];
  ASSERT_TRUE(md::MakeFileIdentity(path.c_str(), before));
  mdfuzz::WriteSet(second.data(), second.size());
  ASSERT_TRUE(md::MakeFileIdentity(path.c_str(), after));
  EXPECT_NE(std::string(before), std::string(after));
}

TEST(FuzzSupport, LargeBlocksComeBackZeroedAndAreRefusedWhileKept) {
  constexpr SIZE_T kBytes = SIZE_T{1} << 20;
  const HGLOBAL block = GlobalAlloc(GHND, kBytes);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  std::fill(bytes, bytes + kBytes, uint8_t{0xA5});
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), nullptr);
  // Released, it answers as a freed handle does.
  SetLastError(0);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(block), SIZE_T{0});
  EXPECT_FALSE(GlobalUnlock(block));
  // The next block of its size is the kept one, zeroed.
  const HGLOBAL again = GlobalAlloc(GHND, kBytes);
  EXPECT_EQ(again, block);
  bytes = static_cast<uint8_t*>(GlobalLock(again));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes, bytes + kBytes, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(GlobalSize(again), kBytes);
  GlobalUnlock(again);
  EXPECT_EQ(GlobalFree(again), nullptr);
  // Kept blocks come to 64 MiB at most: the block released past them is
  // the platform's again.
  std::vector<HGLOBAL> blocks;
  for (SIZE_T size = SIZE_T{9} << 20; size < (SIZE_T{9} << 20) + 9; ++size) blocks.push_back(GlobalAlloc(GHND, size));
  for (HGLOBAL b : blocks) EXPECT_EQ(GlobalFree(b), nullptr);
  int refused = 0;
  for (HGLOBAL b : blocks) {
    SetLastError(0);
    refused += GlobalSize(b) == 0 && GetLastError() == DWORD(ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(refused, 9);
  int keptAgain = 0;
  for (SIZE_T size = SIZE_T{9} << 20; size < (SIZE_T{9} << 20) + 9; ++size) {
    const HGLOBAL b = GlobalAlloc(GHND, size);
    keptAgain += std::find(blocks.begin(), blocks.end(), b) != blocks.end();
    GlobalFree(b);
  }
  EXPECT_EQ(keptAgain, 6);  // beside the block of 1 MiB above, six of 9 MiB fit in 64 MiB
  // A small block is the platform's: after its release the platform
  // refuses its handle.
  const HGLOBAL small = GlobalAlloc(GHND, 64);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(GlobalFree(small), nullptr);
  EXPECT_EQ(GlobalLock(small), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
