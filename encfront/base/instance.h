// The single encoder instance, its handle, and the frame every entry point
// that takes a handle stands on.
#pragma once

#include <atomic>

#include "base/build.h"

namespace encfront {

struct ParamModel;

// The instance: a moveable global-memory block whose handle is the session
// handle given to the client.
struct EncodeInstance {
  DWORD slotIndex;          // the table slot of the handle, set at open
  HANDLE ownHandle;         // passed as the first argument of every callback
  DWORD begun;
  DWORD configured;
  DWORD settingsChosen;     // fixed by a dialog or configuration mode 4
  DWORD fileLoaded;
  DWORD reserved;
  DWORD abort;
  DWORD outputFinished;
  DWORD temporaryCreated;
  DWORD beginMode;          // 0 callback only, 1 the front end writes the file
  EncodeParamRecord record;
};

constexpr int kInstanceSlots = 1;

struct InstanceTable {
  HANDLE slot[kInstanceSlots] = {};
  DWORD count = 0;
  // Taken by the Open that goes on to make the instance, from its first
  // step until the instance is closed or the Open fails: an Open on another
  // thread meanwhile finds it taken and answers 0.
  std::atomic<bool> claimed{false};

  void Clear() {
    for (HANDLE& h : slot) h = nullptr;
    count = 0;
    claimed = false;
  }
};

InstanceTable& Instances();

// The slot that holds the handle (0 finds a free slot), or -1.
int FindHandleSlot(HANDLE handle);
// The locked instance of a handle, or null when the handle is 0, no
// instance is open or the handle is not in the table.
EncodeInstance* LockEncodeHandle(HANDLE handle);

// The entry-point frame: locks the handle and unlocks it on every return.
class InstanceFrame {
 public:
  explicit InstanceFrame(HANDLE handle) : handle_(handle), instance_(LockEncodeHandle(handle)) {}
  ~InstanceFrame();
  InstanceFrame(const InstanceFrame&) = delete;
  InstanceFrame& operator=(const InstanceFrame&) = delete;

  explicit operator bool() const { return instance_ != nullptr; }
  EncodeInstance* operator->() const { return instance_; }
  EncodeInstance& operator*() const { return *instance_; }
  // Gives up the lock before the frame ends (the block is about to go).
  void Release();

 private:
  HANDLE handle_;
  EncodeInstance* instance_;
};

// The message texts loaded at open, with their string-table identifiers.
enum : UINT {
  MSG_RENAME_FAILED = 1,
  MSG_NOT_MPEG1 = 4,
  MSG_NO_STREAM = 5,
  MSG_OLD_PARAM_FILE = 8,
  MSG_BAD_PARAM_FILE = 9,
  MSG_PARAM_FILE_NOT_SAVED = 10,
  MSG_CAPTION = 11,
  MSG_DISCARD_SETTINGS = 38,
  MSG_MPEG2_SIZE_CHANGED = 40,
  MSG_MPEG2_NEEDS_MMX = 41,
};
constexpr int kMessageCount = 14;
// The labels are the build's (base/build.h).
constexpr int kLabelCount = int(kLabelIds.size());
// Buffers in characters; a UTF-8 character of these texts takes up to 3 bytes.
constexpr int kUtf8Bytes = 3;
constexpr int kMessageChars = 128, kCaptionChars = 20, kLabelChars = 32;

struct FrontEndStrings {
  char message[kMessageCount][kMessageChars * kUtf8Bytes];
  char caption[kCaptionChars * kUtf8Bytes];
  char label[kLabelCount][kLabelChars * kUtf8Bytes];
};
FrontEndStrings& Strings();
// A message text by identifier (empty when it is not one of the table's).
const char* MessageText(UINT id);
// A label text by identifier (empty when it is not one of the table's).
const char* LabelText(UINT id);
// Loads every message, the caption and every label; false as soon as one
// cannot be loaded.
bool LoadResourceStrings(HINSTANCE module);

// How a front end ends a begun session of a locked instance, as End with
// the abort flag does.
using SessionEnder = EncodeErrorCode (*)(EncodeInstance* instance, DWORD abort);

// The video libraries' defaults of both MPEG types through temporary
// encoders (each row bound on the way), kept in the model; the smallest
// search range the parameter checks accept for a type is the MCSearchArea
// of its defaults.
void TakeLibraryVideoDefaults(ParamModel& model);

// MPEGEncodeOpen and MPEGEncodeClose; Close ends a begun session first
// through the front end's ender.
HANDLE OpenEncodeInstance(ParamModel& model);
EncodeErrorCode CloseEncodeInstance(HANDLE handle, SessionEnder endSession);

}  // namespace encfront
