// The splitter's outputs as the decoder filters see them: "Orv Splitter"
// with ffmpeg-made MPEG-2 program and MPEG-1 system streams loaded, each of
// its pins' types put to the matching decoder filter's input (QueryAccept)
// and connected to it, as a player's graph build does.
#include <gtest/gtest.h>

#include <string>

#include "outside/splitter/filter/orv_splitter.h"
#include "peers.h"
#include "video_filter_fixture.h"
#include "win32/modules.h"

namespace {

using audiofiltertest::Ask;
using audiofiltertest::PinOf;
using audiofiltertest::RegisteredFilter;
using videofiltertest::VideoModule;
namespace test = orv::test;

// The splitter made through the build's module, as graphrun makes it.
class Splitter {
 public:
  explicit Splitter(const test::fs::path& file) : module_(LoadLibraryA("OrvSplitter.ax")) {
    if (!module_) return;
    auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (!get || get(CLSID_OrvSplitter, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) return;
    factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    if (!filter) return;
    IFileSourceFilter* source = Ask<IFileSourceFilter>(filter, IID_IFileSourceFilter);
    const std::string name = file.string();
    loaded = source ? source->Load(std::wstring(name.begin(), name.end()).c_str(), nullptr) : E_NOINTERFACE;
    if (source) source->Release();
  }
  ~Splitter() {
    if (filter) filter->Release();
    if (module_) FreeLibrary(module_);
  }
  // The first type the named pin offers (freed by the caller).
  AM_MEDIA_TYPE* Offer(const wchar_t* pinName) {
    IPin* pin = PinOf(filter, pinName);
    if (!pin) return nullptr;
    IEnumMediaTypes* e = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    ULONG got = 0;
    if (pin->EnumMediaTypes(&e) == S_OK) {
      if (e->Next(1, &type, &got) != S_OK) type = nullptr;
      e->Release();
    }
    pin->Release();
    return type;
  }

  IBaseFilter* filter = nullptr;
  HRESULT loaded = E_FAIL;

 private:
  HMODULE module_;
};

// The splitter's pin offers a type the decoder's input takes, and the two
// connect (and part again).
void ExpectTaken(const test::fs::path& file, const wchar_t* pinName, RegisteredFilter& decoder) {
  Splitter splitter(file);
  ASSERT_NE(splitter.filter, nullptr);
  ASSERT_EQ(splitter.loaded, S_OK);
  AM_MEDIA_TYPE* offer = splitter.Offer(pinName);
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->bFixedSizeSamples);
  EXPECT_FALSE(offer->bTemporalCompression);
  EXPECT_EQ(offer->lSampleSize, 1u);

  IBaseFilter* filter = decoder.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->QueryAccept(offer), S_OK);
  DeleteMediaType(offer);

  IPin* output = PinOf(splitter.filter, pinName);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->Connect(input, nullptr), S_OK);
  IPin* peer = nullptr;
  if (input->ConnectedTo(&peer) == S_OK) {
    EXPECT_EQ(peer, output);
    peer->Release();
  } else {
    ADD_FAILURE() << "the decoder's input is not connected";
  }
  // Connected pins hold each other's filters: without a graph the test
  // breaks the connection.
  output->Disconnect();
  input->Disconnect();
  output->Release();
  input->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

class SplitterTypes : public ::testing::Test {
 protected:
  // Two seconds of ffmpeg's pattern and a tone in a file of this muxer.
  test::fs::path Make(const char* name, const char* videoCodec, const char* muxer) {
    const test::fs::path out = dir_ / name;
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-f", "lavfi", "-i",
                  "sine=sample_rate=44100:frequency=440", "-t", "2", "-c:v", videoCodec, "-b:v", "1500k", "-c:a",
                  "mp2", "-b:a", "128k", "-f", muxer, out.string()});
    return out;
  }
  test::TempDir dir_{"splittertypes"};
};

TEST_F(SplitterTypes, EachVideoStreamTheSplitterOffersIsTakenByTheVideoDecoder) {
  const struct {
    const char* name;
    const char* codec;
    const char* muxer;
  } cases[] = {{"program.vob", "mpeg2video", "vob"}, {"system.mpg", "mpeg1video", "mpeg"}};
  VideoModule decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTaken(Make(c.name, c.codec, c.muxer), L"Video", decoder);
  }
}

TEST_F(SplitterTypes, EachAudioStreamTheSplitterOffersIsTakenByTheAudioDecoder) {
  const struct {
    const char* name;
    const char* codec;
    const char* muxer;
  } cases[] = {{"program.vob", "mpeg2video", "vob"}, {"system.mpg", "mpeg1video", "mpeg"}};
  RegisteredFilter decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTaken(Make(c.name, c.codec, c.muxer), L"Audio", decoder);
  }
}

}  // namespace
