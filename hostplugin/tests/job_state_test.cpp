// The status filter, the failed-job messages in both languages, the
// message box, the job values and the log under eight threads.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/registry_dword.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "peers.h"
#include "scoped_env.h"
#include "win32/win32.h"

namespace {

using namespace hox;
using orv::test::ScopedEnv;

// Checks how a job's outcome reaches the user and the log. A status code is filtered, turned into
// text in the language the locale variables select, and shown through a message box that a hook
// records here. The job's starting values are computed from host descriptions against a temporary
// registry. The log tests compare the text ids with the library's table, then let threads write at
// once and parse the file back entry by entry.
TEST(JobState, EncodeStatusIsError) {
  for (DWORD status = 0; status < 80; ++status) {
    // Codes 0, 16 to 19, 48 and 49 come back as 0; the others come back unchanged, so 20 gives 20
    // while 19 gives 0.
    const bool notError = status == 0 || (status >= 16 && status <= 19) || status == 48 || status == 49;
    EXPECT_EQ(EncodeStatusIsError(status), notError ? 0 : status) << status;
  }
}

// Returning a std::string copies the text out of the local buffer, which ends with the call.
std::string Message(DWORD code) {
  char text[kMessageChars];
  GetEncodeErrorMessage(code, text);
  return text;
}

TEST(JobState, ErrorMessagesInEnglish) {
  // LC_ALL and LC_MESSAGES go before LANG in a POSIX locale lookup, so both are overridden here to
  // let LANG decide.
  ScopedEnv lang("LANG", "C"), all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
  struct Case {
    DWORD code;
    std::string text;
  };
  const std::string tooSmall = "The current bit rate is too small.\nPlease increase bitrate.";
  // Texts are compared byte for byte. 0x54 still has the analysis text while 0x55 falls back to
  // the general one, and 261 prints as 0x105, so the two hex digits are a minimum width.
  const Case cases[] = {
      {0x25, "It is impossible to wirte output file.\n.\nPlease change drive ."},
      {7, "Error is happened.Error Code:(0x07)\n"},
      {0x50, "MPEG code analysis went wrong.\nThe input file has the possibility of the inaccurate code.\n"
             "Error Code:(0x50)\n"},
      {0x54, "MPEG code analysis went wrong.\nThe input file has the possibility of the inaccurate code.\n"
             "Error Code:(0x54)\n"},
      {0x55, "Error is happened.Error Code:(0x55)\n"},
      {3, "Memory is not enough."},
      {20, tooSmall},
      {24, tooSmall},
      {28, "Output file size is 4G bytes over.\nPlease decrease bitrate."},
      {40, "Another apprication opened output file.\n.Please change the output file name."},
      {41, "Output drive have not enough space.\nPlease change drive or delete another file."},
      {261, "Error is happened.Error Code:(0x105)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.code), c.text) << c.code;
}

TEST(JobState, ErrorMessagesInJapanese) {
  // LANG asks for English and LC_MESSAGES for Japanese; the Japanese texts below show that
  // LC_MESSAGES wins.
  ScopedEnv lang("LANG", "en_US.UTF-8"), all("LC_ALL", nullptr), messages("LC_MESSAGES", "ja_JP.UTF-8");
  EXPECT_EQ(Message(7), "エラーが起こったので終了しました。エラーコード：(0x07)\n");
  EXPECT_EQ(Message(3), "圧縮に必要なメモリの空き容量が足りません。");
  EXPECT_EQ(Message(0x51), "符号解析に失敗しました。\n入力ファイルは不正な符号を含んでいる可能性があります。\n"
                           "エラーコード：(0x51)\n");
  EXPECT_EQ(Message(37), "ファイルが書き込めなくなったので終了しました。\n"
                         "出力ファイルを作成するドライブに異常があるのかもしれません。\n他のドライブに変更して下さい。");
}

struct Box {
  HWND owner;
  std::string text, caption;
  UINT type;
};
std::vector<Box> g_boxes;
// Stands in for the real box: it copies both strings into g_boxes, so they can be checked after
// the call, and answers IDOK at once, so no test waits for a user.
int RecordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  g_boxes.push_back({owner, text, caption, type});
  return IDOK;
}

TEST(JobState, FailedJobShowsOneBoxUnlessStopped) {
  for (const char* locale : {"C", "ja_JP.UTF-8"}) {
    ScopedEnv all("LC_ALL", locale);
    g_boxes.clear();
    OrvSetMessageBoxHook(RecordBox);
    ReportFailedJob(JOB_OK);
    ReportFailedJob(JOB_STOPPED);
    EXPECT_TRUE(g_boxes.empty()) << locale;
    ReportFailedJob(41);
    // Taken out before the ASSERT below, which leaves the test on failure and would otherwise keep
    // the hook in place for later tests.
    OrvSetMessageBoxHook(nullptr);
    ASSERT_EQ(g_boxes.size(), 1u) << locale;
    EXPECT_EQ(g_boxes[0].owner, nullptr);
    EXPECT_EQ(g_boxes[0].caption, locale[0] == 'j' ? "MPEG圧縮" : "MPEG Encode");
    EXPECT_EQ(g_boxes[0].text, Message(41));
    // The type packs buttons, icon and flags into one value, so each part is masked out and
    // compared by itself.
    EXPECT_EQ(g_boxes[0].type & MB_TYPEMASK, MB_OK);
    EXPECT_EQ(g_boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_NE(g_boxes[0].type & MB_SETFOREGROUND, 0u);
  }
}

TEST(JobState, JobValuesCoverTheVideoWithSamples) {
  orv::test::TempDir dir("hoxjob");
  ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  HoxHostInfo h = {};
  h.bVideo = h.bAudio = 1;
  h.dwFrameCount = 300;
  // Frames per 1000 seconds: 29970 stands for 29.97 a second.
  h.dwFrameRate = 29970;
  h.dwSampleCount = 1000;
  h.audio.wf.nSamplesPerSec = 44100;
  JobValues v = StartJobValues(h, 0, kOptionKey);
  EXPECT_EQ(v.totalSamples, 441441u);  // 300 / 29.97 x 44100, truncated
  // Only the total is stretched to the video's length; what remains to be read stays at the 1000
  // samples the host has.
  EXPECT_EQ(v.remainingSamples, 1000u);
  EXPECT_EQ(v.totalFrames, 300u);
  EXPECT_EQ(v.handOffTimeout, INFINITE);
  EXPECT_EQ(v.dwFilterMode, 0xFFFFFFFFu);
  h.dwSampleCount = 500000;  // more than the video needs: kept
  // Written between two calls: the next StartJobValues has to read the registry again to see the
  // 3.
  orv::WriteRegistryDword(kOptionKey, "dwYuvMode", 3);
  v = StartJobValues(h, 0, kOptionKey);
  EXPECT_EQ(v.totalSamples, 500000u);
  EXPECT_EQ(v.dwYuvMode, 3u);
  // Without video there is no picture length to fill, so the total stays at the host's 1000
  // samples.
  h.bVideo = 0;
  h.dwSampleCount = 1000;
  v = StartJobValues(h, 0, kOptionKey);
  EXPECT_EQ(v.totalSamples, 1000u);
}

// The ids of the code and the lines of the library's log table are the
// same set, and every id finds its text in the library (an id it does not
// hold gives an empty text, never a stray pointer).
void ExpectOneLine(LogText text, const char* name) {
  EXPECT_STRNE(LogTextOf(text), "") << name;
  EXPECT_EQ(std::string(LogTextOf(text)).find('\n'), std::string::npos) << name;
}

TEST(PluginLog, EveryLogTextIsInTheTable) {
  std::set<UINT> listed;
// HOX_LOG_TEXTS applies this macro to each of its entries, so a text added there is collected and
// checked without a change here.
#define HOX_LOG_TEXT_LISTED(name, id) \
  listed.insert(name);                \
  ExpectOneLine(name, #name);
  HOX_LOG_TEXTS(HOX_LOG_TEXT_LISTED)
#undef HOX_LOG_TEXT_LISTED
  std::ifstream table(HOSTPLUGIN_LOG_TEXTS);
  ASSERT_TRUE(table) << HOSTPLUGIN_LOG_TEXTS;
  std::set<UINT> inTable;
  for (std::string line; std::getline(table, line);) {
    // Blank lines and # lines are skipped. On the rest, stoul reads the leading number and ignores
    // what follows, and a failed insert means the id is listed twice.
    if (!line.empty() && line[0] != '#') {
      EXPECT_TRUE(inTable.insert(UINT(std::stoul(line))).second) << line;
    }
  }
  EXPECT_EQ(inTable, listed);
  EXPECT_STREQ(LogTextOf(LogText(5999)), "");
}

TEST(PluginLog, EightThreadsLeaveOnlyWholeEntries) {
  orv::test::TempDir dir("hoxlog");
  ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  orv::WriteRegistryDword(kDebugKey, "dwLogMode", LOG_NEW);
  const std::string folder = dir.path().string() + "/";
  PrepareLog(folder.c_str());
  CreateLogLock();
  // The pattern below takes one digit and the letters a to h, so more than eight threads would
  // need a wider pattern.
  constexpr int kThreads = 8, kEntries = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string name = "Thread" + std::to_string(t);
      const std::string file(200, char('a' + t));
      for (int i = 0; i < kEntries; ++i)
        OutputLogFormat(name.c_str(), LOG_HEADER_NULL_DATA, file.c_str(), static_cast<unsigned long>(t),
                        static_cast<unsigned long>(i), 0L);
    });
  for (std::thread& t : threads) t.join();
  // The lock is created before the first thread starts and goes only after the last one has been
  // joined, so no writer meets a missing lock.
  DeleteLogLock();
  std::ifstream in(dir / kLogFileName, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::regex entry(
      R"(\d{4}/[ \d]\d/[ \d]\d [ \d]\d:\d\d:\d\d:\d\d\d\tThread(\d)\r\n\tファイル\(([a-h]{200})\)の0000000(\d):)"
      R"([0-9A-F]{8}のヘッダ解析で0バイトのNULLデータを検出しました。\r\n)");
  size_t at = 0;
  int count = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it, ++count) {
    // Each match must begin where the one before ended. Text torn or mixed by another thread
    // leaves a gap, and the first such byte is reported.
    ASSERT_EQ(size_t(it->position()), at) << "a broken entry at byte " << at;
    // The thread's number appears in the name and in the data, and its letter fills the file name,
    // so thread 3 must show 3, 3 and 200 times d. A mixture of two entries fails here.
    EXPECT_EQ((*it)[1], (*it)[3]);
    EXPECT_EQ((*it)[2].str(), std::string(200, char('a' + std::stoi((*it)[1]))));
    at += it->length();
  }
  // Catches a broken entry at the very end, after which no further match would reveal the gap.
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(count, kThreads * kEntries);
}

}  // namespace
