// The output file of Begin mode 1: the target's checks at Begin, each
// announced and leaving the target and its folder as they were, and the
// finishing at End.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "peers.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

using namespace orv::test;

constexpr const char* kSse2 = "mmx,sse,sse2";
constexpr DWORD kBeginWriteFile = 1;

// The folder's names and contents.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Contents(const fs::path& dir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
  // Anything but a regular file is listed with empty contents. The cases put a FIFO here, and
  // opening one to read would block with no writer.
  for (const auto& e : fs::directory_iterator(dir))
    all.emplace_back(e.path().filename().string(),
                     e.is_regular_file() ? ReadFile(e.path()) : std::vector<uint8_t>{});
  // Directory iteration has no fixed order, so the entries are sorted to let two snapshots compare
  // equal.
  std::sort(all.begin(), all.end());
  return all;
}

const std::vector<uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

TEST(OutputChecks, RefusedTargetsAreAnnouncedAndLeaveTheFolderAlone) {
  CpuFeatures cpu(kSse2);
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const fs::path& target)> prepare;
    // Drives the size estimate. 300 pictures already need more than the 1000000 free bytes of the
    // small volumes. 1000000 pictures pass 4 GiB, and that case's volume of 1 << 50 bytes has room
    // enough that size, not space, decides.
    DWORD pictures;
    DWORD expected;
  } cases[] = {
      {"read-only", "out.mpg",
       [](const fs::path& t) {
         WriteFile(t, kEarlier);
         // Comes after the write, which mode 0444 would otherwise refuse.
         chmod(t.c_str(), 0444);
       },
       300, ENC_TARGET_PROTECTED},
      {"hidden", ".out.mpg", [](const fs::path& t) { WriteFile(t, kEarlier); }, 300, ENC_TARGET_PROTECTED},
      {"a folder", "out.mpg", [](const fs::path& t) { fs::create_directory(t); }, 300, ENC_TARGET_PROTECTED},
      {"not a regular file", "out.mpg", [](const fs::path& t) { mkfifo(t.c_str(), 0644); }, 300,
       ENC_TARGET_PROTECTED},
      {"a folder that does not exist", "missing/out.mpg", [](const fs::path&) {}, 300, ENC_TEMP_NOT_CREATED},
      {"less free space than 1.1 x the estimate", "out.mpg",
       [](const fs::path& t) { OrvSetVolumeForTest(t.parent_path().c_str(), 1000000, nullptr); }, 300,
       ENC_DISK_FULL},
      {"a FAT16 volume with too little room", "out.mpg",
       [](const fs::path& t) { OrvSetVolumeForTest(t.parent_path().c_str(), 1000000, "FAT16"); }, 300,
       ENC_DISK_FULL},
      {"an estimate above 4 GiB", "out.mpg",
       [](const fs::path& t) { OrvSetVolumeForTest(t.parent_path().c_str(), 1ull << 50, nullptr); }, 1000000,
       ENC_OUTPUT_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("orvoutput");
    const fs::path target = dir / c.name;
    // Runs before the snapshot, so the target it makes is part of the state that Begin has to
    // leave alone.
    c.prepare(target);
    const auto before = Contents(dir.path());
    FrontEnd fe(ScriptedLibraries());
    SessionSetup setup = ScriptedSetup();
    setup.pictures = c.pictures;
    Session s(fe, setup);
    ASSERT_EQ(s.configured(), ENC_OK);
    // Drops what opening and configuring logged, so the count below covers Begin alone.
    fe.folder().ClearLog();
    EXPECT_EQ(s.Begin(kBeginWriteFile, target.string()), c.expected);
    // A refusal reaches the client twice, as the return value and as exactly one ID_MPEG_BEGIN
    // message with the same status. The count is fatal because front() needs an entry.
    ASSERT_EQ(s.recorder().Count(ID_MPEG_BEGIN), 1u);
    EXPECT_EQ(s.recorder().Of(ID_MPEG_BEGIN).front().status, c.expected);
    EXPECT_EQ(Contents(dir.path()), before);
    EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoEncodeOpen"), 0u) << "no library opens before the output is checked";
    // The volume setting is global and would otherwise reach the next case.
    OrvSetVolumeForTest(nullptr, 0, nullptr);
  }
}

TEST(OutputChecks, ATargetHeldOpenGivesFortyBeforeAnyLibraryOpens) {
  CpuFeatures cpu(kSse2);
  TempDir dir("orvoutput");
  const fs::path target = dir / "out.mpg";
  WriteFile(target, kEarlier);
  // The handle shares reading and writing but not deletion, and stays open across Begin, so the
  // target exists and is writable yet cannot be replaced.
  HANDLE reader = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const auto before = Contents(dir.path());
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  fe.folder().ClearLog();
  EXPECT_EQ(s.Begin(kBeginWriteFile, target.string()), ENC_TARGET_IN_USE);
  EXPECT_EQ(s.recorder().Of(ID_MPEG_BEGIN).front().status, ENC_TARGET_IN_USE);
  EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoEncodeOpen"), 0u);
  EXPECT_EQ(LoggedCalls(fe.folder(), "QzSystemEncodeOpen"), 0u);
  CloseHandle(reader);
  EXPECT_EQ(Contents(dir.path()), before);
}

TEST(OutputChecks, ANetworkPathSkipsTheSpaceAndSizeChecks) {
  CpuFeatures cpu(kSse2);
  TempDir dir("orvoutput");
  // No free space, together with the 1000000 pictures below, would refuse a local target on both
  // counts. Only the network form of the path lets Begin succeed.
  OrvSetVolumeForTest(dir.path().c_str(), 0, nullptr);
  FrontEnd fe(ScriptedLibraries());
  SessionSetup setup = ScriptedSetup();
  setup.pictures = 1000000;
  Session s(fe, setup);
  const std::string target = "\\\\host\\share" + (dir / "out.mpg").string();
  EXPECT_EQ(s.Begin(kBeginWriteFile, target), ENC_OK);
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  OrvSetVolumeForTest(nullptr, 0, nullptr);
}

// A session of a few pictures and their audio on the stand-ins.
void RunSession(Session& s, const fs::path& target) {
  // The session is left running so that each test picks its own End. A failed assertion here
  // returns to the caller, which still carries on to its End.
  ASSERT_EQ(s.Begin(kBeginWriteFile, target.string()), ENC_OK);
  ASSERT_EQ(s.FeedAll(Pattern(), Tone(44100 / 2, 2, 44100), 15), ENC_OK);
}

TEST(OutputFinish, AbortLeavesNoTemporaryFileAndTheEarlierTarget) {
  CpuFeatures cpu(kSse2);
  TempDir dir("orvoutput");
  const fs::path target = dir / "out.mpg";
  WriteFile(target, kEarlier);
  const auto before = Contents(dir.path());
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  RunSession(s, target);
  // The earlier target and the temporary file, which shows that output goes to a second file while
  // the session runs and that the abort below has something to remove.
  EXPECT_EQ(Contents(dir.path()).size(), 2u) << "the temporary file beside the target";
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  EXPECT_EQ(Contents(dir.path()), before);
}

TEST(OutputFinish, TheOutputReplacesAnEarlierTarget) {
  CpuFeatures cpu(kSse2);
  TempDir dir("orvoutput");
  const fs::path target = dir / "out.mpg";
  WriteFile(target, kEarlier);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  RunSession(s, target);
  EXPECT_EQ(s.End(), ENC_OK);
  const auto after = Contents(dir.path());
  ASSERT_EQ(after.size(), 1u);
  // One entry is left, so the temporary name is gone. Its length must equal the bytes reported by
  // the file system messages, including the final flush; the contents themselves are not compared.
  EXPECT_EQ(after.front().second.size(), s.recorder().Bytes({ID_MPEG_FILESYSTEM, ID_MPEG_FILESYSTEM_FLUSH}));
}

// A video session whose library failed at its third picture, ended without
// the abort flag: End answers the failure and the output is not kept, the
// earlier target stays as it was.
TEST(OutputFinish, ASessionWhoseWorkerFailedLeavesNoOutput) {
  CpuFeatures cpu(kSse2);
  ScopedScript script({.cells = "0,0,7"});
  TempDir dir("orvoutput");
  const fs::path target = dir / "out.mpg";
  WriteFile(target, kEarlier);
  const auto before = Contents(dir.path());
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(0));
  ASSERT_EQ(s.Begin(kBeginWriteFile, target.string()), ENC_OK);
  const DWORD failure = PicturesCoded(s, 5);
  // Both checks give the comparison with End its meaning: the failure must differ from success and
  // from the answer to an abort, or End could return either and still match.
  ASSERT_NE(failure, ENC_OK);
  ASSERT_NE(failure, ENC_ENDED_ABORTED);
  EXPECT_EQ(s.End(), failure);
  EXPECT_EQ(Contents(dir.path()), before);
}

struct Box {
  std::string text, caption;
  UINT type = 0;
  int count = 0;
};
// Global because the hook is a plain function, which has no other way to hand its record to the
// test.
Box g_box;
int RecordBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  g_box.text = text;
  g_box.caption = caption;
  g_box.type = type;
  ++g_box.count;
  return IDOK;
}

TEST(OutputFinish, AFailedRenameKeepsTheTemporaryNameAndSaysSo) {
  CpuFeatures cpu(kSse2);
  TempDir dir("orvoutput");
  const fs::path target = dir / "out.mpg";
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  // Begin has to run while the target name is still free. A folder already there would be refused
  // with ENC_TARGET_PROTECTED and the rename would never be reached.
  RunSession(s, target);
  // A folder in the target's place: the rename cannot replace it.
  fs::create_directory(target);
  g_box = Box{};
  OrvSetMessageBoxHook(&RecordBox);
  EXPECT_EQ(s.End(), ENC_RENAME_FAILED);
  OrvSetMessageBoxHook(nullptr);
  EXPECT_EQ(s.recorder().Of(ID_MPEG_END).front().status, ENC_RENAME_FAILED);
  // The temporary name is not known beforehand, so it is whatever entry is not out.mpg. The full
  // output must be in it, and the message must name it.
  std::string kept;
  for (const auto& [name, bytes] : Contents(dir.path()))
    if (name != "out.mpg") {
      kept = (dir / name).string();
      EXPECT_EQ(bytes.size(), s.recorder().Bytes({ID_MPEG_FILESYSTEM, ID_MPEG_FILESYSTEM_FLUSH}));
    }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(g_box.count, 1);
  EXPECT_EQ(g_box.caption, "ＭＰＥＧ圧縮");
  EXPECT_EQ(g_box.text, target.string() + "のファイル名では作成できませんでした。\n" + kept + "のファイル名で作成しました。");
  // Only the icon bits are compared, leaving the box's other flags open.
  EXPECT_EQ(g_box.type & MB_ICONEXCLAMATION, UINT(MB_ICONEXCLAMATION));
}

}  // namespace
}  // namespace encfront_test
