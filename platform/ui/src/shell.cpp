// What dialogs ask of the rest of the system: beeps, help, bitmaps, and
// the common file dialogs, recorded or answered for tests.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "ui/driver.h"
#include "ui_internal.h"

namespace orv::ui {
namespace {

// Records requests for beeps and help and answers file dialogs through an installed hook instead
// of showing anything. Beeps and help calls pile up in one shared object until they are taken,
// which empties the list. Opening and saving share FileDialog, which asks the hook for a name,
// checks it against the caller's flags and writes it back into the caller's structure. One mutex
// guards the shared object and is released while the hook runs.
struct Records {
  std::mutex lock;
  std::vector<UINT> beeps;
  std::vector<OrvHelpCall> help;
  OrvFileDialogHook fileHook;
  DWORD fileDialogError = 0;
};

Records& R() {
  static auto* r = new Records;  // lives until the process ends
  return *r;
}

bool Exists(const std::string& path, bool folder) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return folder ? S_ISDIR(st.st_mode) : true;
}

BOOL FileDialog(LPOPENFILENAMEA ofn, bool save) {
  // Takes the lock itself, so it must not be called while R().lock is held.
  auto fail = [](DWORD error) {
    std::lock_guard<std::mutex> g(R().lock);
    R().fileDialogError = error;
    return FALSE;
  };
  if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEA) && ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400A))
    return fail(CDERR_STRUCTSIZE);
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) return fail(CDERR_INITIALIZATION);
  OrvFileDialogHook hook;
  {
    std::lock_guard<std::mutex> g(R().lock);
    // Cleared at the start, so a cancelled dialog reports 0 and can be told from one that failed.
    R().fileDialogError = 0;
    // Copied out so that it runs unlocked; a hook that beeps or installs another hook would
    // otherwise lock the same mutex twice.
    hook = R().fileHook;
  }
  // Without a hook the dialog behaves as if the user had cancelled.
  std::optional<std::string> chosen = hook ? hook(ofn, save) : std::nullopt;
  if (!chosen) return FALSE;
  // The name goes back as the user gave it; the checks look at the file it names.
  const std::string& name = *chosen;
  const std::string path = OrvNormalizePath(name);
  const std::string folder(OrvPathFolder(path));
  const bool fileMissing = (ofn->Flags & OFN_FILEMUSTEXIST) && !Exists(path, false);
  // Requiring the file also requires its folder. A name without a folder part skips this check.
  const bool folderMissing = (ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !folder.empty() &&
                             !Exists(folder, true);
  if (fileMissing || folderMissing) {
    std::fprintf(stderr, "[FileDialog] %s cannot be chosen: it does not exist\n", name.c_str());
    std::fflush(stderr);
    return FALSE;
  }
  // The extra one is the terminating zero: "a.txt" needs 6 bytes, so a buffer of 5 fails and gets
  // 6 in its first two bytes.
  if (name.size() + 1 > ofn->nMaxFile) {
    if (ofn->nMaxFile >= 2) {  // the size the name needs, in the buffer's first two bytes
      const WORD need = WORD(name.size() + 1);
      memcpy(ofn->lpstrFile, &need, sizeof need);
    }
    return fail(FNERR_BUFFERTOOSMALL);
  }
  memcpy(ofn->lpstrFile, name.c_str(), name.size() + 1);
  const size_t base = OrvPathFileNameOffset(name);
  ofn->nFileOffset = WORD(base);
  const size_t dot = name.rfind('.');
  // A dot before the file name belongs to a folder and does not count. "dir.d/file.txt" has its
  // name at 6 and gives 11, while "dir.d/file" gives 10, its length.
  ofn->nFileExtension = WORD(dot != std::string::npos && dot >= base ? dot + 1 : name.size());
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) CopyText(name.substr(base), ofn->lpstrFileTitle, int(ofn->nMaxFileTitle));
  return TRUE;
}

}  // namespace
}  // namespace orv::ui

using namespace orv::ui;

BOOL MessageBeep(UINT uType) {
  std::lock_guard<std::mutex> g(R().lock);
  R().beeps.push_back(uType);
  return TRUE;
}

BOOL WinHelpA(HWND, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
  std::lock_guard<std::mutex> g(R().lock);
  R().help.push_back(OrvHelpCall{lpszHelp ? lpszHelp : "", uCommand, dwData});
  return TRUE;
}

HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  HRSRC res = FindResourceA(hInstance, lpBitmapName, RT_BITMAP);
  // The handle is the loaded resource itself, not a separate bitmap object, so DeleteObject has
  // nothing of it to free.
  return res ? static_cast<HBITMAP>(LoadResource(hInstance, res)) : nullptr;
}

BOOL DeleteObject(HGDIOBJ ho) { return ho ? TRUE : FALSE; }

BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn) { return FileDialog(lpofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn) { return FileDialog(lpofn, true); }

DWORD CommDlgExtendedError() {
  std::lock_guard<std::mutex> g(R().lock);
  return R().fileDialogError;
}

std::vector<UINT> OrvTakeBeeps() {
  std::lock_guard<std::mutex> g(R().lock);
  // Reading and emptying happen under one lock, so a beep recorded meanwhile is neither lost nor
  // returned twice.
  return std::exchange(R().beeps, {});
}

std::vector<OrvHelpCall> OrvTakeHelpCalls() {
  std::lock_guard<std::mutex> g(R().lock);
  return std::exchange(R().help, {});
}

void OrvSetFileDialogHook(OrvFileDialogHook hook) {
  std::lock_guard<std::mutex> g(R().lock);
  R().fileHook = std::move(hook);
}
