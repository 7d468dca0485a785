// The host's output dialog as the page tests play it: a property sheet
// whose one page is the plug-in's options page, made from the template the
// plug-in hands out and handed the host record as the fifth argument of
// the page procedure, as the host does; a user acting on the sheet and on
// the "Video option" dialog; the message boxes and the file dialog's
// answers recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/registry_dword.h"
#include "hostplugin/hostapi.h"
#include "hostplugin/src/options_page.h"
#include "ui/driver.h"
#include "ui/ui.h"
#include "win32/win32.h"

namespace hox_test {

// What the plug-in hands the host for its page.
struct PageTemplate {
  HINSTANCE instance = nullptr;
  DWORD id = 0;
  HoxPageProc procedure = nullptr;
};

inline PageTemplate GetPageTemplate(HMODULE plugin) {
  using Fn = decltype(&HOXDRIVER_GetOptionsUIPageTemplate);
  auto get = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(plugin, "HOXDRIVER_GetOptionsUIPageTemplate")));
  PageTemplate t;
  EXPECT_NE(get, nullptr);
  if (get) {
    EXPECT_EQ(get(nullptr, &t.instance, &t.id, &t.procedure), 1u);
  }
  return t;
}

struct ShownBox {
  std::string text, caption;
  UINT type = 0;
  bool operator==(const ShownBox&) const = default;
};

// The host's sheet with the options page. One sheet at a time: the page
// procedure learns the host record from the sheet that shows it.
class OptionsSheet {
 public:
  // The user's actions on the open sheet (page: its options page); they
  // end with OK or Cancel.
  using Script = std::function<void(HWND sheet, HWND page)>;
  using DialogScript = std::function<void(HWND dialog)>;

  OptionsSheet() {
    Boxes().clear();
    OrvSetMessageBoxHook(&RecordBox);
    OrvSetFileDialogHook([this](OPENFILENAMEA* ofn, bool save) -> std::optional<std::string> {
      files_.push_back(*ofn);
      filter_.assign(ofn->lpstrFilter ? ofn->lpstrFilter : "", ofn->lpstrFilter ? FilterBytes(ofn->lpstrFilter) : 0);
      EXPECT_FALSE(save);
      if (answers_.empty()) return std::nullopt;
      std::optional<std::string> a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    });
    OrvTakeBeeps();
    OrvTakeHelpCalls();
  }
  ~OptionsSheet() {
    OrvSetMessageBoxHook(nullptr);
    OrvSetFileDialogHook(nullptr);
  }
  OptionsSheet(const OptionsSheet&) = delete;
  OptionsSheet& operator=(const OptionsSheet&) = delete;

  // The user's actions in the next "Video option" dialogs, in turn.
  void OnDetails(DialogScript script) { details_.push_back(std::move(script)); }
  // The file dialog's next answers (nullopt: Cancel).
  void AnswerFile(std::optional<std::string> name) { answers_.push_back(std::move(name)); }

  // Shows the sheet on the host record; the sheet's result.
  INT_PTR Show(HMODULE plugin, HoxHostInfo* host, Script user) {
    template_ = GetPageTemplate(plugin);
    if (!template_.procedure) return -1;
    Current() = this;
    host_ = host;
    OrvScopedDialogDriver driver([&](HWND d) {
      if (OrvDialogTemplate(d) == hox::kDetailsDialog) return RunDetails(d);
      HWND page = OrvCurrentPage(d);
      user(d, page);
      if (IsWindowVisible(d)) {
        ADD_FAILURE() << "the script left the sheet open";
        PropSheet_PressButton(d, PSBTN_CANCEL);
      }
    });
    PROPSHEETPAGEA page = {};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_HASHELP;
    page.hInstance = template_.instance;
    page.pszTemplate = MAKEINTRESOURCEA(template_.id);
    page.pfnDlgProc = &PageThunk;
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_HASHELP;
    header.pszCaption = "Output";
    header.nPages = 1;
    header.ppsp = &page;
    const INT_PTR result = PropertySheetA(&header);
    Current() = nullptr;
    EXPECT_TRUE(details_.empty()) << "a \"Video option\" dialog the script expected did not open";
    return result;
  }

  DWORD TemplateId() const { return template_.id; }
  // The file dialogs shown since the last call, as the plug-in filled them.
  std::vector<OPENFILENAMEA> TakeFileDialogs() {
    std::vector<OPENFILENAMEA> out;
    out.swap(files_);
    return out;
  }
  // The filter of the last file dialog, its zeros kept.
  const std::string& Filter() const { return filter_; }

  static std::vector<ShownBox> TakeBoxes() {
    std::vector<ShownBox> out;
    out.swap(Boxes());
    return out;
  }
  static std::vector<std::string> TakeBoxTexts() {
    std::vector<std::string> out;
    for (const ShownBox& b : TakeBoxes()) out.push_back(b.text);
    return out;
  }

 private:
  static OptionsSheet*& Current() {
    static OptionsSheet* sheet = nullptr;
    return sheet;
  }
  static std::vector<ShownBox>& Boxes() {
    static std::vector<ShownBox> boxes;
    return boxes;
  }
  static int RecordBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    Boxes().push_back({text ? text : "", caption ? caption : "", type});
    return IDOK;
  }
  static size_t FilterBytes(const char* filter) {
    size_t n = 0;
    while (filter[n] || filter[n + 1]) ++n;
    return n + 1;
  }
  static INT_PTR CALLBACK PageThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    OptionsSheet* s = Current();
    return s ? s->template_.procedure(window, message, wParam, lParam, s->host_) : FALSE;
  }
  void RunDetails(HWND dialog) {
    if (details_.empty()) {
      ADD_FAILURE() << "an unexpected \"Video option\" dialog";
      EndDialog(dialog, IDCANCEL);
      return;
    }
    DialogScript script = std::move(details_.front());
    details_.erase(details_.begin());
    script(dialog);
    if (IsWindowVisible(dialog)) {
      ADD_FAILURE() << "the script left \"Video option\" open";
      EndDialog(dialog, IDCANCEL);
    }
  }

  PageTemplate template_;
  HoxHostInfo* host_ = nullptr;
  std::vector<DialogScript> details_;
  std::vector<std::optional<std::string>> answers_;
  std::vector<OPENFILENAMEA> files_;
  std::string filter_;
};

// The option flags of the registry, written before HOXDRIVER_Init reads them.
struct PageFlags {
  DWORD dvd = 1, svcd = 1, twoPath = 0, changeFrequency = 0, preInstall = 0;
};
inline constexpr const char* kPageOptionKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Option";
inline constexpr const char* kPageSecondOptionKey = "Software\\Orv\\MPEG2Plugin\\Option";
inline void WritePageFlags(const PageFlags& f, const char* key = kPageOptionKey) {
  orv::WriteRegistryDword(key, "bDVDitMode", f.dvd);
  orv::WriteRegistryDword(key, "bSVCDMode", f.svcd);
  orv::WriteRegistryDword(key, "bTwoPathVBR", f.twoPath);
  orv::WriteRegistryDword(key, "bChangeFrequency", f.changeFrequency);
  orv::WriteRegistryDword(key, "bPreInstall", f.preInstall);
}

// A host record: its picture, its 16-bit PCM and the options it keeps.
inline HoxHostInfo PageHost(DWORD width, DWORD height, DWORD frameRate, bool video = true, bool audio = true,
                            HoxOptions* options = nullptr, DWORD samplingRate = 44100, WORD channels = 2) {
  HoxHostInfo h = {};
  if (video) h.bVideo = 1, h.dwWidth = width, h.dwHeight = height, h.dwFrameRate = frameRate, h.dwFrameCount = 300;
  if (audio) {
    h.bAudio = 1;
    h.dwSampleCount = 441000;
    h.audio.wf.wFormatTag = WAVE_FORMAT_PCM;
    h.audio.wf.nChannels = channels;
    h.audio.wf.nSamplesPerSec = samplingRate;
    h.audio.wf.nBlockAlign = WORD(channels * 2);
    h.audio.wf.nAvgBytesPerSec = samplingRate * channels * 2;
    h.audio.wBitsPerSample = 16;
  }
  h.options = options;
  h.dwFrameType = HOX_FRAME_PROGRESSIVE;
  return h;
}

// Valid options of a kind: MPEG type, standard, size index, television
// system and size code, then the rates.
struct PageKindWords {
  DWORD type = HOX_MPEG2, standard = HOX_STANDARD_MPEG2;
  WORD size = HOX_SIZE_HOST, tv = HOX_TV_NTSC;
  DWORD sizeCode = 0;
};
inline HoxOptions PageOptions(PageKindWords k, DWORD videoKbps, DWORD mode = HOX_AUDIO_STEREO, DWORD audioKbps = 224,
                              DWORD samplingRate = 44100) {
  HoxOptions o = {};
  o.dwVideoBitRate = videoKbps, o.dwSpeed = HOX_SPEED_FIRST;
  o.dwFrameRate = k.tv == HOX_TV_PAL ? 25000 : 29970;
  o.dwSearchRange = k.type == HOX_MPEG1 ? 15 : 31;
  o.dwPreset20 = 2, o.dwPreset24 = 15, o.dwPreset28 = 4, o.dwFrameSizeCode = k.sizeCode;
  o.dwAudioLayer = 2, o.dwAudioMode = mode, o.dwAudioBitRate = audioKbps, o.dwSamplingRate = samplingRate;
  o.dwMpegType = k.type, o.dwStandard = k.standard, o.wTvSystem = k.tv, o.wSizeIndex = k.size;
  return o;
}
inline constexpr PageKindWords kMpeg1Words{HOX_MPEG1, HOX_STANDARD_MPEG1};
inline constexpr PageKindWords kMpeg2Words{};
inline constexpr PageKindWords kVideoCdWords{HOX_MPEG1, HOX_STANDARD_VIDEO_CD, HOX_SIZE_VIDEO_CD};
inline constexpr PageKindWords kSvcdWords{HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_SIZE_SVCD};
inline constexpr PageKindWords kDvdNtscWords{HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_SIZE_DVD, HOX_TV_NTSC,
                                             HOX_SIZE_CODE_720x480};

}  // namespace hox_test
