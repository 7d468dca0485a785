// The playing and still-display calls of the plug-in: each hands its
// arguments to the playback module unchanged and answers what it answers.
// The module's playing calls are looked up by name in the loaded module
// the first time one is needed; a call the module lacks answers 0 (null
// for a player).
#include <type_traits>

#include "hostplay/hostplay.h"
#include "hostplugin/hostapi.h"
#include "win32/win32.h"

namespace {

constexpr const char* kPlaybackModule = "HoxMPEG.dll";

struct PlayEntries {
  HoxPlayer*(__cdecl* begin)(const char*, HWND, HWND) = nullptr;
  int32_t(__cdecl* play)(HoxPlayer*, uint32_t) = nullptr;
  uint32_t(__cdecl* stop)(HoxPlayer*) = nullptr;
  int32_t(__cdecl* go)(HoxPlayer*, uint32_t) = nullptr;
  uint32_t(__cdecl* currentPos)(HoxPlayer*) = nullptr;
  int32_t(__cdecl* setWindowSize)(HoxPlayer*, uint32_t, uint32_t) = nullptr;
  int32_t(__cdecl* setStatus)(HoxPlayer*, const HoxPlayerStatus*) = nullptr;
  int32_t(__cdecl* getStatus)(HoxPlayer*, uint32_t*) = nullptr;
  void(__cdecl* end)(HoxPlayer*) = nullptr;
  int32_t(__cdecl* update)(HoxPlayer*) = nullptr;
};

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const PlayEntries& Player() {
  static const PlayEntries entries = [] {
    PlayEntries e;
    if (HMODULE module = GetModuleHandleA(kPlaybackModule)) {
      Bind(module, "HOXMPEG_PlayBegin", &e.begin);
      Bind(module, "HOXMPEG_Play", &e.play);
      Bind(module, "HOXMPEG_PlayStop", &e.stop);
      Bind(module, "HOXMPEG_PlayGoto", &e.go);
      Bind(module, "HOXMPEG_PlayGetCurrentPos", &e.currentPos);
      Bind(module, "HOXMPEG_PlaySetWindowSize", &e.setWindowSize);
      Bind(module, "HOXMPEG_PlaySetStatus", &e.setStatus);
      Bind(module, "HOXMPEG_PlayGetStatus", &e.getStatus);
      Bind(module, "HOXMPEG_PlayEnd", &e.end);
      Bind(module, "HOXMPEG_PlayUpdate", &e.update);
    }
    return e;
  }();
  return entries;
}

// The module's answer to a call it has, 0 (or null) for one it lacks.
template <typename Fn, typename... Args>
auto Forward(Fn* fn, Args... args) {
  using Result = decltype(fn(args...));
  if constexpr (std::is_void_v<Result>) {
    if (fn) fn(args...);
  } else {
    return fn ? fn(args...) : Result{};
  }
}

}  // namespace

ORV_API HoxPlayer* HOXAPI HOXDRIVER_PlayBegin(const char* fileName, HWND parent, HWND notify) {
  return Forward(Player().begin, fileName, parent, notify);
}
ORV_API DWORD HOXAPI HOXDRIVER_Play(HoxPlayer* player, DWORD length) {
  return DWORD(Forward(Player().play, player, length));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlayStop(HoxPlayer* player) { return Forward(Player().stop, player); }
ORV_API DWORD HOXAPI HOXDRIVER_PlayGoto(HoxPlayer* player, DWORD position) {
  return DWORD(Forward(Player().go, player, position));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlayGetCurrentPos(HoxPlayer* player) { return Forward(Player().currentPos, player); }
ORV_API DWORD HOXAPI HOXDRIVER_PlaySetWindowSize(HoxPlayer* player, DWORD width, DWORD height) {
  return DWORD(Forward(Player().setWindowSize, player, width, height));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlaySetStatus(HoxPlayer* player, const HoxPlayerStatus* status) {
  return DWORD(Forward(Player().setStatus, player, status));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlayGetStatus(HoxPlayer* player, DWORD* status) {
  return DWORD(Forward(Player().getStatus, player, status));
}
ORV_API void HOXAPI HOXDRIVER_PlayEnd(HoxPlayer* player) { Forward(Player().end, player); }
ORV_API DWORD HOXAPI HOXDRIVER_PlayUpdate(HoxPlayer* player) { return DWORD(Forward(Player().update, player)); }

ORV_API DWORD HOXAPI HOXDRIVER_DisplayBegin(void* argument) { return DWORD(HOXMPEG_DisplayBegin(argument)); }
ORV_API DWORD HOXAPI HOXDRIVER_Display(void* argument1, void* argument2, void* argument3) {
  return DWORD(HOXMPEG_Display(argument1, argument2, argument3));
}
ORV_API DWORD HOXAPI HOXDRIVER_DisplayFromFile(void* argument1, void* argument2, void* argument3) {
  return DWORD(HOXMPEG_DisplayFromFile(argument1, argument2, argument3));
}
ORV_API void HOXAPI HOXDRIVER_DisplayEnd(void* argument) { HOXMPEG_DisplayEnd(argument); }
