// The filter mapper's enumeration by merit, filters made through the class
// table, filters registered in the registry, and result-code texts.
#include <gtest/gtest.h>

#include <optional>

#include "dshow/formats.h"
#include "dshow/registration.h"
#include "fake_filters.h"
#include "peers.h"
#include "scoped_env.h"
#include "test_filter_module.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

using namespace orv::dshowtest;

// One filter as the mapper lists it, copied out of the mapper's record so that it stays valid once
// that record is freed.
struct Listed {
  std::string name;
  CLSID clsid;
};

// The pins a filter must have (no pins and GUID_NULL: any filter).
struct PinsAsked {
  // The flag and the type are separate conditions: a major type other than GUID_NULL narrows the
  // listing even while its flag is FALSE, as the video input case in
  // RegisteredPinsAnswerForTheMajorTypesAsked expects.
  BOOL inputNeeded = FALSE;
  GUID inMajor{};
  BOOL outputNeeded = FALSE;
  GUID outMajor{};
};

// Lists the filters a newly made mapper offers, in the mapper's order. Minor types are left at
// GUID_NULL, so matching goes by major type alone. The checks are EXPECT because gtest's ASSERT
// macros need a function returning void.
std::vector<Listed> Enumerate(DWORD merit, const PinsAsked& pins = {}) {
  IFilterMapper* mapper = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  std::vector<Listed> out;
  // The failed EXPECT above does not stop the function, so a null mapper has to be caught before
  // it is called.
  if (!mapper) return out;
  IEnumRegFilters* e = nullptr;
  EXPECT_EQ(mapper->EnumMatchingFilters(&e, merit, pins.inputNeeded, pins.inMajor, GUID{}, FALSE, pins.outputNeeded,
                                        pins.outMajor, GUID{}),
            S_OK);
  REGFILTER* r = nullptr;
  ULONG got = 0;
  // Records are asked for one at a time, so at the end of the list Next no longer returns S_OK and
  // the loop stops.
  while (e->Next(1, &r, &got) == S_OK && got == 1) {
    // The name is narrowed into a string of its own before the record goes back to the task
    // allocator; r may not be read after that.
    out.push_back({Narrow(r->Name), r->Clsid});
    CoTaskMemFree(r);
  }
  e->Release();
  mapper->Release();
  return out;
}

// Keeps the order of the list, so comparing the result with a vector checks the ranking as well as
// which filters are present.
std::vector<std::string> Names(const std::vector<Listed>& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.name);
  return out;
}

TEST(FilterMapper, FiltersComeByMeritAtOrAboveTheOneAsked) {
  // These objects are not used by name afterwards. Each keeps its filter registered until the end
  // of its scope, so they must outlive the enumerations below.
  RegisteredFake splitter(FakeClsid(1), L"Orv Splitter", MERIT_DO_NOT_USE, SplitterRole(true, true));
  RegisteredFake reader(FakeClsid(2), L"Orv Clipmere Reader", MERIT_DO_NOT_USE, ReaderRole());
  RegisteredFake video(FakeClsid(3), L"OrvKxVideo", MERIT_NORMAL, VideoDecoderRole());
  RegisteredFake audio(FakeClsid(4), L"OrvKxAudio", MERIT_DO_NOT_USE - 1, AudioDecoderRole());

  // The audio decoder sits one below the limit and is left out. The splitter and the reader have
  // equal merit and are expected in the order they were registered.
  EXPECT_EQ(Names(Enumerate(MERIT_DO_NOT_USE)),
            (std::vector<std::string>{"OrvKxVideo", "Orv Splitter", "Orv Clipmere Reader"}));
  // One above MERIT_DO_NOT_USE drops the two filters that sit exactly on it, which shows that the
  // limit itself is inclusive.
  EXPECT_EQ(Names(Enumerate(MERIT_DO_NOT_USE + 1)), (std::vector<std::string>{"OrvKxVideo"}));
  EXPECT_EQ(Names(Enumerate(0)).size(), 4u);

  // The CLSID listed makes the filter; its pins are found by name.
  const auto listed = Enumerate(MERIT_DO_NOT_USE);
  IBaseFilter* made = nullptr;
  // Index 2 is the Clipmere Reader, last of the three names checked above. ASSERT stops the test
  // here, since the calls that follow go through the pointer.
  ASSERT_EQ(CoCreateInstance(listed[2].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(made->FindPin(L"Audio", &pin), S_OK);
  LPWSTR id = nullptr;
  // QueryId hands over a string from the task allocator, which the caller frees.
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(Narrow(id), "Audio");
  CoTaskMemFree(id);
  pin->Release();
  // A pin that is not found brings no reference, so there is no Release for this call.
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
    // This goes to the mapper directly while the RegisteredFake for the same CLSID is still alive.
    // The merit rises from just under MERIT_DO_NOT_USE to MERIT_PREFERRED, so a filter that was
    // left out before should now lead the list.
    EXPECT_EQ(mapper->RegisterFilter(FakeClsid(4), L"OrvKxAudio", MERIT_PREFERRED), S_OK);
    // No fake uses number 9, so removing it has to report that nothing was found rather than
    // succeed quietly.
    EXPECT_EQ(mapper->UnregisterFilter(FakeClsid(9)), VFW_E_NOT_FOUND);
    mapper->Release();
  }
  // Four names with the audio decoder appearing once: the new merit took the place of the old one
  // and did not add a second entry.
  EXPECT_EQ(Names(Enumerate(MERIT_DO_NOT_USE)),
            (std::vector<std::string>{"OrvKxAudio", "OrvKxVideo", "Orv Splitter", "Orv Clipmere Reader"}));
}

// The inner braces end the registration before the checks. Both sides must then be empty: the
// mapper's listing at merit 0, and the class table, which can no longer make the CLSID.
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
  // The return value counts characters without the terminator: 14 for "Unknown error ", 10 for the
  // hexadecimal number and 1 for the full stop make 25.
  EXPECT_EQ(AMGetErrorTextA(HRESULT(0x80041234), text, sizeof text), 25u);
  EXPECT_STREQ(text, "Unknown error 0x80041234.");
  // A buffer of 6 has room for five characters and the terminator, and the count returned is that
  // of the cut text.
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, text, 6), 5u);
  EXPECT_STREQ(text, "Unspe");
  // With no room even for a terminator, or with no buffer at all, the result is 0.
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, text, 0), 0u);
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, nullptr, 10), 0u);
}

// ---------------------------------------------------------------------
// Filters registered in the registry (dshow/registration.h), each test
// with a registry of its own.

std::string GuidText(REFGUID g) {
  // The constant covers the 38 characters of the braced form and the terminator, so the returned
  // string ends at the closing brace.
  char text[CHARS_IN_GUID];
  OrvStringFromGUIDA(g, text, CHARS_IN_GUID);
  return text;
}

// Points ORV_REGISTRY at a file in a temporary directory, so entries written by one test are not
// seen by the next. The members are built before SetUp runs, so the variable is already set when
// the mapper is created, and TearDown releases the mapper before they are destroyed.
class RegistryFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper_)),
              S_OK);
  }
  void TearDown() override {
    // gtest runs TearDown even when an ASSERT in SetUp failed, so the mapper may still be null
    // here.
    if (mapper_) mapper_->Release();
  }

  // A value of a key of HKEY_CLASSES_ROOT; nullopt when the key or value is missing.
  static std::optional<std::string> Value(const std::string& key, const char* name, DWORD* type = nullptr) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
    DWORD t = 0, size = 0;
    std::optional<std::string> out;
    // The first query passes no buffer and just learns the size; the second fills a string of that
    // size. A null name reads the key's default value.
    if (RegQueryValueExA(h, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS) {
      std::string data(size, '\0');
      if (RegQueryValueExA(h, name, nullptr, &t, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
        // A stored REG_SZ includes its terminator, which is dropped to allow comparison with plain
        // strings. Binary data keeps a final zero byte: a FilterData without pins ends in a zero
        // count, and trimming it would spoil the comparison.
        if (t == REG_SZ && !data.empty() && data.back() == '\0') data.pop_back();
        out = data;
        // The type is reported on success only; otherwise the caller's variable keeps its value.
        if (type) *type = t;
      }
    }
    RegCloseKey(h);
    return out;
  }
  static bool KeyExists(const std::string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  }
  // The key holding one registration. For instance "one" it is CLSID\{category}\Instance\one, with
  // the category in braces.
  static std::string InstanceKey(REFCLSID category, const std::string& instance) {
    return "CLSID\\" + GuidText(category) + "\\Instance\\" + instance;
  }
  // An entry written by hand, as a damaged or foreign registration would be.
  static void WriteEntry(const std::string& instance, const std::string& clsid, DWORD dataType,
                         const std::vector<uint8_t>& data) {
    // Goes straight to the registry functions, past the checks RegisterFilter makes. A failed
    // ASSERT here leaves this helper but not the test that called it.
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, InstanceKey(CLSID_LegacyAmFilterCategory, instance).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The instance name doubles as the friendly name, so a listing tells which of the handwritten
    // entries were accepted. The size includes the terminator, as REG_SZ expects.
    RegSetValueExA(h, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(instance.c_str()),
                   DWORD(instance.size() + 1));
    RegSetValueExA(h, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()), DWORD(clsid.size() + 1));
    // The type is a parameter so that well-formed bytes can also be stored under the wrong type.
    RegSetValueExA(h, "FilterData", 0, dataType, data.data(), DWORD(data.size()));
    RegCloseKey(h);
  }
  // A registration with no pins.
  HRESULT RegisterBare(const CLSID& clsid, const wchar_t* name, DWORD merit, const CLSID* category = nullptr) {
    // Version 1 with a count of zero, so the null pin list is valid. No instance name is given, so
    // the entry goes under the CLSID, and a repeated call for the same CLSID and category would
    // overwrite it.
    const REGFILTER2 record = {1, merit, 0, nullptr};
    return mapper_->RegisterFilter(clsid, name, nullptr, category, nullptr, &record);
  }

  // Must stay declared before registry_, whose initializer builds its path from it.
  orv::test::TempDir dir_{"dshowregistry"};
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (dir_ / "registry").c_str()};
  IFilterMapper2* mapper_ = nullptr;
};

// The little-endian bytes of the documented FilterData layout.
struct Bytes {
  std::vector<uint8_t> v;
  // Low byte first: 0x00654321 becomes 21 43 65 00. Returning the object lets a whole record be
  // written as one chain.
  Bytes& U32(DWORD x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return *this;
  }
  // Sixteen bytes: the three numeric fields low byte first, then the eight bytes of Data4 in their
  // own order.
  Bytes& Guid(const GUID& g) {
    U32(g.Data1);
    v.insert(v.end(), {uint8_t(g.Data2), uint8_t(g.Data2 >> 8), uint8_t(g.Data3), uint8_t(g.Data3 >> 8)});
    v.insert(v.end(), g.Data4, g.Data4 + 8);
    return *this;
  }
  // A length in bytes, then the text without a terminator: "In" becomes 02 00 00 00 49 6E, and an
  // empty text is four zero bytes.
  Bytes& Text(const std::string& t) {
    U32(DWORD(t.size()));
    v.insert(v.end(), t.begin(), t.end());
    return *this;
  }
};

TEST_F(RegistryFilters, RegisterFilterWritesTheEntryAndUnregisterRemovesIt) {
  const CLSID category = FakeClsid(40);
  const CLSID connects = FakeClsid(41);
  // The null minor type of the second entry is expected in the data as an all-zero GUID.
  const REGPINTYPES inTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}, {&MEDIATYPE_Stream, nullptr}};
  const REGPINTYPES outTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
  // The two pins split the flags between them. The first sets just bMany, written as 8; the second
  // sets the other three, written together as 1 | 2 | 4.
  const REGFILTERPINS pins[] = {
      {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, TRUE, nullptr, nullptr, 2, inTypes},
      {const_cast<LPWSTR>(L"Ausgang \u00e9\u4e2d"), TRUE, TRUE, TRUE, FALSE, &connects, L"Next", 1, outTypes},
  };
  const REGFILTER2 record = {1, 0x00654321, 2, pins};
  // A value that is neither null nor a real object, so the check for null after the call proves
  // that RegisterFilter wrote to it. It is not dereferenced.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  ASSERT_EQ(mapper_->RegisterFilter(FakeClsid(42), L"Orv Decoder \u00e9", &moniker, &category, L"one", &record), S_OK);
  EXPECT_EQ(moniker, nullptr);

  const std::string key = InstanceKey(category, "one");
  DWORD type = 0;
  EXPECT_EQ(Value(key, "FriendlyName"), "Orv Decoder \xc3\xa9");
  EXPECT_EQ(Value(key, "CLSID"), GuidText(FakeClsid(42)));
  const auto data = Value(key, "FilterData", &type);
  ASSERT_TRUE(data);
  EXPECT_EQ(type, REG_BINARY);
  Bytes want;
  // The record starts with version, merit and pin count. Each pin follows with its flags, name,
  // connected filter, connected pin name, type count and pairs of type GUIDs. An absent connected
  // filter or pin name is written as a zero GUID or an empty text.
  want.U32(1).U32(0x00654321).U32(2);
  want.U32(8).Text("In").Guid(GUID{}).Text("").U32(2);
  want.Guid(MEDIATYPE_Audio).Guid(MEDIASUBTYPE_MPEG1AudioPayload).Guid(MEDIATYPE_Stream).Guid(GUID{});
  // The name is stored as UTF-8 and its length counts bytes: 8 for "Ausgang ", 2 for the accented
  // letter and 3 for the last character give 13.
  want.U32(1 | 2 | 4).Text("Ausgang \xc3\xa9\xe4\xb8\xad").Guid(connects).Text("Next").U32(1);
  want.Guid(MEDIATYPE_Audio).Guid(MEDIASUBTYPE_PCM);
  EXPECT_EQ(std::vector<uint8_t>(data->begin(), data->end()), want.v);

  // A second registration of the instance replaces the first.
  const REGFILTER2 bare = {1, 7, 0, nullptr};
  ASSERT_EQ(mapper_->RegisterFilter(FakeClsid(43), L"Other", nullptr, &category, L"one", &bare), S_OK);
  EXPECT_EQ(Value(key, "FriendlyName"), "Other");
  EXPECT_EQ(Value(key, "CLSID"), GuidText(FakeClsid(43)));
  // The replaced value is exactly these twelve bytes, so nothing of the earlier, longer record
  // with its pins is left behind.
  const std::vector<uint8_t> bareData = Bytes{}.U32(1).U32(7).U32(0).v;
  EXPECT_EQ(Value(key, "FilterData"), std::string(bareData.begin(), bareData.end()));
  // Without an instance name the entry goes under the filter's CLSID.
  ASSERT_EQ(mapper_->RegisterFilter(FakeClsid(43), L"Other", nullptr, nullptr, nullptr, &bare), S_OK);
  // A null category stands for CLSID_LegacyAmFilterCategory.
  const std::string byClsid = InstanceKey(CLSID_LegacyAmFilterCategory, GuidText(FakeClsid(43)));
  EXPECT_EQ(Value(byClsid, "CLSID"), GuidText(FakeClsid(43)));

  // Removal goes by category and instance. The entry under the same CLSID in the other category
  // survives this call, as its own successful removal below shows.
  EXPECT_EQ(mapper_->UnregisterFilter(&category, L"one", FakeClsid(43)), S_OK);
  EXPECT_FALSE(KeyExists(key));
  EXPECT_EQ(mapper_->UnregisterFilter(&category, L"one", FakeClsid(43)), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(mapper_->UnregisterFilter(nullptr, nullptr, FakeClsid(43)), S_OK);
  EXPECT_FALSE(KeyExists(byClsid));
}

// Each refusal must come before any key is created, so that no half-written entry is left for a
// later enumeration.
TEST_F(RegistryFilters, RefusedRegistrationsWriteNothing) {
  const REGPINTYPES types[] = {{&MEDIATYPE_Audio, nullptr}};
  // The pin claims one media type but has no list for it; pinsMissing does the same one level up,
  // with a count of one and no pins.
  const REGFILTERPINS noTypes[] = {
      {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, nullptr}};
  const REGFILTERPINS good[] = {{const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, types}};
  const REGFILTER2 fine = {1, MERIT_NORMAL, 1, good};
  const REGFILTER2 version2 = {2, MERIT_NORMAL, 1, good};
  const REGFILTER2 pinsMissing = {1, MERIT_NORMAL, 1, nullptr};
  const REGFILTER2 typesMissing = {1, MERIT_NORMAL, 1, noTypes};
  struct Case {
    const char* what;
    const wchar_t* name;
    const wchar_t* instance;
    const REGFILTER2* record;
    HRESULT want;
  };
  // Each row departs from a valid call in one respect. The backslash matters because it separates
  // keys in a registry path, so the instance name would turn into two nested keys.
  const Case cases[] = {
      {"no name", nullptr, nullptr, &fine, E_POINTER},
      {"no record", L"Orv", nullptr, nullptr, E_POINTER},
      {"another version", L"Orv", nullptr, &version2, E_INVALIDARG},
      {"pins missing", L"Orv", nullptr, &pinsMissing, E_POINTER},
      {"types missing", L"Orv", nullptr, &typesMissing, E_POINTER},
      {"an empty instance", L"Orv", L"", &fine, E_INVALIDARG},
      {"an instance with a backslash", L"Orv", L"a\\b", &fine, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
    EXPECT_EQ(mapper_->RegisterFilter(FakeClsid(50), c.name, &moniker, nullptr, c.instance, c.record), c.want)
        << c.what;
    EXPECT_EQ(moniker, nullptr) << c.what;
    // This looks at the category's own key, above Instance, so even an empty parent key would be
    // noticed. The check can be repeated for every row because the earlier rows wrote nothing
    // either.
    EXPECT_FALSE(KeyExists("CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory))) << c.what;
  }
}

TEST_F(RegistryFilters, CategoriesAreCreatedAndTheSecondEnumerationIsNotOffered) {
  const CLSID category = FakeClsid(60);
  EXPECT_EQ(mapper_->CreateCategory(category, MERIT_NORMAL, L"Orv Things"), S_OK);
  // The Instance key exists before any filter has been registered in the category.
  EXPECT_TRUE(KeyExists("CLSID\\" + GuidText(category) + "\\Instance"));
  EXPECT_EQ(Value("CLSID\\" + GuidText(category), nullptr), "Orv Things");

  // The output pointer starts out as a non-null dummy, so the check below shows that it is cleared
  // even though the call is not implemented.
  IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(mapper_->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr),
            E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
  // Both mappers are one object.
  IFilterMapper* first = nullptr;
  ASSERT_EQ(mapper_->QueryInterface(IID_IFilterMapper, reinterpret_cast<void**>(&first)), S_OK);
  first->Release();
}

TEST_F(RegistryFilters, TheFirstMapperListsThemBesideTheProcesssOwnByMerit) {
  RegisteredFake video(FakeClsid(3), L"OrvKxVideo", MERIT_NORMAL, VideoDecoderRole());
  RegisteredFake splitter(FakeClsid(1), L"Orv Splitter", MERIT_DO_NOT_USE, SplitterRole(true, true));
  ASSERT_EQ(RegisterBare(FakeClsid(70), L"Registered Preferred", MERIT_PREFERRED), S_OK);
  ASSERT_EQ(RegisterBare(FakeClsid(71), L"Registered Do Not Use", MERIT_DO_NOT_USE), S_OK);
  ASSERT_EQ(RegisterBare(FakeClsid(72), L"Registered Just Above", MERIT_DO_NOT_USE + 1), S_OK);
  ASSERT_EQ(RegisterBare(FakeClsid(73), L"Registered Too Low", MERIT_DO_NOT_USE - 1), S_OK);
  // The process's own registration of a CLSID comes first, and once.
  ASSERT_EQ(RegisterBare(FakeClsid(3), L"Registered Video", MERIT_PREFERRED), S_OK);
  // Only the ordinary category is listed.
  const CLSID other = FakeClsid(74);
  ASSERT_EQ(RegisterBare(FakeClsid(75), L"Elsewhere", MERIT_PREFERRED, &other), S_OK);

  const auto listed = Enumerate(MERIT_DO_NOT_USE);
  // By merit: 0x800000, 0x600000, 0x200001, then two at 0x200000. In that tie the process's filter
  // comes before the registry's. CLSID 73 falls one short of the limit.
  EXPECT_EQ(Names(listed), (std::vector<std::string>{"Registered Preferred", "OrvKxVideo", "Registered Just Above",
                                                     "Orv Splitter", "Registered Do Not Use"}));
  EXPECT_TRUE(IsEqualCLSID(listed[0].clsid, FakeClsid(70)));
  // At this limit the process's own video filter is too low, but the registry's entry for the same
  // CLSID, which has enough merit, still does not take its place.
  EXPECT_EQ(Names(Enumerate(MERIT_PREFERRED)), (std::vector<std::string>{"Registered Preferred"}));

  ASSERT_EQ(mapper_->UnregisterFilter(nullptr, nullptr, FakeClsid(70)), S_OK);
  EXPECT_EQ(Names(Enumerate(MERIT_NORMAL)), (std::vector<std::string>{"OrvKxVideo"}));
}

TEST_F(RegistryFilters, RegisteredPinsAnswerForTheMajorTypesAsked) {
  const REGPINTYPES audio[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
  const REGPINTYPES video[] = {{&MEDIATYPE_Video, nullptr}};
  // A null major type declares a pin that takes any type.
  const REGPINTYPES any[] = {{nullptr, nullptr}};
  const REGFILTERPINS decoderPins[] = {
      {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, audio},
      {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, audio}};
  const REGFILTERPINS rendererPins[] = {
      {const_cast<LPWSTR>(L"In"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, video}};
  const REGFILTERPINS sourcePins[] = {
      {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, any}};
  // All three have the same merit and are enumerated with limit 0, so the pins alone decide which
  // of them are listed.
  const REGFILTER2 decoder = {1, MERIT_NORMAL, 2, decoderPins};
  const REGFILTER2 renderer = {1, MERIT_NORMAL, 1, rendererPins};
  const REGFILTER2 source = {1, MERIT_NORMAL, 1, sourcePins};
  ASSERT_EQ(mapper_->RegisterFilter(FakeClsid(80), L"decoder", nullptr, nullptr, nullptr, &decoder), S_OK);
  ASSERT_EQ(mapper_->RegisterFilter(FakeClsid(81), L"renderer", nullptr, nullptr, nullptr, &renderer), S_OK);
  ASSERT_EQ(mapper_->RegisterFilter(FakeClsid(82), L"source", nullptr, nullptr, nullptr, &source), S_OK);
  struct Case {
    const char* what;
    PinsAsked pins;
    std::vector<std::string> want;
  };
  // Input and output conditions must both hold. For audio in and out the source fails, because its
  // output takes anything but it has no input. For a video output the decoder fails, because its
  // output is declared as audio.
  const Case cases[] = {
      {"anything", {}, {"decoder", "renderer", "source"}},
      {"an input", {TRUE, GUID{}, FALSE, GUID{}}, {"decoder", "renderer"}},
      {"an audio input", {TRUE, MEDIATYPE_Audio, FALSE, GUID{}}, {"decoder"}},
      {"a video input, without asking for an input", {FALSE, MEDIATYPE_Video, FALSE, GUID{}}, {"renderer"}},
      {"an output", {FALSE, GUID{}, TRUE, GUID{}}, {"decoder", "source"}},
      {"a video output (any type takes it)", {FALSE, GUID{}, TRUE, MEDIATYPE_Video}, {"source"}},
      {"audio in and out", {TRUE, MEDIATYPE_Audio, TRUE, MEDIATYPE_Audio}, {"decoder"}},
      {"a stream input", {TRUE, MEDIATYPE_Stream, FALSE, GUID{}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(Enumerate(0, c.pins)), c.want) << c.what;
}

TEST_F(RegistryFilters, DamagedEntriesAreLeftOut) {
  const std::string clsid = GuidText(FakeClsid(90));
  // The smallest record with a pin: 12 bytes of header, then 4 for flags, 6 for the name, 16 for
  // the GUID, 4 for the empty text and 4 for the type count, 46 in all. Each call returns a fresh
  // copy, so the variants below do not affect one another.
  auto good = [] { return Bytes{}.U32(1).U32(MERIT_NORMAL).U32(1).U32(0).Text("In").Guid(GUID{}).Text("").U32(0); };
  std::vector<uint8_t> trailing = good().v;
  // One byte more than the record needs, 47, is damage just as one byte fewer is: the data must
  // end exactly where the record does.
  trailing.push_back(0);
  std::vector<uint8_t> cut = good().v;
  cut.pop_back();
  WriteEntry("good", clsid, REG_BINARY, good().v);
  WriteEntry("empty", clsid, REG_BINARY, {});
  WriteEntry("cut", clsid, REG_BINARY, cut);
  WriteEntry("trailing", clsid, REG_BINARY, trailing);
  WriteEntry("version 2", clsid, REG_BINARY, Bytes{}.U32(2).U32(MERIT_NORMAL).U32(0).v);
  // The count promises 4294967295 pins with no bytes behind it.
  WriteEntry("endless pins", clsid, REG_BINARY, Bytes{}.U32(1).U32(MERIT_NORMAL).U32(0xFFFFFFFF).v);
  WriteEntry("endless types", clsid, REG_BINARY,
             Bytes{}.U32(1).U32(MERIT_NORMAL).U32(1).U32(0).Text("In").Guid(GUID{}).Text("").U32(0xFFFFFFFF).v);
  // The name length follows 20 bytes of data. Added in 32 bits, 20 + 0xFFFFFFF0 wraps round to 4,
  // which would look like a position inside the record.
  WriteEntry("a name past the end", clsid, REG_BINARY,
             Bytes{}.U32(1).U32(MERIT_NORMAL).U32(1).U32(0).U32(0xFFFFFFF0).v);
  WriteEntry("text data", clsid, REG_SZ, good().v);
  WriteEntry("no CLSID", "not a guid", REG_BINARY, good().v);
  EXPECT_EQ(Names(Enumerate(0)), (std::vector<std::string>{"good"}));
}

// The test module registers itself in this process's registry; the mapper
// lists it and the class is made from the module the registry names.
TEST_F(RegistryFilters, AModuleRegistersItselfAndIsMadeFromTheRegistry) {
  HMODULE module = LoadLibraryA(orv::test::RequireBuiltProgram(kTestFilterModule).c_str());
  ASSERT_NE(module, nullptr);
  // The three entry points called through this lambda take no arguments and return an HRESULT, so
  // one function type serves for all of them.
  auto entry = [&](const char* name) {
    return reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  };
  ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
  const std::string classKey = "CLSID\\" + GuidText(CLSID_OrvTestFilter);
  EXPECT_EQ(Value(classKey, nullptr), "Orv Test Filter");
  // The path stored here is what leads CoCreateInstance to the module further down.
  EXPECT_EQ(Value(classKey + "\\InprocServer32", nullptr),
            orv::test::RequireBuiltProgram(kTestFilterModule).string());
  const auto listed = Enumerate(MERIT_DO_NOT_USE, {TRUE, MEDIATYPE_Audio, TRUE, MEDIATYPE_Audio});
  ASSERT_EQ(Names(listed), (std::vector<std::string>{"Orv Test Filter"}));
  EXPECT_TRUE(IsEqualCLSID(listed[0].clsid, CLSID_OrvTestFilter));
  // One above the registered merit lists nothing, which pins the merit the module wrote to no more
  // than kTestFilterMerit.
  EXPECT_TRUE(Enumerate(kTestFilterMerit + 1).empty());

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(kTestFilterInput, &pin), S_OK);
  pin->Release();
  // The pin is already released, so it is the filter that keeps the module in use; once that is
  // released the answer turns to S_OK.
  EXPECT_EQ(entry("DllCanUnloadNow")(), S_FALSE);
  filter->Release();
  EXPECT_EQ(entry("DllCanUnloadNow")(), S_OK);
  // Lets COM drop modules that report they can be unloaded. The handle from LoadLibraryA is a hold
  // of its own, so the entry points called below remain valid.
  CoFreeUnusedLibraries();

  ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(KeyExists(classKey));
  EXPECT_FALSE(KeyExists(InstanceKey(CLSID_LegacyAmFilterCategory, GuidText(CLSID_OrvTestFilter))));
  EXPECT_TRUE(Enumerate(0).empty());
  // The module is still loaded at this point, but with its registry key gone the class can no
  // longer be found.
  EXPECT_EQ(CoCreateInstance(CLSID_OrvTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
  // Unregistering again finds nothing to remove, and says so.
  EXPECT_EQ(entry("DllUnregisterServer")(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // This comes last because entry looks up and calls functions inside the module.
  FreeLibrary(module);
}

}  // namespace
