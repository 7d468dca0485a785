// The filter mapper's enumeration by merit, filters made through the class
// table, and result-code texts.
#include <gtest/gtest.h>

#include "fake_filters.h"

namespace {

using namespace orv::dshowtest;

struct Listed {
  std::string name;
  CLSID clsid;
};

std::vector<Listed> Enumerate(DWORD merit) {
  IFilterMapper* mapper = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  std::vector<Listed> out;
  if (!mapper) return out;
  IEnumRegFilters* e = nullptr;
  EXPECT_EQ(mapper->EnumMatchingFilters(&e, merit, FALSE, GUID{}, GUID{}, FALSE, FALSE, GUID{}, GUID{}), S_OK);
  REGFILTER* r = nullptr;
  ULONG got = 0;
  while (e->Next(1, &r, &got) == S_OK && got == 1) {
    out.push_back({Narrow(r->Name), r->Clsid});
    CoTaskMemFree(r);
  }
  e->Release();
  mapper->Release();
  return out;
}

std::vector<std::string> Names(const std::vector<Listed>& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.name);
  return out;
}

TEST(FilterMapper, FiltersComeByMeritAtOrAboveTheOneAsked) {
  RegisteredFake splitter(FakeClsid(1), L"Orv Splitter", MERIT_DO_NOT_USE, SplitterRole(true, true));
  RegisteredFake reader(FakeClsid(2), L"Orv Clipmere Reader", MERIT_DO_NOT_USE, ReaderRole());
  RegisteredFake video(FakeClsid(3), L"OrvKxVideo", MERIT_NORMAL, VideoDecoderRole());
  RegisteredFake audio(FakeClsid(4), L"OrvKxAudio", MERIT_DO_NOT_USE - 1, AudioDecoderRole());

  EXPECT_EQ(Names(Enumerate(MERIT_DO_NOT_USE)),
            (std::vector<std::string>{"OrvKxVideo", "Orv Splitter", "Orv Clipmere Reader"}));
  EXPECT_EQ(Names(Enumerate(MERIT_DO_NOT_USE + 1)), (std::vector<std::string>{"OrvKxVideo"}));
  EXPECT_EQ(Names(Enumerate(0)).size(), 4u);

  // The CLSID listed makes the filter; its pins are found by name.
  const auto listed = Enumerate(MERIT_DO_NOT_USE);
  IBaseFilter* made = nullptr;
  ASSERT_EQ(CoCreateInstance(listed[2].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(made->FindPin(L"Audio", &pin), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(Narrow(id), "Audio");
  CoTaskMemFree(id);
  pin->Release();
  EXPECT_EQ(made->FindPin(L"Subtitle", &pin), VFW_E_NOT_FOUND);
  IMpegReaderPosition* position = nullptr;
  EXPECT_EQ(made->QueryInterface(IID_IMpegReaderPosition, reinterpret_cast<void**>(&position)), S_OK);
  position->Release();
  made->Release();

  // A second registration of a CLSID replaces the first.
  {
    IFilterMapper* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    EXPECT_EQ(mapper->RegisterFilter(FakeClsid(4), L"OrvKxAudio", MERIT_PREFERRED), S_OK);
    EXPECT_EQ(mapper->UnregisterFilter(FakeClsid(9)), VFW_E_NOT_FOUND);
    mapper->Release();
  }
  EXPECT_EQ(Names(Enumerate(MERIT_DO_NOT_USE)),
            (std::vector<std::string>{"OrvKxAudio", "OrvKxVideo", "Orv Splitter", "Orv Clipmere Reader"}));
}

TEST(FilterMapper, NothingRegisteredOnceTheFakesAreGone) {
  { RegisteredFake splitter(FakeClsid(1), L"Orv Splitter", MERIT_NORMAL, SplitterRole(true, true)); }
  EXPECT_TRUE(Enumerate(0).empty());
  IBaseFilter* made = nullptr;
  EXPECT_EQ(CoCreateInstance(FakeClsid(1), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&made)),
            REGDB_E_CLASSNOTREG);
}

TEST(ErrorText, KnownCodesHaveTheirTextOthersTheirNumberAndShortBuffersACutText) {
  char text[128];
  EXPECT_GT(AMGetErrorTextA(VFW_E_CANNOT_RENDER, text, sizeof text), 0u);
  EXPECT_STREQ(text, "No combination of filters could be found to render the stream.");
  EXPECT_EQ(AMGetErrorTextA(HRESULT(0x80041234), text, sizeof text), 25u);
  EXPECT_STREQ(text, "Unknown error 0x80041234.");
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, text, 6), 5u);
  EXPECT_STREQ(text, "Unspe");
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, text, 0), 0u);
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, nullptr, 10), 0u);
}

}  // namespace
