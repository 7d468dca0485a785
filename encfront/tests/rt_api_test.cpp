// RTEncFront.dll through LoadLibrary and GetProcAddress, as a client loads
// it: its ordinals, the exports it does not have, the instance with the
// system's real-time libraries beside it, and the entry points whose
// session is not there yet.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cpu_features.h"
#include "encfront/rtencfront.h"
#include "library_folder.h"
#include "scoped_env.h"

namespace encfront_test {
namespace {

// The real-time libraries of this system (and the outside stand-ins) that
// the SSE2 column reaches; the MPEG-1 packed-YUV library is a stand-in.
const std::vector<Placement>& RealLibraries() {
  // Built on the first call and kept for the rest of the run, so the reference handed out stays
  // valid.
  static const std::vector<Placement> all = {
      {"RTQzSystem.dll", "RTQzSystem.dll"},
      {"RTQzSystem2.dll", "RTQzSystem2.dll"},
      {"RTQz3Audio.dll", "RTQz3Audio.dll"},
      {"RTQz3Video2U.dll", "RTQz3Video2U.dll"},
      {"RTQz3VideoU.dll", kFakeVideo},
  };
  return all;
}

// RTEncFront.dll in a folder of libraries, on an SSE2 processor.
class RtFrontEnd {
 public:
  // The folder is filled before the load, and the library is loaded by its full path so that the
  // copy in this folder is the one under test. The changes replace or leave out single libraries
  // of the set.
  explicit RtFrontEnd(const std::vector<Placement>& changes = {}) {
    folder_.PlaceSet(RealLibraries(), changes);
    folder_.Place("RTEncFront.dll", "RTEncFront.dll");
    module_ = LoadLibraryA((folder_.path() / "RTEncFront.dll").c_str());
    Bind(open, "MPEGEncodeOpen");
    Bind(close, "MPEGEncodeClose");
    Bind(begin, "MPEGEncodeBegin");
    Bind(end, "MPEGEncodeEnd");
  }
  ~RtFrontEnd() {
    // The destructor body runs before the members are destroyed, so the library is released while
    // its folder and settings still exist. The handle is null when the load failed.
    if (module_) FreeLibrary(module_);
  }
  template <class T>
  void Bind(T& entry, const char* name) {
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types. A missing export is recorded without stopping, so the constructor reports each name
    // it cannot find.
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(entry, nullptr) << name;
  }
  HMODULE module() const { return module_; }

  PFN_MPEGEncodeOpen open = nullptr;
  PFN_MPEGEncodeClose close = nullptr;
  PFN_MPEGEncodeBegin begin = nullptr;
  PFN_MPEGEncodeEnd end = nullptr;

 private:
  // Members are initialised before the constructor body, so the processor features are already set
  // when the library loads.
  orv::test::ScopedCpuFeatures sse2_{"mmx,sse,sse2"};
  LibraryFolder folder_;
  // Reads the path of folder_, which therefore has to be declared above this member.
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (folder_.path() / "registry").c_str()};
  HMODULE module_ = nullptr;
};

// Reads the ordinals and names from the module definition file. A file that cannot be opened gives
// an empty list, not an error.
std::vector<std::pair<int, std::string>> DefExports() {
  std::ifstream in(RTENCFRONT_DEF_FILE);
  std::vector<std::pair<int, std::string>> names;
  bool exports = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream is(line);
    std::string name, ordinal;
    if (!(is >> name)) continue;
    if (name == "EXPORTS") {
      exports = true;
      continue;
    }
    // Only lines after EXPORTS whose second word starts with @ count: "Name @12" becomes {12,
    // "Name"}. Testing the extraction first ensures ordinal has a first character to look at.
    if (exports && (is >> ordinal) && ordinal[0] == '@') names.emplace_back(std::stoi(ordinal.substr(1)), name);
  }
  return names;
}

TEST(RtApi, EveryOrdinalNamesItsExportAndTheOfflineOnlyCallsAreMissing) {
  RtFrontEnd fe;
  ASSERT_NE(fe.module(), nullptr);
  const auto names = DefExports();
  // Without this count an empty list would let the loop below pass with nothing checked.
  ASSERT_EQ(names.size(), 37u);
  for (const auto& [ordinal, name] : names) {
    const FARPROC byName = GetProcAddress(fe.module(), name.c_str());
    ASSERT_NE(byName, nullptr) << name;
    // MAKEINTRESOURCE puts the number where a name pointer is expected, and GetProcAddress then
    // looks up by ordinal. Equal addresses show that clients linking either way reach the same
    // function.
    EXPECT_EQ(GetProcAddress(fe.module(), MAKEINTRESOURCE(ordinal)), byName) << name << " @" << ordinal;
  }
  for (const char* name :
       {"MPEGEncodeAudioMakeSilent", "ChangeTotalFrames", "SearchPTSForward", "SearchMinPTSForward",
        "SearchPTSBackward", "SearchMaxPTSBackward", "SearchGOPTimeCodeForward", "SearchGOPTimeCodeBackward",
        "SearchSeqenceHeader", "GetMPEGVideoPictureInfo", "CalcTotalFrames", "GetLastPackDataSize"})
    EXPECT_EQ(GetProcAddress(fe.module(), name), nullptr) << name;
}

// The string table's entries the dialogs and the parameter list use,
// loaded from the library as the front end loads them; an open loads every
// entry it needs.
TEST(RtApi, StringEntriesOfTheDialogsLoad) {
  RtFrontEnd fe;
  ASSERT_NE(fe.module(), nullptr);
  struct Entry {
    UINT id;
    const char* text;
  } entries[] = {
      {4, "現在のビデオのパラメータではMPEG1で圧縮はできません。\nMPEG2に切り替えるか、フレーム構成やフィルタの設定を変えて下さい。"},
      {17, "ＯＮ"},
      {18, "ＯＦＦ"},
      {40, "MPEG2圧縮では320x240未満の出力サイズはサポートしていないので\n320x240のサイズ変換に変更しました。"},
      {45, "フレーム"},
      {46, "フィールド"},
      {51, "高画質圧縮　　："},
  };
  for (const Entry& e : entries) {
    // Cleared for each entry, so a failed load compares as an empty string and not as the text of
    // the entry before.
    char text[512] = {};
    EXPECT_GT(LoadStringA(fe.module(), e.id, text, int(sizeof text)), 0) << e.id;
    EXPECT_STREQ(text, e.text) << e.id;
  }
  const HANDLE handle = fe.open();
  EXPECT_NE(handle, nullptr);
  if (handle) fe.close(handle);
}

TEST(RtApi, OpenBindsBothRowsOnTheRealTimeLibrariesAndASecondOpenGivesZero) {
  RtFrontEnd fe;
  const HANDLE handle = fe.open();
  ASSERT_NE(handle, nullptr);
  // The first handle is still open here; the claim is released by close, not by the failed second
  // open.
  EXPECT_EQ(fe.open(), nullptr);
  // The MPEG-1 row was bound last and stays bound.
  EXPECT_NE(GetModuleHandleA("RTQzSystem.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("RTQz3Audio.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("RTQz3VideoU.dll"), nullptr);
  EXPECT_EQ(fe.close(handle), ENC_OK);
  // GetModuleHandleA adds no reference, so null here means that close gave up the last one.
  EXPECT_EQ(GetModuleHandleA("RTQz3VideoU.dll"), nullptr);
  EXPECT_EQ(fe.close(handle), ENC_BAD_HANDLE);
}

TEST(RtApi, OpenFailsWhenARowCannotBeBound) {
  struct Case {
    const char* what;
    Placement missing;
  } cases[] = {
      {"the MPEG-2 video library", {"RTQz3Video2U.dll", nullptr}},
      {"the MPEG-1 video library", {"RTQz3VideoU.dll", nullptr}},
      {"the MPEG-1 multiplexer", {"RTQzSystem.dll", nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built inside the loop, so each case loads RTEncFront.dll afresh and frees it before the next
    // folder is made. A null file in the placement leaves that library out.
    RtFrontEnd fe({c.missing});
    EXPECT_EQ(fe.open(), nullptr);
  }
  // Nothing was left claimed: with every library there the open succeeds.
  RtFrontEnd fe;
  const HANDLE handle = fe.open();
  EXPECT_NE(handle, nullptr);
  fe.close(handle);
}

TEST(RtApi, WithoutASessionTheSessionCallsAnswerAsTheyDefine) {
  RtFrontEnd fe;
  const HANDLE handle = fe.open();
  ASSERT_NE(handle, nullptr);
  EncodeCallBackInfo info{};
  // The parameter set is null as well, yet the answer is ENC_NOT_SUPPORTED: the third argument is
  // judged before the set. With 0 there, a null set gives ENC_BAD_ARGUMENT, as the table of the
  // begin test shows.
  EXPECT_EQ(fe.begin(handle, nullptr, 1, &info), ENC_NOT_SUPPORTED);
  // A value that open never returned is refused by the handle check, ahead of the check for the
  // null set.
  EXPECT_EQ(fe.begin(reinterpret_cast<HANDLE>(uintptr_t{1}), nullptr, 0, &info), ENC_BAD_HANDLE);
  EXPECT_EQ(fe.end(handle, 0), ENC_NOT_BEGUN);
  EXPECT_EQ(fe.end(nullptr, 0), ENC_BAD_HANDLE);
  EncodeFeedData feed{};
  for (const char* name : {"MPEGRealTimeEncodeVideo", "MPEGRealTimeEncodeAudio", "MPEGRealTimeEncodeVideoFlush",
                           "MPEGRealTimeEncodeAudioFlush"}) {
    PFN_MPEGFileEncode call = nullptr;
    fe.Bind(call, name);
    EXPECT_EQ(call(handle, &feed), ENC_NOT_BEGUN) << name;
    // The handle is checked before the session, so null gives ENC_BAD_HANDLE even though nothing
    // has begun.
    EXPECT_EQ(call(nullptr, &feed), ENC_BAD_HANDLE) << name;
  }
  RtMuxRecord mux{};
  for (const char* name : {"MPEGRealTimeEncodeSystem", "MPEGRealTimeEncodeSystemFlush"}) {
    // These two take a multiplexer record in place of the feed data, so they need their own
    // function type.
    PFN_MPEGRealTimeEncodeSystem call = nullptr;
    fe.Bind(call, name);
    EXPECT_EQ(call(handle, &mux), ENC_NOT_BEGUN) << name;
  }
  fe.close(handle);
}

// The begin's checks and its binding by the captured format; the session
// after them is not built yet (5).
TEST(RtApi, BeginChecksItsArgumentsAndBindsByTheCapturedFormat) {
  RtFrontEnd fe;
  const HANDLE handle = fe.open();
  ASSERT_NE(handle, nullptr);
  EncodeTypeBlock type{1, 30, 300, ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM};
  EncodeTypeBlock videoAndSystem{1, 30, 300, ENCODE_TYPE_VIDEO | ENCODE_TYPE_SYSTEM};
  BITMAPINFO rgb{}, iyuv{}, uyvy{};
  rgb.bmiHeader.biCompression = BI_RGB;
  iyuv.bmiHeader.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
  uyvy.bmiHeader.biCompression = MAKEFOURCC('U', 'Y', 'V', 'Y');
  // The set holds only pointers, so the formats and type blocks have to outlive the loop that uses
  // it.
  auto setOf = [](BITMAPINFO* format, EncodeTypeBlock* block) {
    EncodeParamSet set{};
    set.videoFormat = format;
    set.typeBlock = block;
    return set;
  };
  EncodeCallBackInfo info{[](HANDLE, DWORD, ULONG_PTR, DWORD) -> DWORD { return 0; }, nullptr, nullptr};
  EncodeCallBackInfo noCallBack{};
  struct Case {
    const char* what;
    EncodeParamSet set;
    bool withSet;
    EncodeCallBackInfo* info;
    // ENC_INTERNAL marks a failed binding: RealLibraries places only the video libraries whose
    // names end in U, and RGB and planar YUV need the plain ones. Packed YUV gets past that point
    // and ends in ENC_NOT_SUPPORTED.
    DWORD result;
  } cases[] = {
      {"no parameter set", {}, false, &info, ENC_BAD_ARGUMENT},
      {"no type block", setOf(&uyvy, nullptr), true, &info, ENC_BAD_ARGUMENT},
      {"video and system alone", setOf(&uyvy, &videoAndSystem), true, &info, ENC_BAD_ARGUMENT},
      {"no callback", setOf(nullptr, &type), true, &noCallBack, ENC_BAD_ARGUMENT},
      {"no format after open: YUY2", setOf(nullptr, &type), true, &info, ENC_NOT_SUPPORTED},
      {"UYVY", setOf(&uyvy, &type), true, &info, ENC_NOT_SUPPORTED},
      {"RGB finds no plain-table library", setOf(&rgb, &type), true, &info, ENC_INTERNAL},
      {"no format keeps RGB", setOf(nullptr, &type), true, &info, ENC_INTERNAL},
      {"planar YUV finds none either", setOf(&iyuv, &type), true, &info, ENC_INTERNAL},
  };
  // The rows share one handle and their order matters: the row without a format after RGB relies
  // on the RGB begin just before it, and the row for the format after open has to precede the
  // successful choice of another.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fe.begin(handle, c.withSet ? &c.set : nullptr, 0, c.info), c.result);
  }
  // None of the refused begins may leave a session behind.
  EXPECT_EQ(fe.end(handle, 0), ENC_NOT_BEGUN);
  fe.close(handle);
}

TEST(RtApi, TheOlderInterfacesCallsAnswerNotSupported) {
  RtFrontEnd fe;
  using One = EncodeErrorCode(WINAPI*)(ULONG_PTR);
  using Two = EncodeErrorCode(WINAPI*)(ULONG_PTR, ULONG_PTR);
  // With WINAPI on 32-bit x86 the called function removes its arguments from the stack, so the
  // type must have the export's exact argument count; hence One and Two.
  One encode = nullptr;
  fe.Bind(encode, "MPEGEncode");
  EXPECT_EQ(encode(0), ENC_NOT_SUPPORTED);
  for (const char* name :
       {"MPEGEncodeVideo", "MPEGEncodeAudio", "MPEGEncodeSystem", "MPEGEncodeFlush", "MPEGRealTimePreEncodeVideo"}) {
    Two call = nullptr;
    // The arguments 1 and 2 below are not usable pointers, so the answer has to come without
    // reading through them.
    fe.Bind(call, name);
    EXPECT_EQ(call(1, 2), ENC_NOT_SUPPORTED) << name;
  }
}

}  // namespace
}  // namespace encfront_test
