// Property sheets: pages, buttons and notifications.
#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// What each page answers, by notification; the record the host gave.
struct PageScript {
  // Any value but FALSE refuses to let the page be left.
  LRESULT killActive = FALSE;
  LRESULT apply = PSNRET_NOERROR;
  // Filled in by the page at WM_INITDIALOG, so it stays unchanged for a page that was never made.
  LPARAM hostRecord = 0;
};
// Shared by all tests here and not reset between them, so a test that changes an answer has to put
// it back.
PageScript g_pages[2];

// The page procedure: logs "<notification> page<n> <lParam>" and answers
// from its script; WM_INITDIALOG checks the record it points at.
INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
  // Only the first page has a control 201. Both pages share this procedure, and the controls
  // already exist at WM_INITDIALOG, so the lookup tells them apart from the first message they
  // log.
  const int n = GetDlgItem(page, 201) ? 0 : 1;
  const std::string name = " page" + std::to_string(n + 1);
  if (msg == WM_INITDIALOG) {
    // For a sheet's page lParam points at the page's description, and the host's own value is the
    // lParam inside it.
    auto* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    g_pages[n].hostRecord = psp->lParam;
    g_log.Add("WM_INITDIALOG" + name);
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  auto* nm = reinterpret_cast<const PSHNOTIFY*>(lParam);
  // Notifications that are not in this table are still answered, but leave no line in the log.
  static const std::pair<UINT, const char*> names[] = {
      {PSN_SETACTIVE, "PSN_SETACTIVE"}, {PSN_KILLACTIVE, "PSN_KILLACTIVE"}, {PSN_APPLY, "PSN_APPLY"},
      {PSN_RESET, "PSN_RESET"},         {PSN_HELP, "PSN_HELP"},             {PSN_QUERYCANCEL, "PSN_QUERYCANCEL"}};
  for (auto& [code, text] : names)
    if (nm->hdr.code == code) g_log.Add(text + name + " " + std::to_string(nm->lParam));
  LRESULT answer = 0;
  if (nm->hdr.code == PSN_KILLACTIVE) answer = g_pages[n].killActive;
  if (nm->hdr.code == PSN_APPLY) answer = g_pages[n].apply;
  if (nm->hdr.code == PSN_HELP) WinHelpA(page, "Host.HLP", HELP_CONTEXT, 1);
  // The return value of a dialog procedure only says that the message was handled. The sheet reads
  // the actual answer from DWLP_MSGRESULT, so it is set for every notification, with 0 where the
  // script has nothing to say.
  SetWindowLongPtrA(page, DWLP_MSGRESULT, answer);
  return TRUE;
}

// Runs a two-page sheet under the given driver and returns what PropertySheetA does: 1 after OK
// and 0 after Cancel in these tests. The pages get consecutive records, so 40 gives the first page
// 40 and the second 41.
INT_PTR RunSheet(OrvDialogDriver driver, int hostRecord = 0) {
  OrvScopedDialogDriver scoped(std::move(driver));
  PROPSHEETPAGEA pages[2]{};
  for (int i = 0; i < 2; ++i) {
    pages[i].dwSize = sizeof(PROPSHEETPAGEA);
    // Only the first page offers help, although the sheet itself has a Help button; the button's
    // state therefore depends on the current page.
    pages[i].dwFlags = i == 0 ? PSP_HASHELP : PSP_DEFAULT;
    pages[i].pszTemplate = i == 0 ? "PAGE1" : "PAGE2";
    pages[i].pfnDlgProc = PageProc;
    pages[i].lParam = LPARAM(hostRecord + i);
  }
  PROPSHEETHEADERA sheet{};
  sheet.dwSize = sizeof sheet;
  // PSH_PROPSHEETPAGE says that the pages come as an array of descriptions in ppsp and not as
  // handles made beforehand.
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP;
  sheet.pszCaption = "Output";
  sheet.nPages = 2;
  sheet.ppsp = pages;
  return PropertySheetA(&sheet);
}

TEST(Sheets, WithoutADriverItShowsTheFirstPageAndIsCancelled) {
  EXPECT_EQ(RunSheet(nullptr, 40), 0);
  // The second page has no line at all, because a page is made only when it is first shown.
  EXPECT_EQ(g_log.Take(), (Lines{"WM_INITDIALOG page1", "PSN_SETACTIVE page1 0"}));
  EXPECT_EQ(g_pages[0].hostRecord, 40);
}

TEST(Sheets, PagesLeaveApplyAndCloseAsTheButtonsSay) {
  INT_PTR result = RunSheet([](HWND sheet) {
    HWND first = OrvCurrentPage(sheet);
    EXPECT_EQ(OrvDlgText(first, 201), "one");
    EXPECT_FALSE(OrvDlgClick(sheet, ID_APPLY_NOW)) << "nothing changed yet";
    // To the second page, which refuses to be left.
    EXPECT_TRUE(PropSheet_SetCurSel(sheet, nullptr, 1));
    HWND second = OrvCurrentPage(sheet);
    EXPECT_NE(second, first);
    EXPECT_FALSE(IsWindowVisible(first));
    // The refusal shows in the log as a PSN_KILLACTIVE for page 2 with no PSN_SETACTIVE after it.
    g_pages[1].killActive = TRUE;
    EXPECT_FALSE(PropSheet_SetCurSel(sheet, nullptr, 0));
    EXPECT_EQ(OrvCurrentPage(sheet), second);
    g_pages[1].killActive = FALSE;
    // A change lets Apply be pressed.
    PropSheet_Changed(sheet, second);
    // Apply first asks the current page with PSN_KILLACTIVE, then sends PSN_APPLY to both pages.
    // Its lParam is 0 here and 1 when OK sent it.
    EXPECT_TRUE(OrvDlgClick(sheet, ID_APPLY_NOW));
    EXPECT_FALSE(OrvDlgEnabled(sheet, ID_APPLY_NOW));
    // Help belongs to pages that have it.
    EXPECT_FALSE(OrvDlgClick(sheet, IDHELP));
    PropSheet_SetCurSel(sheet, nullptr, 0);
    EXPECT_TRUE(OrvDlgClick(sheet, IDHELP));
    // The first page refuses OK: it stays the current one.
    g_pages[0].apply = PSNRET_INVALID;
    // OK is pressed from the second page so that the jump back to the refusing first page can be
    // seen. Page 2 gets no PSN_APPLY in that round, as the first refusal ends it.
    PropSheet_SetCurSel(sheet, nullptr, 1);
    EXPECT_TRUE(OrvDlgClick(sheet, IDOK));
    EXPECT_EQ(OrvCurrentPage(sheet), first);
    g_pages[0].apply = PSNRET_NOERROR;
    EXPECT_TRUE(OrvDlgKey(first, VK_RETURN));  // the sheet's OK
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_log.Take(),
            (Lines{"WM_INITDIALOG page1", "PSN_SETACTIVE page1 0",
                   // to the second page, and back refused
                   "PSN_KILLACTIVE page1 0", "WM_INITDIALOG page2", "PSN_SETACTIVE page2 0", "PSN_KILLACTIVE page2 0",
                   // Apply
                   "PSN_KILLACTIVE page2 0", "PSN_APPLY page1 0", "PSN_APPLY page2 0",
                   // Help
                   "PSN_KILLACTIVE page2 0", "PSN_SETACTIVE page1 0", "PSN_HELP page1 0",
                   // OK refused by the first page, which becomes current
                   "PSN_KILLACTIVE page1 0", "PSN_SETACTIVE page2 0", "PSN_KILLACTIVE page2 0", "PSN_APPLY page1 1",
                   "PSN_SETACTIVE page1 0",
                   // OK
                   "PSN_KILLACTIVE page1 0", "PSN_APPLY page1 1", "PSN_APPLY page2 1"}));
  // One call only: the click on Help while the second page was current reached no page.
  EXPECT_EQ(OrvTakeHelpCalls(), (std::vector<OrvHelpCall>{{"Host.HLP", HELP_CONTEXT, 1}}));
}

TEST(Sheets, CancelResetsEveryPageMade) {
  INT_PTR result = RunSheet([](HWND sheet) {
    // Showing the second page makes it, and only pages that were made are told of the reset.
    PropSheet_SetCurSel(sheet, nullptr, 1);
    EXPECT_TRUE(OrvDlgClick(sheet, IDCANCEL));
  });
  EXPECT_EQ(result, 0);
  Lines log = g_log.Take();
  // Just the end of the log matters here. The current page alone is asked whether it may be
  // cancelled, then both pages are reset in page order.
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{"PSN_QUERYCANCEL page2 0", "PSN_RESET page1 0", "PSN_RESET page2 0"}));
}

}  // namespace
