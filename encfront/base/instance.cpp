/*
 * Opens, locks and closes the encoder instance, whose memory handle is what the client holds. An
 * atomic claim, taken at open and given back at close or on a failed open, admits one instance at
 * a time. Opening loads the strings, allocates the block, binds the libraries for this processor
 * and takes their video defaults, and only then enters the handle in the table. Other calls find
 * the handle there before they lock it.
 */
#include "base/instance.h"

#include <cstring>

#include "libraries/binding.h"
#include "base/cpu_class.h"
#include "params/model.h"
#include "base/module.h"
#include "libraries/video_calls.h"
#include "win32/win32.h"

namespace encfront {
namespace {

// Each list ends at its first 0 identifier.
constexpr UINT kMessageIds[kMessageCount + 1] = {
    MSG_RENAME_FAILED, MSG_NOT_MPEG1, MSG_NO_STREAM, MSG_OLD_PARAM_FILE, MSG_BAD_PARAM_FILE,
    MSG_PARAM_FILE_NOT_SAVED, MSG_DISCARD_SETTINGS, MSG_MPEG2_SIZE_CHANGED, MSG_MPEG2_NEEDS_MMX,
    // Loaded with the others although nothing shows them.
    2, 6, 7, 37, 53, 0};

}  // namespace

InstanceTable& Instances() {
  static InstanceTable table;
  return table;
}

// Searching for nullptr finds the first free slot, which is how opening uses it.
int FindHandleSlot(HANDLE handle) {
  const InstanceTable& t = Instances();
  for (int i = 0; i < kInstanceSlots; ++i)
    if (t.slot[i] == handle) return i;
  return -1;
}

// The null test must come first, since free slots hold null and a null handle would match one. A
// successful lock has to be paired with GlobalUnlock, which InstanceFrame does.
EncodeInstance* LockEncodeHandle(HANDLE handle) {
  if (!handle || Instances().count == 0) return nullptr;
  const int slot = FindHandleSlot(handle);
  if (slot < 0) return nullptr;
  // The slot index was set at open: the entry points of the feeding threads
  // (video and audio at once) only read the block's bookkeeping.
  return static_cast<EncodeInstance*>(GlobalLock(handle));
}

InstanceFrame::~InstanceFrame() { Release(); }

// Clearing the pointer makes a second call harmless: after an explicit Release the destructor does
// not unlock a handle that has since been freed.
void InstanceFrame::Release() {
  if (instance_) GlobalUnlock(handle_);
  instance_ = nullptr;
}

FrontEndStrings& Strings() {
  static FrontEndStrings strings;
  return strings;
}

// The position in kMessageIds is also the index of the loaded text, so both must keep the same
// order. The caption is stored apart, and an unknown identifier gives an empty string.
const char* MessageText(UINT id) {
  for (int i = 0; kMessageIds[i]; ++i)
    if (kMessageIds[i] == id) return Strings().message[i];
  return id == MSG_CAPTION ? Strings().caption : "";
}

const char* LabelText(UINT id) {
  for (int i = 0; i < kLabelCount; ++i)
    if (kLabelIds[size_t(i)] == id) return Strings().label[i];
  return "";
}

bool LoadResourceStrings(HINSTANCE module) {
  FrontEndStrings& s = Strings();
  for (int i = 0; kMessageIds[i]; ++i)
    if (!LoadStringA(module, kMessageIds[i], s.message[i], int(sizeof s.message[i]))) return false;
  if (!LoadStringA(module, MSG_CAPTION, s.caption, int(sizeof s.caption))) return false;
  for (int i = 0; i < kLabelCount; ++i)
    if (!LoadStringA(module, kLabelIds[size_t(i)], s.label[i], int(sizeof s.label[i]))) return false;
  return true;
}

// One failure is enough to set the missing marker, but only the row that failed is patched. If
// MPEG-1 fails and MPEG-2 succeeds, the real-time build sets the search range to 15 in the MPEG-1
// row alone.
void TakeLibraryVideoDefaults(ParamModel& model) {
  const DWORD mpeg1 = LoadVideoDefaultsMpeg1(model, &model.libraryDefaults[ROW_MPEG1]);
  const DWORD mpeg2 = LoadVideoDefaultsMpeg2(model, &model.libraryDefaults[ROW_MPEG2]);
  model.libraryDefaultsMarker =
      (mpeg1 == ENC_OK && mpeg2 == ENC_OK) ? LIBRARY_DEFAULTS_TAKEN : LIBRARY_DEFAULTS_MISSING;
  if (mpeg1 != ENC_OK) MarkMissingVideoDefaults(model.libraryDefaults[ROW_MPEG1]);
  if (mpeg2 != ENC_OK) MarkMissingVideoDefaults(model.libraryDefaults[ROW_MPEG2]);
}

HANDLE OpenEncodeInstance(ParamModel& model) {
  InstanceTable& table = Instances();
  // An open instance holds the claim too.
  if (table.claimed.exchange(true)) return nullptr;
  auto unclaim = [&]() -> HANDLE {
    table.claimed = false;
    return nullptr;
  };
  const int slot = FindHandleSlot(nullptr);
  if (slot < 0 || !LoadResourceStrings(Module().module)) return unclaim();
  // GHND gives zeroed, movable memory, so the block has to be locked to get a pointer.
  HGLOBAL handle = GlobalAlloc(GHND, sizeof(EncodeInstance));
  if (!handle) return unclaim();
  auto* instance = static_cast<EncodeInstance*>(GlobalLock(handle));
  auto fail = [&]() -> HANDLE {
    GlobalUnlock(handle);
    GlobalFree(handle);
    return unclaim();
  };
  if (!instance) return fail();
  instance->slotIndex = DWORD(slot);
  instance->ownHandle = handle;
  instance->begun = instance->configured = instance->settingsChosen = instance->fileLoaded = 0;
  instance->reserved = instance->abort = instance->outputFinished = instance->temporaryCreated = 0;
  ForgetBoundLibraries();
  Binding().inputFourcc = EncoderBinding::kOpenFourcc;
  model.sets.video.word[VPB_LOW_BITRATE] = 0;
  model.statusCallBack = false;

  DeriveModulePaths();
  // The module folder must be derived first. DetectCpuClass also stores the class that later MMX
  // queries read.
  BuildLibraryPaths(Module().folder, ProcessorColumn(DetectCpuClass()));
  if (SelectEncoderSet(ROW_MPEG2) != 0) return fail();
  TakeLibraryVideoDefaults(model);
  // Selected last, so MPEG-1 is the set left selected after opening.
  if (SelectEncoderSet(ROW_MPEG1) != 0) return fail();

  GlobalUnlock(handle);
  table.slot[slot] = handle;
  ++table.count;
  return handle;
}

EncodeErrorCode CloseEncodeInstance(HANDLE handle, SessionEnder endSession) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  // A running session ends first, as End with the abort flag ends it, so
  // that no worker runs on a library about to go.
  if (frame->begun) endSession(&*frame, 1);
  EndEncoderLibraries();
  InstanceTable& table = Instances();
  --table.count;
  // The slot index lives in the locked block, so it is read before Release and GlobalFree.
  table.slot[frame->slotIndex] = nullptr;
  frame.Release();
  GlobalFree(handle);
  // Given up last, so a new open cannot start while the table and block are still being cleared.
  table.claimed = false;
  return ENC_OK;
}

}  // namespace encfront
