// Per-slot copies of the decoder and display libraries, in this program's
// folder (the build's bin/, one test program at a time: a CTest resource
// lock) or in a host folder of a test's own, where the mdhost program runs
// with the libraries it is given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fixtures.h"
#include "mdaccess/src/library_copies.h"
#include "pattern_frames.h"
#include "win32/modules.h"

namespace {

namespace test = orv::test;
namespace fs = std::filesystem;

struct Slot {
  explicit Slot(uint32_t number) : s(std::make_unique<md::MdVideoSlot>()) {
    *s = md::MdVideoSlot{};
    s->number = number;
  }
  ~Slot() {
    md::UnloadDecoderLibraries(s.get());
    md::FreeVideoBuffers(s.get());
  }
  std::unique_ptr<md::MdVideoSlot> s;
};

TEST(LibraryCopies, CopiesAppearUnderTheirNamesAndGoAfterUnload) {
  const std::string bin = mdtest::ProgramFolder();
  EXPECT_EQ(md::HostFolder(), bin);
  Slot slot(7);
  ASSERT_EQ(md::LoadDecoderLibraries(slot.s.get()), 1);
  EXPECT_EQ(std::string(slot.s->decoderCopy), bin + "KxVideo7.dll");
  EXPECT_EQ(std::string(slot.s->displayCopy), bin + "KxDisp7.dll");
  EXPECT_TRUE(fs::exists(slot.s->decoderCopy));
  EXPECT_TRUE(fs::exists(slot.s->displayCopy));
  EXPECT_NE(slot.s->decoderModule, nullptr);
  EXPECT_NE(slot.s->displayModule, nullptr);
  EXPECT_NE(slot.s->decoderModule, GetModuleHandleA("KxVideo.dll"));
  const auto& d = slot.s->decoder;
  EXPECT_TRUE(d.open && d.close && d.searchStartCode && d.getFormat && d.decodeField && d.decodeStartField &&
              d.getSequenceHeaderInfo);
  const auto& v = slot.s->display;
  EXPECT_TRUE(v.drawToMem && v.drawToMemIni && v.drawToMemFini && v.init && v.fini && v.draw && v.show &&
              v.showRect && v.hide);
  md::UnloadDecoderLibraries(slot.s.get());
  EXPECT_FALSE(fs::exists(bin + "KxVideo7.dll"));
  EXPECT_FALSE(fs::exists(bin + "KxDisp7.dll"));
  EXPECT_EQ(slot.s->decoderModule, nullptr);
  EXPECT_EQ(slot.s->decoder.open, nullptr);
}

// A copy that cannot be loaded is tried 11 times, 10 ms apart, each time
// copied afresh, and leaves nothing on disk.
TEST(LibraryCopies, ALoadIsTriedElevenTimes) {
  test::TempDir dir;
  int attempts = 0;
  EXPECT_EQ(md::LoadLibraryCopy((dir / "KxDisp.dll").c_str(), (dir / "KxDisp3.dll").c_str(), &attempts), nullptr);
  EXPECT_EQ(attempts, md::kCopyLoadAttempts);
  EXPECT_FALSE(fs::exists(dir / "KxDisp3.dll"));
  test::WriteFile(dir / "NotALibrary.dll", std::vector<uint8_t>(100, 0x7F));
  EXPECT_EQ(md::LoadLibraryCopy((dir / "NotALibrary.dll").c_str(), (dir / "NotALibrary3.dll").c_str(), &attempts),
            nullptr);
  EXPECT_EQ(attempts, md::kCopyLoadAttempts);
  EXPECT_FALSE(fs::exists(dir / "NotALibrary3.dll"));
  // The display library finds the window layer beside itself.
  test::CopyPlatformLibraries(mdtest::ProgramFolder(), dir.path());
  HMODULE m = md::LoadLibraryCopy((mdtest::ProgramFolder() + "KxDisp.dll").c_str(), (dir / "KxDisp3.dll").c_str(),
                                  &attempts);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(fs::exists(dir / "KxDisp3.dll"));
  FreeLibrary(m);
}

// A host folder of the test's own with mdhost and the given libraries
// (each a build library, or another under a library's name).
class HostFolder {
 public:
  explicit HostFolder(std::initializer_list<std::pair<const char*, const char*>> libraries) {
    const std::string bin = mdtest::ProgramFolder();
    fs::copy_file(bin + "mdhost", dir_ / "mdhost");
    test::CopyPlatformLibraries(bin, dir_.path());
    for (const auto& [name, from] : libraries) fs::copy_file(bin + from, dir_ / name);
  }
  fs::path operator/(const char* name) const { return dir_ / name; }
  std::string Run(const std::vector<std::string>& args) {
    test::Args argv = {(dir_ / "mdhost").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunCommandOk(argv).out;
  }

 private:
  test::TempDir dir_;
};

TEST(LibraryCopies, CopiesInAHostFolderOfTheirOwn) {
  HostFolder host({{"KxVideo.dll", "KxVideo.dll"}, {"KxDisp.dll", "KxDisp.dll"}});
  EXPECT_EQ(host.Run({"copies", "42"}), "result 1 decoder here display here\nresult 1 decoder gone display gone\n");
}

// Without KxDisp.dll the slot's begin fails and leaves neither copy.
TEST(LibraryCopies, WithoutTheDisplayLibraryNothingStays) {
  HostFolder host({{"KxVideo.dll", "KxVideo.dll"}});
  EXPECT_EQ(host.Run({"copies", "3"}), "result 0 decoder gone display gone\nresult 0 decoder gone display gone\n");
  EXPECT_FALSE(fs::exists(host / "KxVideo3.dll"));
}

// A copy that lacks an entry point KxDecode calls is refused.
TEST(LibraryCopies, ACopyLackingAnEntryPointIsRefused) {
  HostFolder host({{"KxVideo.dll", "KxVideo.dll"}, {"KxDisp.dll", "PartialDisp.dll"}});
  EXPECT_EQ(host.Run({"copies", "5"}), "result 0 decoder gone display gone\nresult 0 decoder gone display gone\n");
  HostFolder swapped({{"KxVideo.dll", "KxDisp.dll"}, {"KxDisp.dll", "KxDisp.dll"}});
  EXPECT_EQ(swapped.Run({"copies", "5"}), "result 0 decoder gone display gone\nresult 0 decoder gone display gone\n");
}

// Loading KxDecode.dll removes the copies of slots 0 to 99 that a process
// left behind; without KxAudio.dll it does not load.
TEST(LibraryCopies, StaleCopiesGoWhenKxDecodeLoads) {
  HostFolder host({{"KxDecode.dll", "KxDecode.dll"}, {"KxAudio.dll", "KxAudio.dll"}});
  for (const char* stale : {"KxVideo7.dll", "KxDisp7.dll", "KxVideo99.dll", "KxVideo100.dll", "KxVideo.dll"})
    test::WriteFile(host / stale, std::vector<uint8_t>(10, 1));
  EXPECT_EQ(host.Run({"load"}), "loaded\n");
  EXPECT_FALSE(fs::exists(host / "KxVideo7.dll"));
  EXPECT_FALSE(fs::exists(host / "KxDisp7.dll"));
  EXPECT_FALSE(fs::exists(host / "KxVideo99.dll"));
  EXPECT_TRUE(fs::exists(host / "KxVideo100.dll"));  // no slot's name
  EXPECT_TRUE(fs::exists(host / "KxVideo.dll"));

  HostFolder alone({{"KxDecode.dll", "KxDecode.dll"}});
  EXPECT_EQ(alone.Run({"load"}), "refused\n");
}

// An elementary stream in a slot's ring, ending in a sequence end code.
void Fill(md::MdVideoSlot* slot, const fs::path& file) {
  std::vector<uint8_t> data = test::ReadFile(file);
  data.insert(data.end(), {0, 0, 1, 0xB7});
  ASSERT_LT(data.size(), md::kRingBytes);
  std::copy(data.begin(), data.end(), slot->context.ringBase);
  slot->context.readOffset = 0;
  slot->context.writeOffset = int32_t(data.size());
}

// Two slots on streams of different picture sizes decode picture by
// picture in turn, each in its own copies at its own size: every picture
// is the next frame of its own stream, and each display copy converts it.
TEST(LibraryCopies, TwoSlotsDecodeInTurnEachAtItsOwnSize) {
  test::TempDir settings;
  setenv("ORV_REGISTRY", (settings / "registry").c_str(), 1);  // the decoder's own defaults
  Slot a(0), b(1);
  const fs::path files[2] = {mdtest::Fixture("es.m2v"), mdtest::Fixture("es.m1v")};
  md::MdVideoSlot* slots[2] = {a.s.get(), b.s.get()};
  VideoFieldRequest request{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(md::LoadDecoderLibraries(slots[i]), 1);
    ASSERT_TRUE(md::AllocateVideoBuffers(slots[i]));
    Fill(slots[i], files[i]);
    ASSERT_EQ(slots[i]->decoder.open(&slots[i]->context, &slots[i]->sequence), VIDEO_OK);
    ASSERT_EQ(slots[i]->decoder.decodeStartField(&slots[i]->context, &request), VIDEO_OK) << i;
  }
  EXPECT_EQ(a.s->sequence.horizontalSize, 352);
  EXPECT_EQ(b.s->sequence.horizontalSize, 240);
  int next[2] = {0, 0};
  for (int round = 0; round < 30; ++round)
    for (int i = 0; i < 2; ++i) {
      md::MdVideoSlot* s = slots[i];
      const int w = s->sequence.horizontalSize, h = s->sequence.verticalSize, w16 = (w + 15) & ~15;
      s->context.showLuma = s->context.showChroma = nullptr;
      ASSERT_EQ(s->decoder.decodeField(&s->context, &request), VIDEO_OK) << i << " round " << round;
      if (!s->context.showLuma) continue;
      EXPECT_EQ(test::ReadPatternNumber(s->context.showLuma, size_t(w16), w, h), next[i]) << i;
      std::vector<uint8_t> frame(sizeof(BITMAPINFOHEADER) + size_t(w) * h * 4);
      DvPlanes planes{s->context.showLuma, s->context.showChroma};
      ASSERT_EQ(s->display.drawToMemIni(1280, w, h), 0);
      ASSERT_EQ(s->display.drawToMem(&planes, frame.data(), 1280, w, h), 0);
      // The number's first block, bottom-up: frame n shows bit 0 of n.
      const uint8_t grey = frame[sizeof(BITMAPINFOHEADER) + (size_t(7) * w + 8) * 4];
      EXPECT_EQ(grey > 128, (next[i] & 1) != 0) << i << " frame " << next[i] << " grey " << int(grey);
      ++next[i];
    }
  EXPECT_GE(next[0], 25);
  EXPECT_GE(next[1], 25);
  unsetenv("ORV_REGISTRY");
}

}  // namespace
