// A client that opens the front end's dialogs with a test acting as the
// user: a script per dialog template, the message boxes recorded and
// answered, and the front end configured beforehand without a dialog.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client_set.h"
#include "front_end.h"
#include "session_client.h"
#include "ui/driver.h"
#include "ui/ui.h"

namespace encfront_test {

inline constexpr const char* kSse2 = "mmx,sse,sse2";
inline constexpr DWORD kConfigureCustom = 0, kConfigureFixedStreams = 0x8000, kConfigureStandard = 1,
                       kConfigureList = 2, kConfigureTake = 3, kConfigureTakeAsIs = 4;

// Message boxes: what they said, and the answer to questions.
struct MessageBoxRecord {
  std::string text, caption;
  UINT type = 0;
};
class MessageBoxes {
 public:
  MessageBoxes() {
    std::lock_guard<std::mutex> g(Lock());
    Shown().clear();
    Answer() = IDYES;
    OrvSetMessageBoxHook(&Hook);
  }
  ~MessageBoxes() { OrvSetMessageBoxHook(nullptr); }
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;

  // The answer to the next questions (IDYES or IDNO).
  void AnswerQuestions(int answer) {
    std::lock_guard<std::mutex> g(Lock());
    Answer() = answer;
  }
  std::vector<MessageBoxRecord> Take() {
    std::lock_guard<std::mutex> g(Lock());
    std::vector<MessageBoxRecord> out;
    out.swap(Shown());
    return out;
  }
  std::vector<std::string> TakeTexts() {
    std::vector<std::string> texts;
    for (const MessageBoxRecord& r : Take()) texts.push_back(r.text);
    return texts;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<MessageBoxRecord>& Shown() {
    static std::vector<MessageBoxRecord> v;
    return v;
  }
  static int& Answer() {
    static int a = IDYES;
    return a;
  }
  static int Hook(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    std::lock_guard<std::mutex> g(Lock());
    Shown().push_back({text ? text : "", caption ? caption : "", type});
    return (type & MB_TYPEMASK) == MB_YESNO ? Answer() : IDOK;
  }
};

// The user of the dialogs: one script per template name. A dialog without
// a script fails the test and is cancelled.
class DialogUser {
 public:
  using Script = std::function<void(HWND)>;
  DialogUser()
      : driver_([this](HWND d) {
          const std::string name = OrvDialogTemplate(d);
          Script script;
          {
            std::lock_guard<std::mutex> g(lock_);
            opened_.push_back(name);
            auto it = scripts_.find(name);
            if (it != scripts_.end()) script = it->second;
          }
          if (script) {
            script(d);
          } else {
            ADD_FAILURE() << "no script for " << name;
            EndDialogAsCancelled(d);
          }
        }) {}
  void On(const std::string& name, Script script) {
    std::lock_guard<std::mutex> g(lock_);
    scripts_[name] = std::move(script);
  }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> g(lock_);
    return opened_;
  }

 private:
  static void EndDialogAsCancelled(HWND d) { EndDialog(d, IDCANCEL); }
  std::mutex lock_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> opened_;
  OrvScopedDialogDriver driver_;
};

// The front end on the system's own encoders, configured without a dialog
// (mode 3) for an input, with a handle and the client's set.
class DialogClient {
 public:
  DialogClient(LONG width, LONG height, WORD channels, DWORD sampleRate = 44100, const char* cpu = kSse2,
               std::vector<Placement> libraries = OwnEncoders())
      : cpu_(cpu), fe_(libraries), client_(width, height, channels, sampleRate) {
    handle_ = fe_.open ? fe_.open() : nullptr;
    if (handle_) configured_ = fe_.configure(nullptr, handle_, &client_.set, kConfigureTake);
    fe_.Bind(save_, "MPEGEncodeSaveParamFile");
    fe_.Bind(load_, "MPEGEncodeLoadParamFile");
  }
  ~DialogClient() {
    if (handle_) fe_.close(handle_);
  }
  DialogClient(const DialogClient&) = delete;
  DialogClient& operator=(const DialogClient&) = delete;

  FrontEnd& fe() { return fe_; }
  HANDLE handle() const { return handle_; }
  ClientSet& client() { return client_; }
  DWORD configured() const { return configured_; }

  DWORD Configure(DWORD mode) { return fe_.configure(nullptr, handle_, &client_.set, mode); }
  EncodeParamRecord Record() {
    EncodeParamRecord r{};
    EXPECT_EQ(fe_.getParam(handle_, &r), ENC_OK);
    return r;
  }
  void Edit(const std::function<void(EncodeParamRecord&)>& edit) {
    EncodeParamRecord r = Record();
    edit(r);
    ASSERT_EQ(fe_.setParam(handle_, &r), ENC_OK);
  }
  DWORD Standard() {
    DWORD n = 99;
    fe_.getStandard(handle_, &n);
    return n;
  }
  // The model saved to a parameter file, keys of the file changed and the
  // file loaded again.
  struct FileKey {
    const char* section;
    const char* key;
    const char* value;
  };
  DWORD ChangeThroughFile(const std::vector<FileKey>& keys) {
    const std::string file = (fe_.folder().path() / "changed.prm").string();
    EXPECT_EQ(save_(handle_, file.c_str()), ENC_OK);
    for (const FileKey& k : keys) WritePrivateProfileStringA(k.section, k.key, k.value, file.c_str());
    return load_(handle_, file.c_str());
  }
  // A key of the model saved to a parameter file.
  std::string Saved(const char* section, const char* key) {
    const std::string file = (fe_.folder().path() / "model.prm").string();
    EXPECT_EQ(save_(handle_, file.c_str()), ENC_OK);
    char value[64] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
    return value;
  }

 private:
  orv::test::ScopedCpuFeatures cpu_;
  FrontEnd fe_;
  ClientSet client_;
  HANDLE handle_ = nullptr;
  DWORD configured_ = 99;
  PFN_MPEGEncodeParamFile save_ = nullptr, load_ = nullptr;
};

}  // namespace encfront_test
