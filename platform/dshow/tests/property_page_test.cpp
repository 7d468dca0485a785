// A property page on CBasePropertyPage: through IPropertyPage as a page
// site drives it, and in the platform's property sheet.
#include <gtest/gtest.h>

#include <vector>

#include "dshow/baseclasses.h"
#include "ui/driver.h"
#include "ui/ui.h"

namespace {

// {5E1D6A20-3C8B-4F6E-9A11-7D2B40C1E920}
constexpr IID IID_ITestValue = {0x5E1D6A20, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x20}};
// {5E1D6A21-3C8B-4F6E-9A11-7D2B40C1E921}
constexpr CLSID CLSID_TestPage = {0x5E1D6A21, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x21}};
constexpr int kCheck = 1000;

// The page and the tests share this interface to read and write the setting. IUnknown has no
// virtual destructor, so objects behind it are let go through Release.
struct ITestValue : IUnknown {
  STDMETHOD(Get)(int* value) PURE;
  STDMETHOD(Put)(int value) PURE;

 protected:
  // Protected, so code that holds an ITestValue pointer cannot delete it and must go through
  // Release. Being non-virtual, it adds no slot to the interface's method table.
  ~ITestValue() = default;
};

// The object the page edits: one value, and the page it names.
class Settings : public orv::com::Unknown<Settings, ITestValue, ISpecifyPropertyPages> {
 public:
  // Returns the pointer that belongs to the requested interface, or null for others. The casts
  // matter: with two interface bases each has its own subobject, and converting a plain this to
  // void* would hand out an address that may not match the interface.
  void* Find(REFIID riid) {
    if (IsEqualIID(riid, IID_ITestValue)) return static_cast<ITestValue*>(this);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) return static_cast<ISpecifyPropertyPages*>(this);
    return nullptr;
  }
  STDMETHODIMP Get(int* v) override {
    *v = value;
    return S_OK;
  }
  STDMETHODIMP Put(int v) override {
    value = v;
    return S_OK;
  }
  // The array follows the COM rule for returned memory: it comes from CoTaskMemAlloc, and the
  // caller frees it with CoTaskMemFree. cElems must match the number of GUIDs written.
  STDMETHODIMP GetPages(CAUUID* pages) override {
    pages->cElems = 1;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->pElems[0] = CLSID_TestPage;
    return S_OK;
  }
  int value = 0;
};

class TestPage : public CBasePropertyPage {
 public:
  explicit TestPage(LPUNKNOWN outer) : CBasePropertyPage(L"TestPage", outer, 101, 1) {}
  // The reference from QueryInterface stays in value_ until OnDisconnect. An object without
  // ITestValue makes this fail, and the test sees that same E_NOINTERFACE come back from
  // SetObjects.
  HRESULT OnConnect(IUnknown* object) override {
    return object->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value_));
  }
  // The null check covers a disconnect with nothing held, and clearing the pointer keeps a second
  // call from releasing the same reference twice.
  HRESULT OnDisconnect() override {
    if (value_) value_->Release();
    value_ = nullptr;
    return S_OK;
  }
  // Loads the object's current value into the check box. It needs both a connected object and a
  // created dialog, since it uses value_ and m_hwnd unchecked.
  HRESULT OnActivate() override {
    int v = 0;
    value_->Get(&v);
    CheckDlgButton(m_hwnd, kCheck, v ? BST_CHECKED : BST_UNCHECKED);
    return S_OK;
  }
  // A click on the box arrives as WM_COMMAND with the control's id in the low word of wParam. It
  // just marks the page dirty; the value itself waits for OnApplyChanges.
  INT_PTR OnReceiveMessage(HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == WM_COMMAND && LOWORD(wParam) == kCheck) {
      SetDirty();
      return TRUE;
    }
    return FALSE;
  }
  // The comparison turns into 1 for a checked box and 0 otherwise, which is why the test reads 1
  // from the settings after Apply.
  HRESULT OnApplyChanges() override { return value_->Put(IsDlgButtonChecked(m_hwnd, kCheck) == BST_CHECKED); }
  HWND Window() const { return m_hwnd; }

 private:
  ITestValue* value_ = nullptr;
};

class PageFactory : public orv::com::Unknown<PageFactory, IClassFactory> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr; }
  // A new page starts with a count of zero, so a temporary reference is held across the query. On
  // success the count goes 1, 2, 1 and the caller owns the rest; on failure the release drops it
  // to 0 and destroys the page.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    auto* page = new TestPage(outer);
    page->NonDelegatingAddRef();
    const HRESULT hr = page->NonDelegatingQueryInterface(riid, ppv);
    page->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

class Site : public orv::com::Unknown<Site, IPropertyPageSite> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IPropertyPageSite) ? static_cast<IPropertyPageSite*>(this) : nullptr; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    *id = 0;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  std::vector<DWORD> changes;
};

TEST(PropertyPage, APageSiteActivatesEditsAndAppliesIt) {
  auto* settings = new Settings;
  auto* page = new TestPage(nullptr);
  // Takes the first reference by hand, as the count starts at zero. The last ipage->Release below
  // gives it back and expects 0.
  page->NonDelegatingAddRef();
  IPropertyPage* ipage = page;

  PROPPAGEINFO info{};
  ASSERT_EQ(ipage->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Test Settings");
  CoTaskMemFree(info.pszTitle);

  HWND host = CreateWindowExA(0, WC_STATIC, "host", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  ShowWindow(host, SW_SHOW);
  RECT where{0, 0, 200, 100};
  EXPECT_EQ(ipage->Activate(host, &where, FALSE), E_UNEXPECTED);  // no object yet
  auto* site = new Site;
  ASSERT_EQ(ipage->SetPageSite(site), S_OK);
  IUnknown* object = static_cast<ITestValue*>(settings);
  // The site stands for an object that lacks ITestValue, so OnConnect refuses it. The cast to one
  // interface also settles which IUnknown is meant.
  IUnknown* wrong = static_cast<IPropertyPageSite*>(site);
  EXPECT_EQ(ipage->SetObjects(1, &wrong), E_NOINTERFACE);
  ASSERT_EQ(ipage->SetObjects(1, &object), S_OK);
  ASSERT_EQ(ipage->Activate(host, &where, FALSE), S_OK);
  EXPECT_EQ(ipage->Activate(host, &where, FALSE), E_UNEXPECTED);  // active already
  ASSERT_NE(page->Window(), nullptr);
  EXPECT_EQ(GetParent(page->Window()), host);
  RECT placed{};
  GetWindowRect(page->Window(), &placed);
  EXPECT_EQ(placed.right - placed.left, 200);
  EXPECT_EQ(OrvDlgCheck(page->Window(), kCheck), BST_UNCHECKED);
  EXPECT_EQ(ipage->IsPageDirty(), S_FALSE);

  ASSERT_TRUE(OrvDlgClick(page->Window(), kCheck));
  EXPECT_EQ(site->changes, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY}));
  EXPECT_EQ(ipage->IsPageDirty(), S_OK);
  EXPECT_EQ(settings->value, 0);  // nothing written before Apply
  ASSERT_EQ(ipage->Apply(), S_OK);
  EXPECT_EQ(settings->value, 1);
  EXPECT_EQ(ipage->IsPageDirty(), S_FALSE);

  // Taking the page down in this order drops its references to the settings and then to the site,
  // so the three Release calls below can each reach 0.
  ASSERT_EQ(ipage->Deactivate(), S_OK);
  EXPECT_EQ(page->Window(), nullptr);
  ASSERT_EQ(ipage->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(ipage->Apply(), E_UNEXPECTED);
  ASSERT_EQ(ipage->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(ipage->Release(), 0u);
  EXPECT_EQ(site->Release(), 0u);
  EXPECT_EQ(settings->Release(), 0u);
  DestroyWindow(host);
}

TEST(PropertyPage, TheObjectsPagesShowInAPropertySheet) {
  auto* factory = new PageFactory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestPage, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  factory->Release();
  auto* settings = new Settings;
  IUnknown* object = static_cast<ITestValue*>(settings);

  struct Case {
    const char* what;
    int button;
    HRESULT result;
    int value;
  };
  // Both cases share one settings object, so their order counts: cancelling must leave the value
  // at 0 before the second case applies 1.
  const Case cases[] = {{"cancelled", IDCANCEL, S_FALSE, 0}, {"applied", IDOK, S_OK, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string title;
    // The driver has to exist before OrvShowPropertyPages is called, because its callback clicks
    // the box and then closes the sheet with the case's button while that call is in progress.
    OrvScopedDialogDriver driver([&](HWND sheet) {
      HWND page = OrvCurrentPage(sheet);
      char text[64] = {};
      GetWindowTextA(sheet, text, sizeof text);
      title = text;
      EXPECT_TRUE(OrvDlgClick(page, kCheck));
      EXPECT_TRUE(OrvDlgClick(sheet, c.button));
    });
    EXPECT_EQ(OrvShowPropertyPages(nullptr, "Filter Properties", object), c.result);
    EXPECT_EQ(settings->value, c.value);
    EXPECT_NE(title.find("Filter Properties"), std::string::npos);
  }

  // An object that names no pages.
  auto* site = new Site;
  EXPECT_EQ(OrvShowPropertyPages(nullptr, "None", static_cast<IPropertyPageSite*>(site)), E_NOINTERFACE);
  site->Release();
  CoRevokeClassObject(cookie);
  EXPECT_EQ(settings->Release(), 0u);
}

}  // namespace
