/*
 * Gives a video slot its own decoder and display modules and takes them away again. Loading builds
 * the source and copy names from the host program's folder, then copies and binds the decoder
 * first and the display second; a failure at either goes through the unloading, which copes with a
 * half-loaded slot. The slot keeps the copies' names, because unloading deletes the files by them.
 * The sweep over all slot numbers rebuilds the same names without needing a slot.
 */
#include "mdaccess/src/library_copies.h"

#include <cstdio>

#include "mdaccess/mdaccess.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/sync.h"

namespace md {

namespace {

constexpr char kDecoderName[] = "KxVideo";
constexpr char kDisplayName[] = "KxDisp";
constexpr char kLibraryExtension[] = ".dll";

// "<folder><name>.dll", or with the slot number "<folder><name><slot>.dll";
// false when it does not fit a slot's name.
bool LibraryName(char* out, const std::string& folder, const char* name, int slot) {
  const int n = slot < 0 ? std::snprintf(out, kSlotPathChars, "%s%s%s", folder.c_str(), name, kLibraryExtension)
                         : std::snprintf(out, kSlotPathChars, "%s%s%d%s", folder.c_str(), name, slot,
                                         kLibraryExtension);
  // snprintf returns the length the whole name needs without its terminator, so a result equal to
  // kSlotPathChars already means a name cut short.
  return n > 0 && size_t(n) < kSlotPathChars;
}

// Binds one entry point: 1, or 0 when the module lacks it.
template <class F>
int Bind(HMODULE module, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *entry != nullptr;
}

// Every entry point is bound (those that are there), then all must be.
bool BindDecoder(HMODULE m, DecoderEntries* d) {
  // The sum runs every Bind, where && would stop at the first missing name. The total below must
  // change together with this list.
  const int bound = Bind(m, "VideoOpen", &d->open) + Bind(m, "VideoClose", &d->close) +
                    Bind(m, "VideoSearchStartCode", &d->searchStartCode) + Bind(m, "VideoGetFormat", &d->getFormat) +
                    Bind(m, "VideoDecodeField", &d->decodeField) +
                    Bind(m, "VideoDecodeStartField", &d->decodeStartField) +
                    Bind(m, "VideoGetSequenceHeaderInfo", &d->getSequenceHeaderInfo);
  return bound == 7;
}

bool BindDisplay(HMODULE m, DisplayEntries* d) {
  const int bound = Bind(m, "dvDispDrawToMem", &d->drawToMem) + Bind(m, "dvDispDrawToMemIni", &d->drawToMemIni) +
                    Bind(m, "dvDispDrawToMemFini", &d->drawToMemFini) + Bind(m, "dvDispInit", &d->init) +
                    Bind(m, "dvDispFini", &d->fini) + Bind(m, "dvDispDraw", &d->draw) + Bind(m, "dvDispShow", &d->show) +
                    Bind(m, "dvDispShowRect", &d->showRect) + Bind(m, "dvDispHide", &d->hide);
  return bound == 9;
}

}  // namespace

std::string HostFolder() {
  char path[kSlotPathChars];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A return of the full buffer size means the path was truncated.
  if (n == 0 || n >= sizeof path) return std::string();
  std::string folder(path, n);
  const size_t slash = folder.find_last_of("/\\");
  // Keeps the separator, so names can be appended directly: "C:\app\host.exe" gives "C:\app\".
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

int LoadDecoderLibraries(MdVideoSlot* slot) {
  const std::string folder = HostFolder();
  char decoderSource[kSlotPathChars], displaySource[kSlotPathChars];
  const int number = int(slot->number);
  const bool named = !folder.empty() && LibraryName(decoderSource, folder, kDecoderName, -1) &&
                     LibraryName(slot->decoderCopy, folder, kDecoderName, number) &&
                     LibraryName(displaySource, folder, kDisplayName, -1) &&
                     LibraryName(slot->displayCopy, folder, kDisplayName, number);
  if (!named) {
    // A failed attempt can leave a complete or truncated name behind, and UnloadDecoderLibraries
    // deletes whatever file a non-empty name points to.
    slot->decoderCopy[0] = slot->displayCopy[0] = 0;
    return 0;
  }
  // Every entry point KxDecode calls must be there: a copy that lacks one
  // is refused rather than called through a null pointer.
  slot->decoderModule = LoadLibraryCopy(decoderSource, slot->decoderCopy, nullptr);
  bool ready = slot->decoderModule && BindDecoder(slot->decoderModule, &slot->decoder);
  if (ready) {
    slot->displayModule = LoadLibraryCopy(displaySource, slot->displayCopy, nullptr);
    ready = slot->displayModule && BindDisplay(slot->displayModule, &slot->display);
  }
  if (!ready) {
    UnloadDecoderLibraries(slot);
    return 0;
  }
  return 1;
}

void UnloadDecoderLibraries(MdVideoSlot* slot) {
  if (slot->decoderModule) {
    // Must run before FreeLibrary, since the function lies in the module being unloaded. The
    // pointer is null when binding did not find it.
    if (slot->decoder.close) slot->decoder.close();
    FreeLibrary(slot->decoderModule);
    slot->decoderModule = nullptr;
  }
  if (slot->displayModule) {
    if (slot->display.drawToMemFini) slot->display.drawToMemFini();
    FreeLibrary(slot->displayModule);
    slot->displayModule = nullptr;
  }
  // The old pointers lead into unloaded modules; cleared, they read as unbound.
  slot->decoder = DecoderEntries{};
  slot->display = DisplayEntries{};
  // Comes after FreeLibrary, as Windows does not delete the file of a library that is still
  // loaded.
  if (slot->decoderCopy[0]) DeleteFileA(slot->decoderCopy);
  if (slot->displayCopy[0]) DeleteFileA(slot->displayCopy);
}

// Tries both names for every slot number and ignores the results: a missing file is no error, and
// a copy still loaded by a running process stays. The unnumbered originals are never named here,
// since slot numbers start at 0.
void DeleteLibraryCopies() {
  const std::string folder = HostFolder();
  if (folder.empty()) return;
  char name[kSlotPathChars];
  for (int slot = 0; slot < kMdSlots; ++slot) {
    if (LibraryName(name, folder, kDecoderName, slot)) DeleteFileA(name);
    if (LibraryName(name, folder, kDisplayName, slot)) DeleteFileA(name);
  }
}

}  // namespace md
