// Property pages of filters: CBasePropertyPage is an IPropertyPage over a
// dialog template of the module that holds it. A page site shows it with
// Activate/Show/Move; the platform's property sheets (ui/propsheet.h) show
// it through FillSheetPage, or every page a filter names through
// OrvShowPropertyPages.
//
// A derived page connects to its object in OnConnect, fills its controls in
// OnActivate, calls SetDirty when the user changes something, handles its
// controls in OnReceiveMessage and writes the changes in OnApplyChanges.
#pragma once

#include "dshow/unknown.h"
#include "ui/propsheet.h"

// The page object behind an IPropertyPage made by these classes (answered
// by QueryInterface without a reference count of its own).
// {5A6F9E31-0C2D-4B7A-8E55-1F3C9D0A7B61}
inline constexpr IID IID_IOrvBasePropertyPage = {
    0x5A6F9E31, 0x0C2D, 0x4B7A, {0x8E, 0x55, 0x1F, 0x3C, 0x9D, 0x0A, 0x7B, 0x61}};

class CBasePropertyPage : public CUnknown, public IPropertyPage {
 public:
  // DialogId: the page's dialog template; TitleId: its title in the
  // module's string table.
  CBasePropertyPage(const WCHAR* pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  // Makes the page's dialog (E_UNEXPECTED without an object or when active).
  STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
  STDMETHODIMP Deactivate() override;
  // The title from the module's string table (no size: the platform's
  // dialogs have no layout).
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  // One object connects (OnConnect), none disconnects (OnDisconnect).
  STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT pRect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  // OnApplyChanges when dirty; the page is clean after it succeeds.
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // The dialog's messages (TRUE: handled).
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // The page as a page of a property sheet: its template, title and a
  // procedure that activates the page, sends it the dialog's messages and
  // applies it on PSN_APPLY. The page must stay alive while the sheet is.
  virtual void FillSheetPage(PROPSHEETPAGEA* psp);

 protected:
  // Marks the page changed and tells its site (or its sheet).
  void SetDirty();

  HWND m_hwnd = nullptr;
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;
  int m_DialogId;
  int m_TitleId;
  HINSTANCE m_hInstance;
  char m_title[128] = {};

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK SheetProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};

// Shows, in a modal property sheet of the platform, every page that the
// object names through ISpecifyPropertyPages and that is made on these
// classes, connected to the object. S_OK when the sheet was applied,
// S_FALSE when cancelled; E_NOINTERFACE when the object names no pages.
HRESULT OrvShowPropertyPages(HWND hwndOwner, LPCSTR lpszCaption, IUnknown* pObject);
