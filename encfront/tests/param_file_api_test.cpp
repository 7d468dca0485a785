// Parameter files through the exports: when they answer, where a name
// leads, a save that fails part-way, and files other programs can read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "peers.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

using namespace orv::test;

// Drives the save and load exports for parameter files as a client would, over real files. Each
// test fixes the CPU features, builds a front end, binds the two exports from it and configures a
// handle, since both exports refuse a handle that is not configured. Effects are judged from
// outside: by the answer, by the bytes of the file, by the record getParam returns, or by what
// another program's parser makes of the result.
constexpr const char* kSse2 = "mmx,sse,sse2";

// Save and load share one signature, so one pointer type serves both. They are looked up through
// the front end, so declare this after it and use it only while that front end lives.
struct ParamFileExports {
  explicit ParamFileExports(FrontEnd& fe) {
    fe.Bind(save, "MPEGEncodeSaveParamFile");
    fe.Bind(load, "MPEGEncodeLoadParamFile");
  }
  PFN_MPEGEncodeParamFile save = nullptr, load = nullptr;
};

// Reads in binary so that CR LF pairs come through unchanged and two results can be compared byte
// for byte. A file that cannot be opened gives an empty string, not an error.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ParamFileExports, AnswerOnlyBetweenConfigureAndBegin) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  ParamFileExports x(fe);
  ASSERT_TRUE(x.save && x.load);
  const std::string file = (fe.folder().path() / "p.prm").string();
  // A handle that was opened but never configured gets the same answer as one already encoding;
  // only a null handle gets ENC_BAD_HANDLE.
  HANDLE unconfigured = fe.open();
  EXPECT_EQ(x.save(unconfigured, file.c_str()), ENC_ALREADY_BEGUN);
  EXPECT_EQ(x.load(unconfigured, file.c_str()), ENC_ALREADY_BEGUN);
  fe.close(unconfigured);
  EXPECT_EQ(x.save(nullptr, file.c_str()), ENC_BAD_HANDLE);

  Session s(fe, ScriptedSetup(2));
  ASSERT_EQ(s.configured(), ENC_OK);
  EXPECT_EQ(x.save(s.handle(), nullptr), ENC_BAD_ARGUMENT);
  EXPECT_EQ(x.save(s.handle(), file.c_str()), ENC_OK);
  ASSERT_EQ(s.Begin(0, ""), ENC_OK);
  EXPECT_EQ(x.save(s.handle(), file.c_str()), ENC_ALREADY_BEGUN);
  EXPECT_EQ(x.load(s.handle(), file.c_str()), ENC_ALREADY_BEGUN);
  // Ending the run makes the handle answer again without a new configure. The file loaded next is
  // the one saved before Begin.
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  EXPECT_EQ(x.load(s.handle(), file.c_str()), ENC_OK);
}

// A bare name is the current folder's (not the library's); a full name is
// taken as it is.
TEST(ParamFileExports, NamesLeadToTheCurrentFolderOrAsGiven) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  ParamFileExports x(fe);
  Session s(fe, ScriptedSetup(2));
  TempDir here, there;
  // The current folder belongs to the whole process, so the two answers are only stored while it
  // is changed and are checked once it is back.
  const fs::path before = fs::current_path();
  fs::current_path(here.path());
  const DWORD savedBare = x.save(s.handle(), "a.prm");
  const DWORD loadedBare = x.load(s.handle(), "a.prm");
  fs::current_path(before);
  EXPECT_EQ(savedBare, ENC_OK);
  EXPECT_EQ(loadedBare, ENC_OK);
  EXPECT_TRUE(fs::exists(here / "a.prm"));
  EXPECT_FALSE(fs::exists(fe.folder().path() / "a.prm"));

  const std::string full = (there / "b.prm").string();
  EXPECT_EQ(x.save(s.handle(), full.c_str()), ENC_OK);
  EXPECT_EQ(x.load(s.handle(), full.c_str()), ENC_OK);
  EXPECT_EQ(x.load(s.handle(), (there / "missing.prm").string().c_str()), ENC_INTERNAL);
}

// A save whose profile writes fail part-way answers 6 and leaves the
// earlier file as it was, with no copy left beside it.
TEST(ParamFileExports, AFailedSaveLeavesTheEarlierFile) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  ParamFileExports x(fe);
  Session s(fe, ScriptedSetup(2));
  TempDir dir;
  const fs::path file = dir / "keep.prm";
  {
    std::ofstream out(file, std::ios::binary);
    out << "; the user's notes\r\n[Other]\r\nKey=1\r\n";
  }
  ASSERT_EQ(x.save(s.handle(), file.string().c_str()), ENC_OK);
  const std::string earlier = Contents(file);
  EXPECT_NE(earlier.find("[Other]"), std::string::npos) << "sections of other origin survive a save";
  ASSERT_EQ(fe.setAspectRatio(s.handle(), 6), ENC_OK);  // the save would change the file

  // The failure is set for a key of the system section, the last of the four a file holds. It is
  // lifted right after the save, before the checks, so that no later write meets it.
  OrvFailProfileWrites("MPEG System Param", "VariableRate");
  const DWORD failed = x.save(s.handle(), file.string().c_str());
  OrvFailProfileWrites(nullptr, nullptr);
  EXPECT_EQ(failed, ENC_INTERNAL);
  EXPECT_EQ(Contents(file), earlier);
  // The one entry is keep.prm; a working copy left behind would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ParamFileExports, RefusalsThroughTheExport) {
  struct Case {
    const char* what;
    const char* cpu;
    const char* text;  // the file
    DWORD result;
  } cases[] = {
      {"an MPEG-2 file without MMX", "",
       "[MPEG Param]\nMPEGEncodeType=2\n[MPEG Video Param]\nBitRate=4000000\n"
       "[MPEG Audio Param]\nBitRate=10\n[MPEG System Param]\nBitRate=4390912\n",
       ENC_NOT_SUPPORTED},
      {"the same with MMX", kSse2,
       "[MPEG Param]\nMPEGEncodeType=2\n[MPEG Video Param]\nBitRate=4000000\n"
       "[MPEG Audio Param]\nBitRate=10\n[MPEG System Param]\nBitRate=4390912\n",
       ENC_OK},
      {"a file of the first version", kSse2,
       "[MP3 Video Param]\nBitRate=1150000\n[MP3 Audio Param]\nBitRate=10\n[MP3 System Param]\nBitRate=1228800\n",
       ENC_INTERNAL},
      {"a filter of 7", kSse2,
       "[MPEG Video Param]\nBitRate=1150000\nPreFilter=7\n[MPEG Audio Param]\nBitRate=10\n"
       "[MPEG System Param]\nBitRate=1228800\n",
       ENC_INTERNAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuFeatures cpu(c.cpu);
    // The case without CPU features places no scripted libraries; the others need them to accept
    // MPEG-2.
    FrontEnd fe(c.cpu[0] ? ScriptedLibraries() : std::vector<Placement>{});
    ParamFileExports x(fe);
    ClientSet client(352, 240, 2);
    HANDLE h = fe.open();
    ASSERT_EQ(fe.configure(nullptr, h, &client.set, 4), ENC_OK);
    const fs::path file = fe.folder().path() / "case.prm";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load reads it.
    std::ofstream(file) << c.text;
    EncodeParamRecord before{}, after{};
    fe.getParam(h, &before);
    EXPECT_EQ(x.load(h, file.string().c_str()), c.result);
    fe.getParam(h, &after);
    // A refused file must change nothing, even where sections read before the bad value were
    // sound, so the whole record is compared.
    if (c.result != ENC_OK) {
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    }
    fe.close(h);
  }
}

// Every standard's file is an INI file Python's configparser reads, with a
// whole number for every key of the four sections.
TEST(ParamFileExports, ConfigparserReadsEveryFile) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  ParamFileExports x(fe);
  Session s(fe, ScriptedSetup(2));
  TempDir dir;
  std::vector<std::string> files;
  for (DWORD n = 0; n < 16; ++n) {
    // Standards this input or the exports do not take, such as the internal number 5, are passed
    // over.
    if (fe.setStandard(s.handle(), n) != ENC_OK) continue;
    files.push_back((dir / ("s" + std::to_string(n) + ".prm")).string());
    ASSERT_EQ(x.save(s.handle(), files.back().c_str()), ENC_OK);
  }
  // Guards against a run that skips nearly everything: at least nine standards must have produced
  // a file.
  ASSERT_GT(files.size(), 8u);
  // The file names follow the script as its arguments. Setting optionxform to str keeps the case
  // of the keys, which configparser would otherwise lower. Its default strict mode also raises on
  // a section or key that occurs twice, and int() raises on a value that is no whole number.
  Args args = {"python3", "-c",
               "import configparser, sys\n"
               "for name in sys.argv[1:]:\n"
               "    p = configparser.ConfigParser()\n"
               "    p.optionxform = str\n"
               "    with open(name, encoding='ascii') as f: p.read_file(f)\n"
               "    assert p.sections() == ['MPEG Param', 'MPEG Video Param', 'MPEG Audio Param',"
               " 'MPEG System Param'], p.sections()\n"
               "    for s in p.sections():\n"
               "        for k, v in p.items(s): int(v)\n"
               "    print(name, p['MPEG System Param']['BitRate'])\n"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = RunCommandOk(args);
  // The script prints one line after a file has passed, so a smaller count means that it stopped
  // early.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), long(files.size()));
}

}  // namespace
}  // namespace encfront_test
