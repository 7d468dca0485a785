// OrvKxVideo.ax through COM, as a player sees it: its registration, the
// class factory, the pins and the types they take and offer on screens of
// each depth, the answers of Receive, the rate property, the settings
// interface and the private library copies of each instance. Every filter
// is made by CoCreateInstance from a module registered into the test's own
// registry, in a folder of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_filter_fixture.h"
#include "ddraw/ddraw.h"
#include "ui/gdi.h"
#include "dshow/formats.h"
#include "scoped_env.h"
#include "test_filters.h"
#include "video_filter_fixture.h"
#include "win32/registry.h"

namespace {

using namespace audiofiltertest;
using namespace videofiltertest;
using orv::dshow::test::PushSource;
using orv::dshow::test::RecordingSink;
using orv::dshow::test::StreamEvent;

// The checks of the registry come first and DllUnregisterServer last, because unregistering
// removes the very keys that the checks read. Afterwards the same keys must read as empty, and a
// creation attempt must fail with REGDB_E_CLASSNOTREG, so an entry point that returned S_OK
// without removing anything would be noticed.
TEST(VideoFilterModule, RegistersTheFilterWithItsPinsAndTypesAndThePage) {
  VideoModule module;
  const std::string filterKey = "CLSID\\" + GuidText(CLSID_OrvKxVideo);
  const std::string pageKey = "CLSID\\" + GuidText(CLSID_OrvKxVideoPropertyPage);
  EXPECT_EQ(Text(ClassesValue(filterKey, nullptr)), "OrvKxVideo");
  EXPECT_EQ(Text(ClassesValue(filterKey + "\\InprocServer32", nullptr)), module.ModulePath());
  EXPECT_EQ(Text(ClassesValue(pageKey, nullptr)), "OrvMPEGVideo Property Page");
  EXPECT_EQ(Text(ClassesValue(pageKey + "\\InprocServer32", nullptr)), module.ModulePath());

  const std::string instance =
      "CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidText(CLSID_OrvKxVideo);
  EXPECT_EQ(Text(ClassesValue(instance, "FriendlyName")), "OrvKxVideo");
  // FilterData is one binary value that packs the version, the merit and both pins with their
  // media types, so it is parsed back into a record and compared field by field. The pin count is
  // asserted before the pins are indexed, since a short record would otherwise be read past its
  // end.
  const RegisteredRecord r = ParseFilterData(ClassesValue(instance, "FilterData"));
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.merit, 0x00200001u);
  ASSERT_EQ(r.pins.size(), 2u);
  EXPECT_EQ(r.pins[0].flags, 0u);  // not rendered, input, not zero, not many
  EXPECT_EQ(r.pins[0].name, "Input");
  EXPECT_TRUE(IsEqualGUID(r.pins[0].connectsToFilter, GUID_NULL));
  EXPECT_EQ(r.pins[0].connectsToPin, "Output");
  const std::vector<std::pair<GUID, GUID>> inputs = {
      {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_VIDEO},
      {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO},
      {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet},
      {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload},
  };
  // Sizes are asserted equal first because the loop indexes both lists with the same i. The
  // comparison is by position, so registering the same four types in another order fails as well.
  ASSERT_EQ(r.pins[0].types.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(IsEqualGUID(r.pins[0].types[i].first, inputs[i].first)) << "type " << i;
    EXPECT_TRUE(IsEqualGUID(r.pins[0].types[i].second, inputs[i].second)) << "type " << i;
  }
  EXPECT_EQ(r.pins[1].flags, 2u);  // output
  EXPECT_EQ(r.pins[1].name, "Output");
  EXPECT_TRUE(IsEqualGUID(r.pins[1].connectsToFilter, GUID_NULL));
  EXPECT_EQ(r.pins[1].connectsToPin, "Input");
  ASSERT_EQ(r.pins[1].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(r.pins[1].types[0].first, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(r.pins[1].types[0].second, GUID_NULL));

  EXPECT_EQ(module.CallEntry("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(ClassesValue(filterKey, nullptr).empty());
  EXPECT_TRUE(ClassesValue(pageKey, nullptr).empty());
  EXPECT_TRUE(ClassesValue(instance, "FilterData").empty());
  IBaseFilter* gone = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_OrvKxVideo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&gone)),
            REGDB_E_CLASSNOTREG);
}

// Checks the filter from outside, through IBaseFilter and the interfaces it is asked for, then as
// a program built on the base classes would see it, and last through its property page. Each
// pointer gained on the way is released, so the final Release returning 0 shows that none of these
// calls left a reference behind.
TEST(VideoFilterModule, MakesTheFilterWithItsInterfacesPinsAndPage) {
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_OrvKxVideo));
  for (const IID& iid : {IID_IMpegVideoDecSettings, IID_ISpecifyPropertyPages, IID_IKsPropertySet, IID_IMediaFilter}) {
    IUnknown* i = Ask<IUnknown>(filter, iid);
    EXPECT_NE(i, nullptr) << GuidText(iid);
    if (i) i->Release();
  }

  // Two pins, input first.
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Three pins are asked for although two are expected: S_FALSE together with a count of 2 proves
  // that there is no third. Asking for two would give S_OK even if more pins followed.
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  // Next gave each returned pin a reference of its own, so the pins stay usable after the
  // enumerator is gone and are released separately further down.
  pins->Release();
  PIN_DIRECTION dir;
  got[0]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  got[1]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  // QueryId hands back a string allocated with the COM task allocator. The caller owns it, hence a
  // CoTaskMemFree after each of the two calls, before id is used again.
  LPWSTR id = nullptr;
  got[0]->QueryId(&id);
  EXPECT_STREQ(id, L"Input");
  CoTaskMemFree(id);
  got[1]->QueryId(&id);
  EXPECT_STREQ(id, L"Output");
  CoTaskMemFree(id);

  // A program on the base classes asks for pins by index: 0 is the input,
  // every other index the output.
  CBaseFilter* base = static_cast<CBaseFilter*>(filter);
  EXPECT_EQ(base->GetPinCount(), 2);
  EXPECT_EQ(static_cast<IPin*>(base->GetPin(0)), got[0]);
  EXPECT_EQ(static_cast<IPin*>(base->GetPin(1)), got[1]);
  EXPECT_EQ(static_cast<IPin*>(base->GetPin(5)), got[1]);
  got[0]->Release();
  got[1]->Release();

  // The page the filter names is made by the module.
  ISpecifyPropertyPages* pages = Ask<ISpecifyPropertyPages>(filter, IID_ISpecifyPropertyPages);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_OrvKxVideoPropertyPage));
  IPropertyPage* page = nullptr;
  ASSERT_EQ(CoCreateInstance(list.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page)),
            S_OK);
  // The array behind CAUUID belongs to the caller and is freed once its class ID has been used to
  // create the page. Freeing it before CoCreateInstance would leave that call reading released
  // memory.
  CoTaskMemFree(list.pElems);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"OrvKxVideo");
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page->Release(), 0u);
  pages->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// Runs the same creation twice with MultiRun set to 0, once with no other overlay on the display
// and once with one. The first must give a filter; the second must fail with E_FAIL and leave the
// pointer null. The setting and the display script are both in place before CoCreateInstance,
// since it is the creation itself that decides.
TEST(VideoFilterModule, WithMultiRunOffAFilterIsMadeOnlyWhileNoOtherOverlayIsShown) {
  for (int others : {0, 1}) {
    SCOPED_TRACE(others);
    VideoModule module;
    module.registry.Set("MultiRun", 0);
    OrvDirectDrawScript display;
    display.otherOverlays = others;
    OrvScriptDirectDraw(&display);
    IBaseFilter* filter = nullptr;
    // CoCreateInstance is called directly here because the test needs the HRESULT, whereas
    // module.Create() used elsewhere hands back just the pointer.
    const HRESULT hr = CoCreateInstance(CLSID_OrvKxVideo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&filter));
    // The script is taken away straight after the creation and before any assertion. It points at
    // a local of this loop round, and a failing ASSERT returns from the test at once, which would
    // leave the display code with a pointer to a dead object.
    OrvScriptDirectDraw(nullptr);
    if (others == 0) {
      EXPECT_EQ(hr, S_OK);
      ASSERT_NE(filter, nullptr);
      EXPECT_EQ(filter->Release(), 0u);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(filter, nullptr);
    }
    // Whatever the answer, no library copy is left behind.
    EXPECT_TRUE(LibraryCopies(module.Dir(), "OrvKxVideo-DS-").empty());
    EXPECT_TRUE(LibraryCopies(module.Dir(), "OrvKxDisp-DS-").empty());
  }
}

// Follows the number of copies on disk through two lifetimes: two of each library while both
// filters live, one of each after the first is released, none after the second. The middle count
// matters most, because it shows that releasing one instance removes one copy and leaves the other
// instance's copy in place.
TEST(VideoFilterModule, EachInstanceHasItsOwnLibraryCopies) {
  VideoModule module;
  IBaseFilter* first = module.Create();
  ASSERT_NE(first, nullptr);
  IBaseFilter* second = module.Create();
  ASSERT_NE(second, nullptr);
  const std::vector<std::string> decoders = LibraryCopies(module.Dir(), "OrvKxVideo-DS-");
  const std::vector<std::string> displays = LibraryCopies(module.Dir(), "OrvKxDisp-DS-");
  EXPECT_EQ(decoders.size(), 2u);
  EXPECT_EQ(displays.size(), 2u);
  for (const auto& name : decoders) EXPECT_EQ(name.substr(name.size() - 4), ".dll");
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(LibraryCopies(module.Dir(), "OrvKxVideo-DS-").size(), 1u);
  EXPECT_EQ(LibraryCopies(module.Dir(), "OrvKxDisp-DS-").size(), 1u);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_TRUE(LibraryCopies(module.Dir(), "OrvKxVideo-DS-").empty());
  EXPECT_TRUE(LibraryCopies(module.Dir(), "OrvKxDisp-DS-").empty());
}

// ---------------------------------------------------------------------------
// The input pin's types.

TEST(VideoFilterPins, TheInputPinTakesMpegVideoWithFixedSizeSamplesOnly) {
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  Upstream upstream;
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT expected;
  };
  // Takes its type by value, so mpeg2 itself stays unchanged for the other cases. With fixed true
  // the sample size is left as it was; with fixed false SetVariableSize clears the fixed-size
  // flag.
  auto with = [](CMediaType t, bool fixed, bool temporal) {
    if (!fixed) t.SetVariableSize();
    t.SetTemporalCompression(temporal);
    return t;
  };
  const CMediaType mpeg2 = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
  const CMediaType mpeg1 = Mpeg1Type(MEDIASUBTYPE_MPEG1Payload, 352, 240);
  std::vector<Case> cases = {
      {"MPEG-2 video in PES", Mpeg2Type(MEDIATYPE_MPEG2_PES, 720, 480, 2), S_OK},
      {"MPEG-2 video", mpeg2, S_OK},
      {"MPEG-1 packets", Mpeg1Type(MEDIASUBTYPE_MPEG1Packet, 352, 240), S_OK},
      {"MPEG-1 payload", mpeg1, S_OK},
      {"an audio major type", Retyped(mpeg2, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_VIDEO), VFW_E_INVALIDMEDIATYPE},
      {"a stream", Retyped(mpeg1, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Video), VFW_E_INVALIDMEDIATYPE},
      {"variable-size samples", with(mpeg2, false, false), E_FAIL},
      {"temporal compression", with(mpeg2, true, true), E_FAIL},
      {"MPEG-1 video of a system stream", Retyped(mpeg1, MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Video),
       VFW_E_INVALIDSUBTYPE},
      {"MPEG-2 audio", Retyped(mpeg2, MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO), VFW_E_INVALIDSUBTYPE},
      {"decoded pictures", Retyped(mpeg2, MEDIATYPE_Video, MEDIASUBTYPE_YUY2), VFW_E_INVALIDSUBTYPE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(input->ReceiveConnection(upstream.Pin(), &c.type), c.expected);
    // A refusal has to leave the pin unconnected, not merely return an error. After an accepted
    // type the pin is disconnected again, because a pin that already has a peer would turn down
    // the next case whatever its type.
    IPin* peer = nullptr;
    if (c.expected != S_OK) {
      EXPECT_EQ(input->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
      continue;
    }
    ASSERT_EQ(input->ConnectedTo(&peer), S_OK);
    peer->Release();
    EXPECT_EQ(input->Disconnect(), S_OK);
  }
  input->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// ---------------------------------------------------------------------------
// The output pin's offers.

struct Offered {
  GUID subtype;
  WORD bits;
  DWORD compression;
};

TEST(VideoFilterPins, TheOutputOffersWhatTheScreensDepthAllows) {
  const Offered yuy2{MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')};
  const Offered uyvy{MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')};
  const Offered rgb32{MEDIASUBTYPE_RGB32, 32, BI_RGB};
  const Offered rgb24{MEDIASUBTYPE_RGB24, 24, BI_RGB};
  // RGB565 needs BI_BITFIELDS with explicit colour masks, because a 16-bit bitmap marked BI_RGB
  // means 5-5-5 by definition. That is why the two 16-bit RGB formats differ in this field
  // although their bit counts are equal.
  const Offered rgb565{MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS};
  const Offered rgb555{MEDIASUBTYPE_RGB555, 16, BI_RGB};
  const Offered rgb8{MEDIASUBTYPE_RGB8, 8, BI_RGB};
  // The order of each list is part of the check, since offers are compared by index. The first
  // three formats appear at all four depths, and each lower depth adds to the list of the one
  // above: 3 offers at 32 bits, 4 at 24, 6 at 16 and 7 at 8.
  const struct {
    int screenBits;
    std::vector<Offered> offers;
  } cases[] = {
      {32, {yuy2, uyvy, rgb32}},
      {24, {yuy2, uyvy, rgb32, rgb24}},
      {16, {yuy2, uyvy, rgb32, rgb24, rgb565, rgb555}},
      {8, {yuy2, uyvy, rgb32, rgb24, rgb565, rgb555, rgb8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenBits) + "-bit screen");
    // The depth is set before the filter is made and before its offers are read. Being declared
    // ahead of the module, this object is also destroyed after it.
    ScreenDepth screen(c.screenBits);
    VideoModule module;
    IBaseFilter* filter = module.Create();
    ASSERT_NE(filter, nullptr);
    IPin* input = PinOf(filter, L"Input");
    IPin* output = PinOf(filter, L"Output");
    Upstream upstream;
    CMediaType in = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
    // The connected input supplies the size that the offers repeat: 720 by 480 reappears in the
    // source rectangle and in the bitmap header below.
    ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &in), S_OK);

    const std::vector<CMediaType> offers = OffersOf(output);
    ASSERT_EQ(offers.size(), c.offers.size());
    for (size_t i = 0; i < offers.size(); ++i) {
      SCOPED_TRACE(i);
      const CMediaType& t = offers[i];
      const Offered& want = c.offers[i];
      EXPECT_TRUE(IsEqualGUID(t.majortype, MEDIATYPE_Video));
      EXPECT_TRUE(IsEqualGUID(t.subtype, want.subtype));
      EXPECT_TRUE(IsEqualGUID(t.formattype, FORMAT_VideoInfo));
      EXPECT_FALSE(t.bTemporalCompression);
      EXPECT_TRUE(t.bFixedSizeSamples);
      // 1128 is the size of a whole VIDEOINFO: 88 bytes of VIDEOINFOHEADER, then 1036 for the
      // largest member of its union (three masks and 256 colours), rounded up to a multiple of 8.
      // Each offer carries the full block, palette or not. The assertion precedes the cast, so
      // that a shorter block is never read as a VIDEOINFO.
      ASSERT_EQ(t.cbFormat, 1128u);
      const VIDEOINFO& v = *reinterpret_cast<const VIDEOINFO*>(t.pbFormat);
      EXPECT_EQ(v.rcSource.left, 0);
      EXPECT_EQ(v.rcSource.top, 0);
      EXPECT_EQ(v.rcSource.right, 720);
      EXPECT_EQ(v.rcSource.bottom, 480);
      EXPECT_EQ(v.rcTarget.right, 0) << "the target is left to the renderer";
      // Frame times are in units of 100 ns, so 333667 is one picture at about 29.97 per second.
      EXPECT_EQ(v.AvgTimePerFrame, 333667);
      EXPECT_EQ(v.bmiHeader.biSize, 40u);
      EXPECT_EQ(v.bmiHeader.biWidth, 720);
      EXPECT_EQ(v.bmiHeader.biHeight, 480);
      EXPECT_EQ(v.bmiHeader.biPlanes, 1);
      EXPECT_EQ(v.bmiHeader.biBitCount, want.bits);
      EXPECT_EQ(v.bmiHeader.biCompression, want.compression);
      // Bytes per row times rows. For YUY2 that is 720 * 16 / 8 = 1440 bytes a row and 691200 in
      // all; for RGB24 it is 2160 a row and 1036800 in all. No row padding has to be added,
      // because 720 pixels give a multiple of four bytes at each of the depths offered.
      EXPECT_EQ(v.bmiHeader.biSizeImage, 720u * want.bits / 8 * 480);
      EXPECT_EQ(t.lSampleSize, v.bmiHeader.biSizeImage);
      // The masks are looked at for RGB565 alone, where BI_BITFIELDS gives them a meaning. In a
      // VIDEOINFO they share their storage with the colour table, so for RGB8 the same bytes are
      // the first palette entries.
      if (IsEqualGUID(want.subtype, MEDIASUBTYPE_RGB565)) {
        EXPECT_EQ(v.dwBitMasks[0], 0xF800u);
        EXPECT_EQ(v.dwBitMasks[1], 0x07E0u);
        EXPECT_EQ(v.dwBitMasks[2], 0x001Fu);
      }
      EXPECT_EQ(v.bmiHeader.biClrUsed, IsEqualGUID(want.subtype, MEDIASUBTYPE_RGB8) ? 256u : 0u);
    }
    input->Disconnect();
    input->Release();
    output->Release();
    EXPECT_EQ(filter->Release(), 0u);
  }
}

// Reads the palette of the 8-bit offer without connecting the input, so the offers do not depend
// on a connection. RGB8 is the seventh and last offer on an 8-bit screen, hence offers[6] after
// the count has been asserted. Entries 16 to 239 are the filter's spread; the 16 at either end are
// tested apart from it.
TEST(VideoFilterPins, TheEightBitOfferCarriesTheSpreadPaletteWithEveryColourOnce) {
  ScreenDepth screen(8);
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* output = PinOf(filter, L"Output");
  const std::vector<CMediaType> offers = OffersOf(output);
  ASSERT_EQ(offers.size(), 7u);
  const VIDEOINFO& v = *reinterpret_cast<const VIDEOINFO*>(offers[6].pbFormat);
  EXPECT_EQ(v.bmiHeader.biClrUsed, 256u);
  EXPECT_EQ(v.bmiHeader.biClrImportant, 0u);
  // Returns the three colours in red, green, blue order as a vector, so that entries can be
  // compared with one EXPECT and printed on failure. rgbReserved is left out and checked on its
  // own.
  auto rgb = [&](int i) {
    const RGBQUAD& q = v.bmiColors[i];
    return std::vector<int>{q.rgbRed, q.rgbGreen, q.rgbBlue};
  };
  // Entries worked out by hand from the spread: luma step, then the two
  // chroma steps. Entry 23 repeats an earlier colour (86, 0, 0) and entry
  // 236 repeats (175, 255, 255): each is told apart by one more red.
  const struct {
    int index;
    std::vector<int> colour;
  } known[] = {
      {16, {0, 67, 0}},   {17, {0, 41, 0}},        {23, {87, 0, 0}},
      {100, {26, 148, 70}}, {236, {176, 255, 255}}, {239, {255, 194, 255}},
  };
  for (const auto& k : known) EXPECT_EQ(rgb(k.index), k.colour) << "entry " << k.index;
  // Compares each entry of the spread with those before it, 224 entries and 24976 pairs, so a
  // repeated colour is reported with both of its indexes. The end entries are not part of this
  // comparison and may share a colour with the spread.
  for (int i = 16; i < 240; ++i) {
    EXPECT_EQ(v.bmiColors[i].rgbReserved, 0) << i;
    for (int j = 16; j < i; ++j) EXPECT_NE(rgb(i), rgb(j)) << "entries " << j << " and " << i;
  }
  for (int i : {0, 15, 240, 255}) EXPECT_EQ(v.bmiColors[i].rgbReserved, 0) << i;
  EXPECT_EQ(rgb(0), (std::vector<int>{0, 0, 0})) << "the system palette starts with black";
  EXPECT_EQ(rgb(255), (std::vector<int>{255, 255, 255})) << "and ends with white";
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// Installs a system palette with recognisable entries and checks that the first and last 16
// colours of the offer come from it, while the middle does not follow it.
TEST(VideoFilterPins, TheEightBitPaletteTakesItsEndsFromTheScreensSystemPalette) {
  // A system palette of the test's own: every entry a colour of its index.
  PALETTEENTRY system[256];
  // Red rises with the index, green falls, and blue is the index with some bits flipped, so each
  // entry is unique and swapped channels would show. Entry 0 is (0, 255, 90), entry 16 is (16,
  // 239, 74) and entry 255 is (255, 0, 165).
  for (int i = 0; i < 256; ++i) system[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i ^ 0x5A), 0};
  OrvSetSystemPalette(system);
  ScreenDepth screen(8);
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* output = PinOf(filter, L"Output");
  const std::vector<CMediaType> offers = OffersOf(output);
  // The offers are already held in the vector, so nothing below depends on the test's palette
  // still being installed.
  OrvSetSystemPalette(nullptr);
  ASSERT_EQ(offers.size(), 7u);
  const VIDEOINFO& v = *reinterpret_cast<const VIDEOINFO*>(offers[6].pbFormat);
  for (int i = 0; i < 256; ++i) {
    // Jumps from the first end of the palette to the second: entries 0 to 15 are compared, then
    // 240 to 255. The jump comes before i is used, so entry 16 is skipped and entry 240 is not.
    if (i == 16) i = 240;
    const RGBQUAD& q = v.bmiColors[i];
    // The fields are compared by name because the two structures order them differently: RGBQUAD
    // starts with blue, PALETTEENTRY with red. A comparison of raw memory would fail on equal
    // colours.
    EXPECT_EQ((std::vector<int>{q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved}),
              (std::vector<int>{system[i].peRed, system[i].peGreen, system[i].peBlue, 0}))
        << "entry " << i;
  }
  // The spread between the ends is the filter's own, whatever the screen's.
  EXPECT_EQ(v.bmiColors[100].rgbRed, 26);
  EXPECT_EQ(v.bmiColors[100].rgbGreen, 148);
  EXPECT_EQ(v.bmiColors[100].rgbBlue, 70);
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// ---------------------------------------------------------------------------
// The output pin's checks of the renderer's type.

TEST(VideoFilterPins, TheOutputTakesRendererTypesThatFitTheDecodedPictures) {
  const RECT none{0, 0, 0, 0};
  const RECT whole{0, 0, 720, 480};
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT expected;
  };
  const CMediaType yuy2 = RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, whole, none);
  // With an empty target the picture size is not compared: a 352 by 240 source passes although 720
  // by 480 is connected, and just an empty source fails. With a target set, the source must be the
  // whole picture from its corner, the bitmap must match it in size, and the target must have that
  // size at any place. {40, 30, 760, 510} passes, being 720 by 480. The block of 87 bytes is one
  // short of a VIDEOINFOHEADER.
  std::vector<Case> cases = {
      {"YUY2, target left open", yuy2, S_OK},
      {"UYVY", RendererType(MEDIASUBTYPE_UYVY, 16, 720, 480, whole, none), S_OK},
      {"RGB32 top-down", RendererType(MEDIASUBTYPE_RGB32, 32, 720, -480, whole, none), S_OK},
      {"RGB24", RendererType(MEDIASUBTYPE_RGB24, 24, 720, 480, whole, none), S_OK},
      {"RGB565", RendererType(MEDIASUBTYPE_RGB565, 16, 720, 480, whole, none), S_OK},
      {"RGB555", RendererType(MEDIASUBTYPE_RGB555, 16, 720, 480, whole, none), S_OK},
      {"RGB8", RendererType(MEDIASUBTYPE_RGB8, 8, 720, 480, whole, none), S_OK},
      {"another major type", Retyped(yuy2, MEDIATYPE_Audio, MEDIASUBTYPE_YUY2), E_INVALIDARG},
      {"YV12", Retyped(yuy2, MEDIATYPE_Video, MEDIASUBTYPE_YV12), E_INVALIDARG},
      {"a VIDEOINFOHEADER2 block", Reformatted(yuy2, FORMAT_VideoInfo2), VFW_E_TYPE_NOT_ACCEPTED},
      {"no block", Reformatted(yuy2, FORMAT_VideoInfo, 0), VFW_E_TYPE_NOT_ACCEPTED},
      {"a block cut short", Reformatted(yuy2, FORMAT_VideoInfo, 87), VFW_E_TYPE_NOT_ACCEPTED},
      {"no source, no target", RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, none, none), E_FAIL},
      {"no target, any source", RendererType(MEDIASUBTYPE_YUY2, 16, 352, 240, RECT{0, 0, 352, 240}, none), S_OK},
      {"the picture at a place of the window",
       RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, whole, RECT{40, 30, 760, 510}), S_OK},
      {"a bottom-up picture placed", RendererType(MEDIASUBTYPE_RGB32, 32, 720, 480, whole, whole), S_OK},
      {"a narrower source", RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, RECT{0, 0, 704, 480}, whole), E_FAIL},
      {"a source off the corner", RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, RECT{8, 0, 728, 480}, whole),
       E_FAIL},
      {"a stretched target", RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, whole, RECT{0, 0, 1440, 960}), E_FAIL},
      {"a bitmap of another height", RendererType(MEDIASUBTYPE_YUY2, 16, 720, 576, whole, whole), E_FAIL},
  };
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  IPin* output = PinOf(filter, L"Output");
  Upstream upstream;
  CMediaType in = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &in), S_OK);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh sink, so a refused connection cannot influence the next one. Both
    // ends are disconnected, since IPin::Disconnect breaks just its own side, and the sink's count
    // reaching 0 shows that the output pin kept no reference to it.
    RecordingSink* sink = RecordingSink::Create();
    EXPECT_EQ(output->Connect(sink->InputPin(), &c.type), c.expected);
    output->Disconnect();
    sink->InputPin()->Disconnect();
    EXPECT_EQ(sink->Release(), 0u);
  }
  input->Disconnect();
  input->Release();
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// Changes the question from the renderer's type to the input's: with the output already connected,
// may the input switch size? A renderer that set a target rectangle ties the filter to 720 by 480,
// while one that left it empty does not.
TEST(VideoFilterPins, ANewInputSizeMustFitTheRenderersPlacedPicture) {
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  IPin* output = PinOf(filter, L"Output");
  Upstream upstream;
  CMediaType in = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &in), S_OK);
  const RECT whole{0, 0, 720, 480};
  for (bool placed : {true, false}) {
    SCOPED_TRACE(placed ? "placed" : "target left open");
    RecordingSink* sink = RecordingSink::Create();
    CMediaType out = RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, whole, placed ? whole : RECT{});
    ASSERT_EQ(output->Connect(sink->InputPin(), &out), S_OK);
    // The same size is asked again; a smaller picture does not fit a
    // renderer that placed 720 by 480.
    EXPECT_EQ(input->QueryAccept(&in), S_OK);
    CMediaType smaller = Mpeg1Type(MEDIASUBTYPE_MPEG1Payload, 352, 240);
    // QueryAccept says no with S_FALSE, which is a success code, so the exact value is compared; a
    // SUCCEEDED test would take the refusal for consent.
    EXPECT_EQ(input->QueryAccept(&smaller), placed ? S_FALSE : S_OK);
    output->Disconnect();
    sink->InputPin()->Disconnect();
    EXPECT_EQ(sink->Release(), 0u);
    // Back to the connection's size for the next round.
    EXPECT_EQ(input->QueryAccept(&in), S_OK);
  }
  input->Disconnect();
  input->Release();
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Receive's answers.

TEST(VideoFilterStates, ReceiveAnswersWhatTheStreamingChecksFound) {
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  IPin* output = PinOf(filter, L"Output");
  IMemInputPin* memory = Ask<IMemInputPin>(input, IID_IMemInputPin);
  ASSERT_NE(memory, nullptr);
  Upstream upstream;
  SampleMaker samples;
  // Sends a new sample for each call, with a media type attached if one is given, the way an
  // upstream filter announces a format change. The test's own reference is released once Receive
  // has returned.
  auto receive = [&](const AM_MEDIA_TYPE* attached = nullptr) {
    IMediaSample* s = samples.Sample(attached);
    const HRESULT hr = memory->Receive(s);
    s->Release();
    return hr;
  };

  EXPECT_EQ(receive(), VFW_E_NOT_CONNECTED);
  CMediaType type = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &type), S_OK);
  RecordingSink* sink = RecordingSink::Create();
  CMediaType out = RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, RECT{0, 0, 720, 480}, RECT{});
  ASSERT_EQ(output->Connect(sink->InputPin(), &out), S_OK);
  EXPECT_EQ(receive(), VFW_E_WRONG_STATE) << "stopped";
  // The sink is paused ahead of the filter, following the DirectShow order of starting downstream
  // filters first, so that the receiver is ready before anything could be delivered to it.
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(receive(), S_OK);
  ASSERT_EQ(input->BeginFlush(), S_OK);
  EXPECT_EQ(receive(), S_FALSE) << "flushing";
  ASSERT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(receive(), S_OK);
  // A type change the input pin refuses stops the stream.
  CMediaType audio = Retyped(type, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO);
  EXPECT_EQ(receive(&audio), VFW_E_INVALIDMEDIATYPE);
  // This sample has no type attached and would have been accepted before. Its refusal shows that
  // the error stays in force after the sample that caused it.
  EXPECT_EQ(receive(), VFW_E_RUNTIME_ERROR);

  // Both filters are stopped before the pins are disconnected, because base class pins refuse to
  // disconnect while their filter is not stopped.
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(sink->Stop(), S_OK);
  input->Disconnect();
  output->Disconnect();
  sink->InputPin()->Disconnect();
  EXPECT_EQ(sink->Release(), 0u);
  memory->Release();
  input->Release();
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// Takes the filter through its states twice, first without connections and then between an
// upstream pin and a sink. A second Stop on a stopped filter must succeed as well and change
// nothing.
TEST(VideoFilterStates, StopPauseAndRunPassThroughTheirStatesOnlyOnce) {
  VideoModule module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  // GetState is called with a timeout of 0 and must answer S_OK, not VFW_S_STATE_INTERMEDIATE, so
  // each transition has to be complete by the time the call that asked for it returns.
  auto state = [&] {
    FILTER_STATE s = State_Stopped;
    EXPECT_EQ(filter->GetState(0, &s), S_OK);
    return s;
  };
  // Unconnected, every change is taken.
  EXPECT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(state(), State_Paused);
  EXPECT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(state(), State_Running);
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(state(), State_Stopped);
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(state(), State_Stopped);
  // Connected both ways; the downstream allocator is committed from pause
  // and let go at stop.
  IPin* input = PinOf(filter, L"Input");
  IPin* output = PinOf(filter, L"Output");
  Upstream upstream;
  CMediaType type = Mpeg2Type(MEDIATYPE_Video, 720, 480, 2);
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &type), S_OK);
  RecordingSink* sink = RecordingSink::Create();
  CMediaType out = RendererType(MEDIASUBTYPE_YUY2, 16, 720, 480, RECT{0, 0, 720, 480}, RECT{});
  ASSERT_EQ(output->Connect(sink->InputPin(), &out), S_OK);
  ASSERT_EQ(sink->Run(0), S_OK);
  // Here Run is called on a stopped filter, where the unconnected round went through Pause first.
  // Going back from running to paused is covered next, which that round left out.
  EXPECT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(state(), State_Running);
  EXPECT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(state(), State_Paused);
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(state(), State_Stopped);
  EXPECT_EQ(sink->Stop(), S_OK);
  EXPECT_TRUE(sink->Samples().empty()) << "nothing was decoded from nothing";
  input->Disconnect();
  output->Disconnect();
  sink->InputPin()->Disconnect();
  EXPECT_EQ(sink->Release(), 0u);
  input->Release();
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// Sends quality messages to the output pin twice over: directly through its IQualityControl, and
// from the connected sink. A null sender is answered with E_POINTER.
TEST(VideoFilterPins, TheOutputPinTakesTheRenderersQualityMessages) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  rig.Connect();
  IQualityControl* quality = Ask<IQualityControl>(rig.output, IID_IQualityControl);
  ASSERT_NE(quality, nullptr);
  // The members are the type, the proportion, the lateness and the time stamp. A lateness of 20 *
  // 333667 = 6673340 units of 100 ns is twenty pictures, about two thirds of a second; the
  // negative value further down means one picture early.
  const Quality late{Famine, 1000, 20 * 333667, 0};
  EXPECT_EQ(quality->Notify(nullptr, late), E_POINTER);
  EXPECT_EQ(quality->Notify(rig.sink, late), S_OK);
  const Quality early{Flood, 1000, -333667, 0};
  EXPECT_EQ(quality->Notify(rig.sink, early), S_OK);
  // What the sink sends upstream comes here.
  EXPECT_EQ(rig.sink->SendQuality(late), S_OK);
  quality->Release();
}

// ---------------------------------------------------------------------------
// The rate property.

TEST(VideoFilterRate, TheInputPinTakesARateChangeButNeverARateOfNothing) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  rig.Connect();
  IKsPropertySet* set = rig.pinSet;
  AM_SimpleRateChange change{4000000, 20000};
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, nullptr, 0), E_POINTER);
  EXPECT_EQ(set->Set(CLSID_OrvKxVideo, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            E_PROP_SET_UNSUPPORTED);
  // The record takes 16 bytes: 8 for StartTime, 4 for Rate and 4 of padding. A length of 8 covers
  // StartTime alone, so the rate would lie outside the data announced.
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, 8), E_INVALIDARG)
      << "a record cut short is not read";
  ASSERT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            S_OK);
  // A rate of 0 is refused and leaves the rate set before.
  AM_SimpleRateChange stopped{9000000, 0};
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &stopped, sizeof stopped),
            E_INVALIDARG);
  const AM_SimpleRateChange now = rig.Current();
  EXPECT_EQ(now.StartTime, 4000000);
  EXPECT_EQ(now.Rate, 20000);
  // Slower than normal: the engine starts again from the next picture.
  change = {6000000, 5000};
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            S_OK);
  EXPECT_EQ(rig.Current().Rate, 5000);

  LONG word = 0;
  // Properties 2 to 4 accept a plain LONG, unlike property 1 with its 16-byte record. Property 5
  // is not one the pin handles and gets the same code as an unknown set.
  for (DWORD id : {2u, 3u, 4u})
    EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, id, nullptr, 0, &word, sizeof word), S_OK) << id;
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, 5, nullptr, 0, &word, sizeof word), E_PROP_SET_UNSUPPORTED);
}

// Reading the rate has a side effect: it puts the pin back to normal speed, 10000, while the start
// time stays. A caller that needs the value more than once must therefore keep the first answer.
TEST(VideoFilterRate, AskingForTheRateReportsItAndReturnsToNormalSpeed) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  rig.Connect();
  IKsPropertySet* set = rig.pinSet;
  AM_SimpleRateChange change{3000000, 15000};
  ASSERT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            S_OK);
  struct Case {
    DWORD id;
    HRESULT expected;
    DWORD returned;
    std::vector<uint8_t> data;  // the bytes written, empty: none
  };
  // Copies the raw memory of a record, padding included. The padding has no defined content, which
  // is why the comparison below leaves those bytes out.
  auto bytes = [](const auto& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
  };
  const AM_SimpleRateChange set15000{3000000, 15000};
  const AM_SimpleRateChange normal{3000000, 10000};
  const LONG maxFullRate = 8;
  // Each question reports the rate in force and leaves normal speed behind.
  const Case cases[] = {
      {AM_RATE_SimpleRateChange, S_OK, 16, bytes(set15000)},
      {AM_RATE_SimpleRateChange, S_OK, 16, bytes(normal)},
      {AM_RATE_ExactRateChange, S_OK, 16, bytes(normal)},
      {AM_RATE_MaxFullDataRate, S_OK, 4, bytes(maxFullRate)},
      {AM_RATE_Step, S_OK, 1, {}},
      {5, E_PROP_SET_UNSUPPORTED, 0xEEEEEEEE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The buffer is twice the size of the largest record and filled with 0xEE. The expected bytes
    // are padded with the same value, so a write beyond the end of a record shows up as a
    // difference.
    std::vector<uint8_t> data(32, 0xEE);
    DWORD returned = 0xEEEEEEEE;
    EXPECT_EQ(set->Get(AM_KSPROPSETID_TSRateChange, c.id, nullptr, 0, data.data(), DWORD(data.size()), &returned),
              c.expected);
    EXPECT_EQ(returned, c.returned);
    std::vector<uint8_t> expected = c.data;
    expected.resize(32, 0xEE);
    if (c.id == AM_RATE_SimpleRateChange || c.id == AM_RATE_ExactRateChange)
      for (size_t i = 12; i < 16; ++i) expected[i] = data[i];  // the record's padding
    EXPECT_EQ(data, expected);
  }
  // Blocks that cannot take the record are not written.
  std::vector<uint8_t> small(15, 0xEE);
  DWORD returned = 0;
  EXPECT_EQ(set->Get(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, small.data(), 15, &returned),
            E_INVALIDARG);
  EXPECT_EQ(small, std::vector<uint8_t>(15, 0xEE));
  // Another set is no business of the pin's.
  EXPECT_EQ(set->Get(CLSID_OrvKxVideo, AM_RATE_SimpleRateChange, nullptr, 0, small.data(), 15, &returned), S_OK);
  EXPECT_EQ(small, std::vector<uint8_t>(15, 0xEE));

  DWORD support = 0;
  for (DWORD id = 1; id <= 4; ++id) {
    support = 0;
    EXPECT_EQ(set->QuerySupported(AM_KSPROPSETID_TSRateChange, id, &support), S_OK);
    EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET));
  }
  EXPECT_EQ(set->QuerySupported(AM_KSPROPSETID_TSRateChange, 1, nullptr), S_OK);
  EXPECT_EQ(set->QuerySupported(AM_KSPROPSETID_TSRateChange, 5, &support), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(set->QuerySupported(CLSID_OrvKxVideo, 1, &support), E_PROP_SET_UNSUPPORTED);
}

// The filter has a property set of its own, named by its class ID, whose property 1 is handed on
// to the input pin. The test compares the rate before and after connecting, because an unconnected
// pin gives S_OK without taking the value: 10000 stays until the connection is made, then 12000
// arrives.
TEST(VideoFilterRate, TheFiltersOwnSetPassesPropertyOneToAConnectedInputPin) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  IKsPropertySet* set = rig.filterSet;
  AM_SimpleRateChange change{1000000, 12000};
  // Unconnected: taken, and nothing changes.
  EXPECT_EQ(set->Set(CLSID_OrvKxVideo, 1, nullptr, 0, &change, sizeof change), S_OK);
  EXPECT_EQ(rig.Current().Rate, 10000);

  rig.Connect();
  EXPECT_EQ(set->Set(CLSID_OrvKxVideo, 1, nullptr, 0, &change, sizeof change), S_OK);
  EXPECT_EQ(rig.Current().Rate, 12000);
  EXPECT_EQ(set->Set(CLSID_OrvKxVideo, 1, nullptr, 0, &change, sizeof change), S_OK);
  EXPECT_EQ(set->Set(CLSID_OrvKxVideo, 1, nullptr, 0, nullptr, 0), E_POINTER);
  // The rate is changed to 30000 before the two calls that must be refused, so if either took
  // effect the check after them would find 30000 in place of 12000.
  change.Rate = 30000;
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, 1, nullptr, 0, &change, sizeof change), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(set->Set(CLSID_OrvKxVideo, 2, nullptr, 0, &change, sizeof change), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(rig.Current().Rate, 12000);
  // Get and QuerySupported answer and write nothing.
  DWORD word = 0xEEEEEEEE, returned = 0xEEEEEEEE;
  EXPECT_EQ(set->Get(CLSID_OrvKxVideo, 1, nullptr, 0, &word, sizeof word, &returned), S_OK);
  EXPECT_EQ(set->QuerySupported(CLSID_OrvKxVideo, 1, &word), S_OK);
  EXPECT_EQ(word, 0xEEEEEEEEu);
  EXPECT_EQ(returned, 0xEEEEEEEEu);
}

// ---------------------------------------------------------------------------
// The settings interface.

TEST(VideoFilterSettings, ReportAndStoreTheQualityAndDeinterlaceChoices) {
  VideoModule module;
  // Set before the filter is made, so that the 1 found by GetSettings below can be traced to the
  // registry.
  module.registry.Set("OverlayMixer", 1);
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IMpegVideoDecSettings* settings = Ask<IMpegVideoDecSettings>(filter, IID_IMpegVideoDecSettings);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetSettings(nullptr), E_POINTER);
  EXPECT_EQ(settings->SetSettings(nullptr), E_POINTER);
  MpegVideoDecSettings s{};
  ASSERT_EQ(settings->GetSettings(&s), S_OK);
  EXPECT_EQ(s.VFilter, 1u);
  EXPECT_EQ(s.VQuality, 0u);
  EXPECT_EQ(s.Reserved, 0u);
  EXPECT_EQ(s.OverlayMixer, 1u) << "the registry's value";

  // One-field decoding: OddField on, and no de-interlacing.
  const MpegVideoDecSettings oneField{0, 2, 77, 0};
  ASSERT_EQ(settings->SetSettings(&oneField), S_OK);
  // The 9 passed to RegReadDword is a number that none of these checks expects, so it cannot pass
  // for a stored value.
  EXPECT_EQ(RegReadDword("OddField", 9), 1u);
  EXPECT_EQ(RegReadDword("VQuality", 9), 2u);
  EXPECT_EQ(RegReadDword("VFilter", 9), 0u);
  ASSERT_EQ(settings->GetSettings(&s), S_OK);
  EXPECT_EQ(s.VFilter, 0u);
  EXPECT_EQ(s.VQuality, 2u);
  EXPECT_EQ(s.Reserved, 77u) << "kept as given";
  // One-field pictures are never de-interlaced.
  const MpegVideoDecSettings deinterlaceFields{1, 2, 77, 0};
  ASSERT_EQ(settings->SetSettings(&deinterlaceFields), S_OK);
  EXPECT_EQ(RegReadDword("VFilter", 9), 0u);
  ASSERT_EQ(settings->GetSettings(&s), S_OK);
  EXPECT_EQ(s.VFilter, 0u);
  // Frame decoding again, de-interlaced.
  const MpegVideoDecSettings frames{1, 5, 77, 0};
  ASSERT_EQ(settings->SetSettings(&frames), S_OK);
  EXPECT_EQ(RegReadDword("OddField", 9), 0u);
  EXPECT_EQ(RegReadDword("VQuality", 9), 5u);
  EXPECT_EQ(RegReadDword("VFilter", 9), 1u);
  ASSERT_EQ(settings->GetSettings(&s), S_OK);
  EXPECT_EQ(s.VFilter, 1u);
  EXPECT_EQ(s.VQuality, 5u);
  // Unchanged values are not written again.
  RegWriteDword("VQuality", 3);
  RegWriteDword("VFilter", 3);
  ASSERT_EQ(settings->SetSettings(&frames), S_OK);
  EXPECT_EQ(RegReadDword("VQuality", 9), 3u);
  EXPECT_EQ(RegReadDword("VFilter", 9), 3u);

  settings->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

}  // namespace
