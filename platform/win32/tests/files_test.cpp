/*
 * Runs Windows-style file calls over a POSIX file system and checks results, last errors and what
 * is left on disk. The stream and stat helpers prepare files and inspect them from outside, so the
 * calls under test are not the only witness of their own effects. The fixture supplies a temporary
 * folder, and P turns a short name into a path inside it. The last error is state shared by the
 * calls, so it is checked before another call can replace it. Child processes are waited for,
 * reader threads are joined, and a changed environment or current folder is put back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "win32/win32.h"

namespace {

// Replaces the whole contents. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the bytes are there for the next call. A failed open goes unnoticed here.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
// A missing file gives "" just as an empty one does, so a test that must tell them apart needs
// Exists as well.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Joins stem and number, so "d" and 3 give "d3". Anything past 31 characters is cut off.
std::string Numbered(const char* stem, int n) {
  char name[32];
  snprintf(name, sizeof name, "%s%d", stem, n);
  return name;
}
// stat follows links, so a link whose target is gone counts as missing.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Googletest builds a new fixture object for each test, so tests can reuse short names such as "f"
// or "src" without meeting each other's files.
class Files : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string P(const std::string& name) const { return dir / name; }
};

// One open with a given disposition. A null `after` means that no file may exist at the end, while
// "" asks for an empty one.
struct DispositionCase {
  DWORD disposition;
  bool exists;
  bool succeeds;
  DWORD error;       // last error after the call
  const char* after;  // contents afterwards (the file held "old")
};

TEST_F(Files, DispositionsCreateOpenAndTruncate) {
  const DispositionCase cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  // A new name for each row (d0, d1, ...) keeps a file left by one row from changing the "exists"
  // state of the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    std::string path = P(Numbered("d", n++));
    if (c.exists) WriteText(path, "old");
    // A value that no row expects. Rows with ERROR_SUCCESS therefore also check that a successful
    // open resets the last error instead of leaving the old one.
    SetLastError(12345);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // By now the handle is closed, so this looks at what the open left on disk: {OPEN_ALWAYS,
    // true} must still hold "old", {CREATE_ALWAYS, true} must be empty.
    if (c.after) {
      EXPECT_EQ(ReadText(path), c.after);
    } else {
      EXPECT_FALSE(Exists(path));
    }
  }
}

// The last error separates a missing parent folder, a folder opened as if it were a file, an empty
// name and a null name.
TEST_F(Files, OpenErrorsTellWhatIsMissing) {
  SetLastError(0);
  EXPECT_EQ(CreateFileA(P("no/such/dir/f").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFileA(dir.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileA("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Truncating needs write access, and this open asks only to read. "x" was never made, so the
  // error also shows that the arguments are checked before the file is looked up.
  EXPECT_EQ(CreateFileA(P("x").c_str(), GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, ReadWriteThroughWindowsStylePath) {
  // Backslashes and a drive letter reach the same file.
  std::string win = "C:" + dir.path() + "\\data.bin";
  // Turns the slashes of the folder part round too, so no forward slash is left in the path that
  // is opened. The check at the end reads the file by its ordinary name.
  for (char& c : win) if (c == '/') c = '\\';
  HANDLE h = CreateFileA(win.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  // The write left the position at 10. Seeking to 2 and reading 3 bytes gives "234" and moves the
  // position on to 5.
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 3, &done, nullptr));
  EXPECT_EQ(std::string(buf, done), "234");
  // Counted from the end of ten bytes, -2 gives position 8, so two bytes remain for a read that
  // asks for 16.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
  ASSERT_TRUE(ReadFile(h, buf, 16, &done, nullptr));  // a short read at the end succeeds
  EXPECT_EQ(std::string(buf, done), "89");
  // An ordinary read at the end of the file succeeds with zero bytes. A read with an OVERLAPPED
  // offset beyond the end fails instead, as checked below.
  ASSERT_TRUE(ReadFile(h, buf, 16, &done, nullptr));
  EXPECT_EQ(done, 0u);
  // From the end at 10, three back is 7. The remaining checks depend on this position.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), 7u);
  // Positional read leaves the file position alone.
  OVERLAPPED ov{};
  ov.Offset = 1;
  ASSERT_TRUE(ReadFile(h, buf, 2, &done, &ov));
  EXPECT_EQ(std::string(buf, done), "12");
  // Offset 50 lies beyond the ten bytes of the file.
  ov.Offset = 50;
  EXPECT_FALSE(ReadFile(h, buf, 2, &done, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));
  // A move by zero only asks for the position. It is still 7 after one positional read that worked
  // and one that failed.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7u);
  // Cuts the file at the current position, so ten bytes become seven and "0123456" remains.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 7u);
  EXPECT_TRUE(FlushFileBuffers(h));
  FILETIME created{}, written{};
  EXPECT_TRUE(GetFileTime(h, &created, nullptr, &written));
  // FILETIME counts steps of 100 ns from 1601, so one unit of the high word is about 429 seconds
  // and the high word alone is enough for a rough date.
  EXPECT_GT(written.dwHighDateTime, 0x01D00000u);  // after 2015
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadText(P("data.bin")), "0123456");
}

// A position past 32 bits travels as two halves in the older calls and as one LARGE_INTEGER in the
// Ex calls. Both forms must agree on the same file.
TEST_F(Files, SixtyFourBitPositionsAndSizes) {
  HANDLE h = CreateFileA(P("big").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const LONGLONG at = (LONGLONG{5} << 30) + 3;  // past 4 GiB, sparse
  // 5 GiB + 3 is 0x1_40000003: the high half is 1 and the low half 0x40000003.
  LONG high = LONG(at >> 32);
  EXPECT_EQ(SetFilePointer(h, LONG(DWORD(at)), &high, FILE_BEGIN), DWORD(at));
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so when a high word is
  // passed the last error is what tells success from failure.
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  // The high word goes in as part of the distance and comes back as part of the new position.
  EXPECT_EQ(high, 1);
  DWORD done;
  // One byte written at `at` makes the size at + 1. The gap before it need not take up disk space.
  ASSERT_TRUE(WriteFile(h, "x", 1, &done, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), DWORD(at + 1));
  EXPECT_EQ(sizeHigh, 1u);
  LARGE_INTEGER size{}, pos{}, move{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, at + 1);
  // One back from the end, at + 1, is `at` again.
  move.QuadPart = -1;
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, at);
  // Without the high word a position past 32 bits is refused and the
  // position stays.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Moving by zero from the current position reads it back, which shows that the refused call did
  // not move it.
  move.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, at);
  // Before the start.
  move.QuadPart = -(at + 1);
  // The position is `at`, so going back at + 1 would end at -1.
  EXPECT_FALSE(SetFilePointerEx(h, move, &pos, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  // 7 is none of FILE_BEGIN, FILE_CURRENT and FILE_END (0, 1 and 2).
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  CloseHandle(h);
}

TEST_F(Files, AccessIsEnforcedPerHandle) {
  WriteText(P("f"), "abc");
  // The share mode lets other opens write, but this handle asked for GENERIC_READ only. What the
  // handle may do follows from its access, not from what it shares.
  HANDLE r = CreateFileA(P("f").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // Starts at a value the call cannot have produced, so the zero below shows that a refused write
  // sets the count.
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(r, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(done, 0u);
  // Changing the length counts as writing, so a read-only handle is refused here too.
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  char buf[4];
  EXPECT_FALSE(ReadFile(r, buf, 1, &done, nullptr));  // closed
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // Closing the same handle a second time is reported as a failure.
  EXPECT_FALSE(CloseHandle(r));
}

// Two opens of one file, the second made while the first is still held. `second` tells whether it
// succeeds: the access of each open must be allowed by the share mode of the other.
struct ShareCase {
  DWORD access1, share1, access2, share2;
  bool second;
};

// The check runs in both directions. With {R, SRW, R, 0} the first open would let the second in,
// but the second shares nothing while the first is reading, so it is refused.
TEST_F(Files, SharingModesConflictLikeWindows) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
  const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const ShareCase cases[] = {
      {R, SR, R, SR, true},      // readers sharing reads
      {R, 0, R, SRW, false},     // an exclusive reader
      {R, SRW, R, 0, false},     // the second wants exclusivity but the first reads
      {W, SR, R, SRW, true},     // a writer that lets readers in
      {W, SR, W, SRW, false},    // ... but not a second writer
      {R, SR, W, SRW, false},    // a reader that denies writers
      {RW, SRW, RW, SRW, true},  // full sharing
      {W, SW, W, SW, true},      // two writers denying readers only
      {W, SW, R, SRW, false},
      {0, 0, R, SRW, false},     // no access, but denies everything
      {R, SRW, 0, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    std::string path = P(Numbered("s", n++));
    WriteText(path, "data");
    HANDLE a = CreateFileA(path.c_str(), c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Clears the last error so that the violation checked below can only come from the second
    // open.
    SetLastError(0);
    HANDLE b = CreateFileA(path.c_str(), c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second);
    if (!c.second) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
    if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
    CloseHandle(a);
    // Closing the first open lifts its lock.
    b = CreateFileA(path.c_str(), c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    // The same access and share mode now succeed, so a refusal above was due to the first open and
    // not to the arguments.
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    CloseHandle(b);
  }
}

// The parent holds a writing open that shares reading only, and a forked child tries to get past
// it. Afterwards the parent tries to delete and rename the file itself.
TEST_F(Files, SharingHoldsAcrossProcessesAndAgainstDeletion) {
  std::string path = P("locked");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A truncating open that the lock refuses must leave the data alone.
  DWORD done;
  ASSERT_TRUE(WriteFile(h, "keep", 4, &done, nullptr));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A failed expectation in the child would not reach the parent's test result, so the child
  // answers with its exit code: 1 if the truncating open was not refused with a sharing violation,
  // 2 if the reader was turned away, 3 for both.
  if (pid == 0) {
    HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    int code = (w == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) ? 0 : 1;
    HANDLE r = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE) code |= 2;
    // _exit skips destructors and exit handlers, so the child neither tears down the fixture it
    // shares with the parent nor carries on with the remaining tests.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal has to be
  // caught first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(path), "keep");
  // Neither delete nor rename while an open refuses to share deletion.
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileA(path.c_str(), P("moved").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  // With the handle closed the delete works under the old name, which also shows that the refused
  // delete and rename left the file where it was.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST_F(Files, DeleteOnCloseRemovesTheFile) {
  HANDLE h = CreateFileA(P("t").c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name stays visible as long as the handle is open. Only the close removes it.
  EXPECT_TRUE(Exists(P("t")));
  CloseHandle(h);
  EXPECT_FALSE(Exists(P("t")));
}

// Covers a write that stores nothing and one that stores part of its data. Both fail with the same
// error, and the byte count tells them apart.
TEST_F(Files, FullDiskReportsDiskFullAndTheBytesWritten) {
  // Linux provides /dev/full as a device on which writes fail with ENOSPC, so no real disk has to
  // be filled.
  HANDLE h = CreateFileA("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(h, "abc", 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(done, 0u);
  CloseHandle(h);
  // A short write: a file-size limit stops the write part way.
  std::string path = P("limited");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot be raised again without privileges.
  if (pid == 0) {
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error code
    // that WriteFile can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string block(1500, 'z');
    DWORD n = 0;
    BOOL ok = WriteFile(f, block.data(), DWORD(block.size()), &n, nullptr);
    // Of the 1500 bytes 1000 fit under the limit. The call must return false and still report
    // those 1000, so that a caller knows how much was stored.
    _exit(!ok && GetLastError() == ERROR_DISK_FULL && n == 1000 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(path).size(), 1000u);
}

// A reader thread keeps loading the target while 200 moves replace it. It must find one complete
// version each time, with no moment at which the name is missing.
TEST_F(Files, MoveReplacesAtomically) {
  const std::string target = P("target"), next = P("next");
  // Each version is a single repeated letter, so a mixture of the two or a shortened file equals
  // neither string.
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  WriteText(target, a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string s = ReadText(target);
      if (s != a && s != b) ++bad;  // missing, empty or mixed
      ++reads;
    }
  });
  // The target starts as `a` and round 0 moves in `b`, so each round really changes the contents.
  for (int i = 0; i < 200; ++i) {
    WriteText(next, (i & 1) ? a : b);
    ASSERT_TRUE(MoveFileExA(next.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  }
  while (reads < 50) std::this_thread::yield();
  // The reader leaves its loop only when it sees this flag, so it must be set before the join.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  // Without the flag an existing target stays.
  WriteText(next, "n");
  EXPECT_FALSE(MoveFileExA(next.c_str(), target.c_str(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileA(P("none").c_str(), P("x").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // This works only because the move refused above left its source in place.
  EXPECT_TRUE(MoveFileA(next.c_str(), P("renamed").c_str()));
  EXPECT_EQ(ReadText(P("renamed")), "n");
}

TEST_F(Files, CopyGoesThroughATemporaryName) {
  WriteText(P("src"), "contents");
  // Gives the source a mode of its own, so that the check on the copy shows the permission bits
  // are carried over.
  chmod(P("src").c_str(), 0640);
  // TRUE means fail if the target exists. It does not exist yet, so the copy goes ahead.
  ASSERT_TRUE(CopyFileA(P("src").c_str(), P("dst").c_str(), TRUE));
  EXPECT_EQ(ReadText(P("dst")), "contents");
  struct stat st;
  ASSERT_EQ(stat(P("dst").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  WriteText(P("src"), "changed");
  EXPECT_FALSE(CopyFileA(P("src").c_str(), P("dst").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  // The refused copy must not have touched the target, although the source has changed by now.
  EXPECT_EQ(ReadText(P("dst")), "contents");
  EXPECT_TRUE(CopyFileA(P("src").c_str(), P("dst").c_str(), FALSE));
  EXPECT_EQ(ReadText(P("dst")), "changed");
  EXPECT_FALSE(CopyFileA(P("missing").c_str(), P("dst2").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileA(P("src").c_str(), P("nodir/dst").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // A source that an open keeps from readers cannot be copied.
  HANDLE h = CreateFileA(P("src").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFileA(P("src").c_str(), P("dst3").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  // No temporary file is left behind.
  WIN32_FIND_DATAA fd;
  // The failed copies above come before this search, so it would also find a ".orv" file that one
  // of them left in this folder.
  HANDLE f = FindFirstFileA(P(".orv*").c_str(), &fd);
  EXPECT_EQ(f, INVALID_HANDLE_VALUE);
}

TEST_F(Files, ReadersNeverSeeAHalfCopiedTarget) {
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  WriteText(P("a"), a);
  WriteText(P("b"), b);
  // The target must exist before the reader starts, because ReadText returns "" for a missing file
  // and that would count as bad.
  ASSERT_TRUE(CopyFileA(P("a").c_str(), P("dst").c_str(), FALSE));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string s = ReadText(P("dst"));
      if (s != a && s != b) ++bad;
      ++reads;
    }
  });
  // The target starts as `a` and round 0 copies "b" over it, so each round replaces it with the
  // other letter.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(CopyFileA(P((i & 1) ? "a" : "b").c_str(), P("dst").c_str(), FALSE));
  while (reads < 20) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// The comparison is for equality, so FILE_ATTRIBUTE_NORMAL must stand alone: a hidden, read-only
// or special file may not report it as well.
TEST_F(Files, AttributesComeFromModeAndName) {
  WriteText(P("plain"), "x");
  WriteText(P(".hidden"), "x");
  WriteText(P("ro"), "x");
  // Mode 0444 has no write bit for anyone, which is what shows as read-only.
  chmod(P("ro").c_str(), 0444);
  struct Case {
    std::string path;
    DWORD attributes;
  } cases[] = {
      {P("plain"), FILE_ATTRIBUTE_NORMAL},
      {P(".hidden"), FILE_ATTRIBUTE_HIDDEN},
      {P("ro"), FILE_ATTRIBUTE_READONLY},
      {dir.path(), FILE_ATTRIBUTE_DIRECTORY},
      {dir.path() + "\\plain", FILE_ATTRIBUTE_NORMAL},
      {"/dev/null", FILE_ATTRIBUTE_SYSTEM},
      {P("pipe"), FILE_ATTRIBUTE_SYSTEM},
  };
  // The table above holds only names, so the pipe can be made after it, as long as that happens
  // before the loop asks for its attributes.
  ASSERT_EQ(mkfifo(P("pipe").c_str(), 0644), 0);
  for (const auto& c : cases) EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.attributes) << c.path;
  EXPECT_EQ(GetFileAttributesA(P("none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // The missing part is now the parent folder and not the last name, and the error changes from
  // file to path not found.
  EXPECT_EQ(GetFileAttributesA(P("none/x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(SetFileAttributesA(P("plain").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(P("plain").c_str()), FILE_ATTRIBUTE_READONLY);
  // Setting NORMAL has to take the read-only state away again, not just add nothing.
  ASSERT_TRUE(SetFileAttributesA(P("plain").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(P("plain").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Files, TemporaryNamesAreUniqueAndCreated) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    char name[MAX_PATH];
    // Number 0 asks the call to pick an unused number and create the file, which reserves the
    // name.
    UINT n = GetTempFileNameA(dir.path().c_str(), "orvtmp", 0, name);
    ASSERT_NE(n, 0u);
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(std::string(OrvPathFileName(name)).substr(0, 3), "orv");
    EXPECT_EQ(OrvPathExtension(name), ".tmp");
    names.insert(name);
  }
  // A set drops duplicates, so 20 entries mean 20 different names.
  EXPECT_EQ(names.size(), 20u);
  char name[MAX_PATH];
  // A number given by the caller is returned and written in upper-case hexadecimal: 0x1F becomes
  // "1F".
  EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "ab", 0x1F, name), 0x1Fu);
  EXPECT_EQ(std::string(name), P("ab1F.tmp"));
  EXPECT_FALSE(Exists(name));  // a given number creates nothing
  EXPECT_EQ(GetTempFileNameA(P("nodir").c_str(), "ab", 0, name), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));

  const char* was = getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned. After that `was` serves only
  // to tell whether the variable was set at all.
  const std::string saved = was ? was : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  char tmp[MAX_PATH];
  DWORD len = GetTempPathA(MAX_PATH, tmp);
  // The returned length leaves out the terminator, and the path ends in a separator so that a name
  // can be appended directly.
  EXPECT_EQ(std::string(tmp, len), dir.path() + "/");
  EXPECT_EQ(GetTempPathA(3, tmp), len + 1);  // too small: the size needed
  // Later tests of this process make their folders where they did before.
  if (was) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(Files, FoldersAreMadeAndRemoved) {
  EXPECT_TRUE(CreateDirectoryA(P("sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(P("sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // "a" does not exist, and only the last folder of a path is created.
  EXPECT_FALSE(CreateDirectoryA(P("a/b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  WriteText(P("sub/f"), "x");
  EXPECT_FALSE(RemoveDirectoryA(P("sub").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  // A path that names a file is refused with an error of its own, different from the one for a
  // folder that is not empty.
  EXPECT_FALSE(RemoveDirectoryA(P("sub/f").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  EXPECT_TRUE(DeleteFileA(P("sub\\f").c_str()));
  EXPECT_FALSE(DeleteFileA(P("sub\\f").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryA(P("sub").c_str()));
  EXPECT_FALSE(Exists(P("sub")));
}

TEST_F(Files, FindMatchesWildcards) {
  for (const char* n : {"a.mpg", "b.MPG", "ab.m2v", "abc", "x.mpg.bak"}) WriteText(P(n), "x");
  CreateDirectoryA(P("d.mpg").c_str(), nullptr);
  // Collects the names for one pattern. The set loses order and duplicates, so the order is
  // checked separately below. On failure it returns at once, which leaves the last error for the
  // caller to read.
  auto find = [&](const std::string& pattern) {
    std::set<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir.path() + "\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      out.insert(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    // Shows that the loop ended because the names ran out and not because of another error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return out;
  };
  using S = std::set<std::string>;
  // Case is ignored and folders match too. "x.mpg.bak" stays out because the pattern must cover
  // the name to its end.
  EXPECT_EQ(find("*.mpg"), (S{"a.mpg", "b.MPG", "d.mpg"}));
  EXPECT_EQ(find("?.mpg"), (S{"a.mpg", "b.MPG", "d.mpg"}));
  EXPECT_EQ(find("ab*"), (S{"ab.m2v", "abc"}));
  // Each question mark stands for one character, so only a three-letter name fits.
  EXPECT_EQ(find("a??"), (S{"abc"}));
  // As on Windows, "*.*" also matches a name without a dot.
  EXPECT_EQ(find("*.*").count("abc"), 1u);
  EXPECT_EQ(find("abc"), (S{"abc"}));
  EXPECT_EQ(find("*.m*").size(), 5u);
  // Listed in name order, without regard to case.
  std::vector<std::string> order;
  WIN32_FIND_DATAA each;
  HANDLE all = FindFirstFileA(P("*.m*").c_str(), &each);
  ASSERT_NE(all, INVALID_HANDLE_VALUE);
  do {
    order.push_back(each.cFileName);
  } while (FindNextFileA(all, &each));
  FindClose(all);
  // A dot sorts before letters, which puts "a.mpg" ahead of "ab.m2v".
  EXPECT_EQ(order, (std::vector<std::string>{"a.mpg", "ab.m2v", "b.MPG", "d.mpg", "x.mpg.bak"}));
  EXPECT_TRUE(find("zz*").empty());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(P("d.mpg").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(h);
  h = FindFirstFileA(P("a.mpg").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 1u);
  // A name without wildcards gives one result, so there is nothing to continue with.
  EXPECT_FALSE(FindNextFileA(h, &fd));
  EXPECT_TRUE(CloseHandle(h));  // CloseHandle ends a search too
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(FindFirstFileA(P("nodir/*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, FreeSpaceMatchesTheFileSystem) {
  WriteText(P("f"), "x");
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  // POSIX counts f_blocks and f_bavail in units of f_frsize.
  const uint64_t unit = vfs.f_frsize;
  // A folder, a file in it and the folder with a trailing backslash must all lead to the same file
  // system.
  for (const std::string& path : {dir.path(), P("f"), dir.path() + "\\"}) {
    SCOPED_TRACE(path);
    ULARGE_INTEGER avail{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(path.c_str(), &avail, &total, &free));
    EXPECT_EQ(total.QuadPart, uint64_t(vfs.f_blocks) * unit);
    // Free space moves while other programs write: allow 64 MiB.
    EXPECT_NEAR(double(avail.QuadPart), double(uint64_t(vfs.f_bavail) * unit), 64.0 * 1024 * 1024);
    // Free space can include blocks reserved for privileged users, so it is never below what the
    // caller may use.
    EXPECT_GE(free.QuadPart, avail.QuadPart);
  }
  DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA(dir.path().c_str(), &spc, &bps, &freeClusters, &clusters));
  // Only the product is fixed, so the split between sectors and bytes may change without breaking
  // this.
  EXPECT_EQ(uint64_t(spc) * bps, 4096u);
  const uint64_t expected = uint64_t(vfs.f_blocks) * unit / 4096;
  // The cluster count has 32 bits. From 16 TiB on, 4096-byte clusters no longer fit, and the count
  // must stop at the largest value instead of wrapping round.
  EXPECT_EQ(clusters, DWORD(expected > 0xFFFFFFFFu ? 0xFFFFFFFFu : expected));
  EXPECT_LE(freeClusters, clusters);
  EXPECT_FALSE(GetDiskFreeSpaceExA(P("nodir/x").c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, VolumeInformationNamesTheFileSystem) {
  // `volume` starts as "x" so that the empty result shows the call wrote to it.
  char fs[32] = {}, volume[8] = "x";
  DWORD serial = 0, maxName = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA(dir.path().c_str(), volume, sizeof volume, &serial, &maxName, &flags, fs, sizeof fs));
  EXPECT_STREQ(volume, "");
  EXPECT_GT(strlen(fs), 0u);
  EXPECT_STRNE(fs, "FAT16");
  EXPECT_EQ(maxName, 255u);
  // Outputs the caller does not want may be null. On Linux /dev/shm is normally a tmpfs, which
  // gives a name known in advance.
  ASSERT_TRUE(GetVolumeInformationA("/dev/shm", nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_STREQ(fs, "TMPFS");
  char tiny[2];
  // "TMPFS" needs six bytes with its terminator, and only two are offered.
  EXPECT_FALSE(GetVolumeInformationA("/dev/shm", nullptr, 0, nullptr, nullptr, nullptr, tiny, sizeof tiny));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(GetVolumeInformationA(P("nodir").c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, FullPathAndCurrentFolder) {
  char cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(MAX_PATH, cwd);
  ASSERT_GT(n, 0u);
  // Without a buffer the call returns the size needed, terminator included, hence one more than
  // the length above.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), n + 1);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  char buf[MAX_PATH];
  LPSTR part = nullptr;
  // "sub\.." cancels out and "." drops away. Neither "sub" nor "x" exists here, so the path is
  // worked out from the text alone.
  DWORD len = GetFullPathNameA("sub\\..\\x\\.\\name.ini", MAX_PATH, buf, &part);
  EXPECT_EQ(std::string(buf, len), P("x/name.ini"));
  ASSERT_NE(part, nullptr);
  // `part` points at the last component inside buf.
  EXPECT_STREQ(part, "name.ini");
  // The drive letter is dropped, and a ".." too many stays at the root: /a/../../b becomes /b, two
  // characters.
  EXPECT_EQ(GetFullPathNameA("C:\\a\\..\\..\\b", MAX_PATH, buf, nullptr), 2u);
  EXPECT_STREQ(buf, "/b");
  EXPECT_EQ(GetFullPathNameA("name", 2, buf, nullptr), DWORD(P("name").size() + 1));
  // The current folder belongs to the whole process, so it is put back before the fixture and its
  // folder go away.
  ASSERT_TRUE(SetCurrentDirectoryA(cwd));
  EXPECT_FALSE(SetCurrentDirectoryA(P("nodir").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

// The Windows numbers are written out, so the test does not lean on the ERROR_ constants of the
// header. Several errno values may share one number: EACCES and EPERM both give 5, ENOSPC and
// EDQUOT both 112.
TEST(FileErrors, ErrnoMapsToWindowsNumbers) {
  struct Case {
    int err;
    DWORD win;
  } cases[] = {{ENOENT, 2},  {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},    {EIO, 30},
               {EBUSY, 32},  {ENOSPC, 112}, {EDQUOT, 112}, {ELOOP, 161}, {EEXIST, 183},
               {ENOTEMPTY, 145}, {EMFILE, 4}, {EROFS, 19}};
  for (const auto& c : cases) EXPECT_EQ(OrvErrorFromErrno(c.err), c.win) << c.err;
}

}  // namespace

TEST_F(Files, VolumeTestHookReportsItsFolderOnly) {
  CreateDirectoryA(P("set").c_str(), nullptr);
  CreateDirectoryA(P("set/inner").c_str(), nullptr);
  WriteText(P("set/f"), "x");
  // Set with a trailing slash but asked for with and without one, and through a file in the
  // folder. All three must find the setting.
  OrvSetVolumeForTest(P("set/").c_str(), 5000000, "FAT16");
  for (const std::string& path : {P("set"), P("set/"), P("set/f")}) {
    SCOPED_TRACE(path);
    ULARGE_INTEGER avail{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(path.c_str(), &avail, &total, &free));
    EXPECT_EQ(avail.QuadPart, 5000000u);
    EXPECT_EQ(free.QuadPart, 5000000u);
    DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(path.c_str(), &spc, &bps, &freeClusters, &clusters));
    // Whole clusters only: 5000000 / 4096 is 1220, so 4997120 bytes are reported here, while the
    // Ex call gives the exact figure.
    EXPECT_EQ(uint64_t(spc) * bps * freeClusters, 5000000u / 4096 * 4096);
    char fs[32] = {};
    ASSERT_TRUE(GetVolumeInformationA(path.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
    EXPECT_STREQ(fs, "FAT16");
  }
  // Another folder, even one inside, keeps its real values.
  char fs[32] = {};
  ASSERT_TRUE(GetVolumeInformationA(P("set/inner").c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_STRNE(fs, "FAT16");
  // Without a name the real one stays; a null folder removes every setting.
  OrvSetVolumeForTest(P("set").c_str(), 7, nullptr);
  ASSERT_TRUE(GetVolumeInformationA(P("set").c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_STRNE(fs, "FAT16");
  ULARGE_INTEGER avail{};
  ASSERT_TRUE(GetDiskFreeSpaceExA(P("set").c_str(), &avail, nullptr, nullptr));
  EXPECT_EQ(avail.QuadPart, 7u);
  // The setting outlives this test's fixture, so it is removed before other tests ask for real
  // values.
  OrvSetVolumeForTest(nullptr, 0, nullptr);
  ASSERT_TRUE(GetDiskFreeSpaceExA(P("set").c_str(), &avail, nullptr, nullptr));
  // The real file system is expected to have more than the 7 bytes set above.
  EXPECT_GT(avail.QuadPart, 7u);
}
