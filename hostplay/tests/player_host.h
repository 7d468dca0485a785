// A host of HoxMPEG's players: the module through LoadLibrary and
// GetProcAddress, a top-level window the players cover and a notification
// window, each logging what reaches it. Include it in one source file of a
// program that links orvui.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostplay/hostplay.h"
#include "ui/ui.h"
#include "win32/modules.h"

namespace playtest {

template <class F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct HeardMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const HeardMessage&) const = default;
};
inline std::vector<HeardMessage>& Heard() {
  static std::vector<HeardMessage> heard;
  return heard;
}

inline LRESULT CALLBACK HostProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_COMMAND || msg == WM_LBUTTONDOWN) {
    Heard().push_back({h, msg, w, l});
    return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

struct PlayerHost {
  explicit PlayerHost(int width = 352, int height = 288) : module(LoadLibraryA("HoxMPEG.dll")) {
    begin = Bind<PFN_HOXMPEG_PlayBegin>(module, "HOXMPEG_PlayBegin");
    play = Bind<PFN_HOXMPEG_Play>(module, "HOXMPEG_Play");
    stop = Bind<PFN_HOXMPEG_PlayStop>(module, "HOXMPEG_PlayStop");
    go = Bind<PFN_HOXMPEG_PlayGoto>(module, "HOXMPEG_PlayGoto");
    position = Bind<PFN_HOXMPEG_PlayGetCurrentPos>(module, "HOXMPEG_PlayGetCurrentPos");
    size = Bind<PFN_HOXMPEG_PlaySetWindowSize>(module, "HOXMPEG_PlaySetWindowSize");
    setStatus = Bind<PFN_HOXMPEG_PlaySetStatus>(module, "HOXMPEG_PlaySetStatus");
    getStatus = Bind<PFN_HOXMPEG_PlayGetStatus>(module, "HOXMPEG_PlayGetStatus");
    update = Bind<PFN_HOXMPEG_PlayUpdate>(module, "HOXMPEG_PlayUpdate");
    end = Bind<PFN_HOXMPEG_PlayEnd>(module, "HOXMPEG_PlayEnd");
    readBegin = Bind<PFN_HOXMPEG_ReadVideoBegin>(module, "HOXMPEG_ReadVideoBegin");
    read = Bind<PFN_HOXMPEG_ReadVideo>(module, "HOXMPEG_ReadVideo");
    readEnd = Bind<PFN_HOXMPEG_ReadVideoEnd>(module, "HOXMPEG_ReadVideoEnd");
    WNDCLASSA c{};
    c.lpfnWndProc = HostProc;
    c.lpszClassName = "PLAYTESTHOST";
    RegisterClassA(&c);  // kept from an earlier host of the program when it fails
    parent = CreateWindowExA(0, "PLAYTESTHOST", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, width, height, nullptr,
                             nullptr, nullptr, nullptr);
    notify = CreateWindowExA(0, "PLAYTESTHOST", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Heard().clear();
  }
  ~PlayerHost() {
    DestroyWindow(parent);
    DestroyWindow(notify);
    if (module) FreeLibrary(module);
  }
  PlayerHost(const PlayerHost&) = delete;
  PlayerHost& operator=(const PlayerHost&) = delete;

  bool Bound() const {
    return module && begin && play && stop && go && position && size && setStatus && getStatus && update && end &&
           readBegin && read && readEnd;
  }
  // Dispatches everything waiting and answers what the host windows heard.
  std::vector<HeardMessage> Pump() {
    OrvPumpMessages(nullptr);
    return std::move(Heard());
  }
  HeardMessage Note(WPARAM what) const { return {notify, WM_COMMAND, what, 0}; }

  HMODULE module;
  PFN_HOXMPEG_PlayBegin begin;
  PFN_HOXMPEG_Play play;
  PFN_HOXMPEG_PlayStop stop;
  PFN_HOXMPEG_PlayGoto go;
  PFN_HOXMPEG_PlayGetCurrentPos position;
  PFN_HOXMPEG_PlaySetWindowSize size;
  PFN_HOXMPEG_PlaySetStatus setStatus;
  PFN_HOXMPEG_PlayGetStatus getStatus;
  PFN_HOXMPEG_PlayUpdate update;
  PFN_HOXMPEG_PlayEnd end;
  PFN_HOXMPEG_ReadVideoBegin readBegin;
  PFN_HOXMPEG_ReadVideo read;
  PFN_HOXMPEG_ReadVideoEnd readEnd;
  HWND parent, notify;
};

// A click in the player's window reaches the host's window with its
// parameters.
inline void ExpectClickReachesParent(PlayerHost& host, HoxPlayer* player) {
  PostMessageA(player->child, WM_LBUTTONDOWN, 1, MAKELPARAM(40, 30));
  const std::vector<HeardMessage> click{{host.parent, WM_LBUTTONDOWN, 1, MAKELPARAM(40, 30)}};
  EXPECT_EQ(host.Pump(), click);
}

}  // namespace playtest
