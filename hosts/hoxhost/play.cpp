// The play command: a window of the host's own, the plug-in's player over
// it, the messages pumped while waiting for the player's notifications.
#include <chrono>
#include <fstream>
#include <thread>

#include "hosts/hoxhost/files.h"
#include "ui/gdi.h"
#include "ui/ui.h"

namespace hoxhost {
namespace {

// Carries out one play request against the plug-in and prints what each call returned. PlayFile
// opens a parent window, hands it to playBegin and then goes through goto, play and stop, a
// position query, the picture and playEnd in that order. Notifications reach ParentProc as window
// messages, dispatched by Pump. Their count and the output stream live in g_notifications, which
// PlayFile resets on each call and WaitForNotifications watches. The picture is taken while the
// player is still open.
constexpr const char* kParentClass = "HoxHostPlayParent";
constexpr int kDefaultWidth = 352, kDefaultHeight = 240;
constexpr DWORD kPumpPauseMs = 5;
// The file header is built as a byte array because its 4-byte fields start at offsets 2 and 10,
// where a plain struct would insert padding.
constexpr size_t kBmpFileHeaderBytes = 14;
// The player's notifications (WM_COMMAND, lParam 0).
constexpr WPARAM kPlayComplete = 0x31319797;
constexpr WPARAM kPlayAbort = 0x31329797;

// Global because a window procedure gets no pointer to its caller; `out` must be set before
// ParentProc sees a notification.
struct Notifications {
  FILE* out = nullptr;
  int count = 0;
} g_notifications;

// An unknown code prints as "?" and still counts, so it ends a wait as a known one does.
void PrintNotification(WPARAM code) {
  const char* name = code == kPlayComplete ? "PLAYNOTIFY_COMPLETE" : code == kPlayAbort ? "PLAYNOTIFY_ABORT" : "?";
  std::fprintf(g_notifications.out, "notification 0x%08llx %s\n", static_cast<unsigned long long>(code), name);
  ++g_notifications.count;
}

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && lParam == 0) {
    PrintNotification(wParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Dispatches what waits in the queue; true when something was dispatched.
bool Pump() {
  bool any = false;
  MSG msg;
  // The null window takes messages for all of the calling thread's windows, not just the parent.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&msg);
    any = true;
  }
  return any;
}

// Pumps until `count` notifications have come in all, or the time is up.
void WaitForNotifications(int count, DWORD waitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (g_notifications.count < count && std::chrono::steady_clock::now() < until)
    if (!Pump()) std::this_thread::sleep_for(std::chrono::milliseconds(kPumpPauseMs));
  Pump();
}

// A window's surface as a 24-bit bottom-up BMP file.
bool WriteSurfaceBmp(HWND window, const std::string& path, std::string* error) {
  OrvSurface s = {};
  if (!window || !OrvGetWindowSurface(window, &s) || !s.pixels) {
    *error = "the player window has no picture";
    return false;
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and become 16, while 352
  // pixels take 1056 and stay so.
  const size_t rowBytes = (size_t(s.width) * 3 + 3) & ~size_t(3);
  const uint32_t pixelBytes = uint32_t(rowBytes * s.height);
  // The file header: "BM", the file's size, two reserved words, where the pixels begin.
  uint8_t file[kBmpFileHeaderBytes] = {'B', 'M'};
  BITMAPINFOHEADER info = {};
  const uint32_t pixelsAt = uint32_t(sizeof file + sizeof info);
  PutLittleEndian(file + 2, pixelsAt + pixelBytes, 4);
  PutLittleEndian(file + 10, pixelsAt, 4);
  info.biSize = sizeof info;
  info.biWidth = s.width;
  info.biHeight = s.height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = pixelBytes;
  std::vector<uint8_t> pixels(pixelBytes, 0);
  for (int y = 0; y < s.height; ++y) {
    const uint32_t* from = s.pixels + size_t(y) * s.width;
    // The surface's row 0 is the top one and goes last in the file, as the positive biHeight
    // demands.
    uint8_t* to = pixels.data() + size_t(s.height - 1 - y) * rowBytes;
    for (int x = 0; x < s.width; ++x) {
      to[3 * x] = uint8_t(from[x]);
      to[3 * x + 1] = uint8_t(from[x] >> 8);
      to[3 * x + 2] = uint8_t(from[x] >> 16);
    }
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  if (!out) *error = "cannot write " + path;
  return bool(out);
}

}  // namespace

bool PlayFile(Plugin& plugin, const PlayRequest& request, FILE* out, std::string* error) {
  g_notifications = {out, 0};
  WNDCLASSA c = {};
  c.lpfnWndProc = ParentProc;
  c.lpszClassName = kParentClass;
  if (!RegisterClassA(&c)) {
    *error = "cannot register the window class";
    return false;
  }
  // Each zero is replaced on its own: width 0 with height 480 gives 352x480. The size includes the
  // window's frame and title bar.
  const int width = request.width ? request.width : kDefaultWidth;
  const int height = request.height ? request.height : kDefaultHeight;
  HWND parent = CreateWindowExA(0, kParentClass, "hoxhost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height,
                                nullptr, nullptr, nullptr, nullptr);
  bool ok = parent != nullptr;
  if (!ok) *error = "cannot create the host's window";
  HoxPlayer* player = ok ? plugin.playBegin(request.file.c_str(), parent, parent) : nullptr;
  if (ok && !player) {
    *error = "the plug-in gives no player for " + request.file;
    ok = false;
  }
  if (ok) {
    std::fprintf(out, "goto %u: %u\n", request.start, plugin.playGoto(player, request.start));
    Pump();
    // A length of 0 skips both play and stop, so the request only seeks and reports.
    if (request.length) {
      const DWORD started = plugin.play(player, request.length);
      std::fprintf(out, "play %u: %u\n", request.length, started);
      if (started) WaitForNotifications(1, request.waitMs);
      std::fprintf(out, "stop: %u\n", plugin.playStop(player));
      Pump();
    }
    std::fprintf(out, "position %u\n", plugin.playGetCurrentPos(player));
    // A failed picture only clears `ok`; the player and the window are still closed below.
    if (!request.picture.empty()) ok = WriteSurfaceBmp(GetWindow(parent, GW_CHILD), request.picture, error);
    plugin.playEnd(player);
    Pump();
  }
  // The window goes first, since Windows does not unregister a class that still has windows.
  if (parent) DestroyWindow(parent);
  UnregisterClassA(kParentClass, nullptr);
  return ok;
}

}  // namespace hoxhost
