// Property pages over dialog templates, alone or in a property sheet.
#include "dshow/property_page.h"

#include <cwchar>
#include <vector>

#include "dshow/src/base/text.h"

namespace {

// A UTF-8 title as a wide text the receiver frees with CoTaskMemFree.
WCHAR* TaskTitle(const char* utf8) {
  std::wstring wide;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    uint32_t c = *p++;
    // The lead byte gives the number of continuation bytes. C3 A9 has one: the mask 0x1F leaves 3,
    // and shifting in 0x29 makes 0xE9. The inner loop stops at a byte that is no continuation, so
    // a cut-off sequence cannot run past the terminator.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    while (more-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
    wide += static_cast<WCHAR>(c);
  }
  return orv::dshow::TaskText(wide.c_str());
}

// The slot is filled during WM_INITDIALOG. Messages that arrive earlier find null here, and both
// dialog procedures answer them with FALSE.
CBasePropertyPage* PageOf(HWND hwnd) { return reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(hwnd, DWLP_USER)); }

}  // namespace

CBasePropertyPage::CBasePropertyPage(const WCHAR* pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_DialogId(DialogId),
      m_TitleId(TitleId),
      m_hInstance(OrvModuleFromAddress(reinterpret_cast<const void*>(&PageOf))) {
  // A missing string leaves an empty title, which makes FillSheetPage drop PSP_USETITLE.
  if (LoadStringA(m_hInstance, static_cast<UINT>(TitleId), m_title, sizeof m_title) <= 0) m_title[0] = 0;
}

CBasePropertyPage::~CBasePropertyPage() {
  // Destroying the window sends messages back through DialogProc to this object, so it happens
  // while the members still exist.
  if (m_hwnd) DestroyWindow(m_hwnd);
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  if (IsEqualIID(riid, IID_IOrvBasePropertyPage)) {
    // This path adds no reference. The caller must not release the pointer and has to keep the
    // page alive through another interface, as OrvShowPropertyPages does with IPropertyPage.
    if (!ppv) return E_POINTER;
    *ppv = this;
    return S_OK;
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    // A site must be cleared with null before another is set, so the held reference is neither
    // lost nor released twice.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
  // SetObjects has to succeed with an object first, and a page has one window at a time.
  if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
  // DialogProc receives this pointer with WM_INITDIALOG, so OnReceiveMessage already runs before
  // the call returns.
  HWND dialog = CreateDialogParamA(m_hInstance, MAKEINTRESOURCEA(m_DialogId), hWndParent, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (!dialog) return E_OUTOFMEMORY;
  m_hwnd = dialog;
  const HRESULT hr = OnActivate();
  // Clearing m_hwnd after the failure lets Activate be tried again.
  if (FAILED(hr)) {
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return hr;
  }
  if (pRect) Move(pRect);
  return Show(SW_SHOWNORMAL);
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  const HRESULT hr = OnDeactivate();
  // A page that refuses to deactivate keeps its window and stays active.
  if (FAILED(hr)) return hr;
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  *pPageInfo = PROPPAGEINFO{};
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = TaskTitle(m_title);
  if (!pPageInfo->pszTitle) return E_OUTOFMEMORY;
  // The platform's dialogs take no size from their templates: none is given.
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  // Zero objects means disconnect. Unapplied changes are dropped, and a repeated disconnect
  // succeeds without calling OnDisconnect again.
  if (cObjects == 0) {
    if (!m_bObjectSet) return S_OK;
    m_bObjectSet = FALSE;
    m_bDirty = FALSE;
    return OnDisconnect();
  }
  if (cObjects != 1 || !ppUnk || !ppUnk[0]) return cObjects == 1 ? E_POINTER : E_UNEXPECTED;
  // The old object is let go before the new one is tried. If OnConnect then fails, the page has no
  // object, and Activate and Apply refuse to run.
  if (m_bObjectSet) OnDisconnect();
  const HRESULT hr = OnConnect(ppUnk[0]);
  m_bObjectSet = SUCCEEDED(hr);
  m_bDirty = FALSE;
  return hr;
}

HRESULT CBasePropertyPage::Show(UINT nCmdShow) {
  if (!m_hwnd) return E_UNEXPECTED;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  return S_OK;
}

HRESULT CBasePropertyPage::Move(LPCRECT pRect) {
  if (!pRect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  // The rectangle holds edges while MoveWindow takes sizes: left 10 and right 210 give a width of
  // 200.
  MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
  return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // A failed apply stays dirty, so the next Apply tries again instead of returning early.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

void CBasePropertyPage::SetDirty() {
  m_bDirty = TRUE;
  // A page hosted by a site reports there. In a property sheet no site is set, and the dialog's
  // parent is the sheet, which is told directly.
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  else if (m_hwnd && GetParent(m_hwnd)) PropSheet_Changed(GetParent(m_hwnd), m_hwnd);
}

void CBasePropertyPage::FillSheetPage(PROPSHEETPAGEA* psp) {
  *psp = PROPSHEETPAGEA{};
  psp->dwSize = sizeof(PROPSHEETPAGEA);
  psp->dwFlags = m_title[0] ? PSP_USETITLE : PSP_DEFAULT;
  psp->hInstance = m_hInstance;
  psp->pszTemplate = MAKEINTRESOURCEA(m_DialogId);
  // The sheet page points at the title inside this object and at the object itself, so the page
  // must outlive the sheet.
  psp->pszTitle = m_title;
  psp->pfnDlgProc = SheetProc;
  psp->lParam = reinterpret_cast<LPARAM>(this);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  if (uMsg == WM_INITDIALOG) {
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    if (page) page->m_hwnd = hwnd;
  } else {
    page = PageOf(hwnd);
  }
  return page ? page->OnReceiveMessage(hwnd, uMsg, wParam, lParam) : FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::SheetProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(psp->lParam);
    SetWindowLongPtrA(hwnd, DWLP_USER, psp->lParam);
    page->m_hwnd = hwnd;
    // The handler sees WM_INITDIALOG before OnActivate runs, the same order as in Activate.
    page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    page->OnActivate();
    return TRUE;
  }
  CBasePropertyPage* page = PageOf(hwnd);
  if (!page) return FALSE;
  if (uMsg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
    const HRESULT hr = page->Apply();
    // The return value only says that the message was handled. The verdict goes through
    // DWLP_MSGRESULT, where PSNRET_INVALID keeps the sheet open after a failed apply.
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, SUCCEEDED(hr) ? PSNRET_NOERROR : PSNRET_INVALID);
    return TRUE;
  }
  if (uMsg == WM_DESTROY) {
    // The handler and OnDeactivate run while m_hwnd is still set. It is cleared afterwards so that
    // the destructor does not destroy the window a second time.
    const INT_PTR handled = page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    page->OnDeactivate();
    page->m_hwnd = nullptr;
    return handled;
  }
  return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT OrvShowPropertyPages(HWND hwndOwner, LPCSTR lpszCaption, IUnknown* pObject) {
  if (!pObject) return E_POINTER;
  ISpecifyPropertyPages* specify = nullptr;
  HRESULT hr = pObject->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (FAILED(hr)) return E_NOINTERFACE;
  CAUUID ids{};
  hr = specify->GetPages(&ids);
  specify->Release();
  if (FAILED(hr)) return hr;

  std::vector<IPropertyPage*> pages;
  std::vector<PROPSHEETPAGEA> sheetPages;
  for (ULONG i = 0; i < ids.cElems; ++i) {
    IPropertyPage* page = nullptr;
    if (FAILED(CoCreateInstance(ids.pElems[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                reinterpret_cast<void**>(&page))))
      continue;
    CBasePropertyPage* ours = nullptr;
    // Pages of another implementation, or ones that reject the object, are left out and the rest
    // still show. Only page is released, since ours carries no reference.
    if (FAILED(page->QueryInterface(IID_IOrvBasePropertyPage, reinterpret_cast<void**>(&ours))) ||
        FAILED(page->SetObjects(1, &pObject))) {
      page->Release();
      continue;
    }
    pages.push_back(page);
    sheetPages.emplace_back();
    ours->FillSheetPage(&sheetPages.back());
  }
  CoTaskMemFree(ids.pElems);
  if (pages.empty()) return E_NOINTERFACE;

  PROPSHEETHEADERA sheet{};
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = PSH_PROPSHEETPAGE;
  sheet.hwndParent = hwndOwner;
  sheet.pszCaption = lpszCaption;
  sheet.nPages = static_cast<UINT>(sheetPages.size());
  sheet.ppsp = sheetPages.data();
  const INT_PTR result = PropertySheetA(&sheet);
  // The sheet is modal, so its windows are gone by now and the pages can give up the object.
  for (IPropertyPage* page : pages) {
    page->SetObjects(0, nullptr);
    page->Release();
  }
  if (result < 0) return E_FAIL;
  // A positive result means changes were saved, zero that the user left without saving.
  return result > 0 ? S_OK : S_FALSE;
}
