// The playing and still-display calls of the plug-in: each hands its
// arguments to the playback module, which the plug-in imports by name,
// and answers what the module answers.
#include "hostplay/hostplay.h"
#include "hostplugin/hostapi.h"

// HOXDRIVER_PlaySetStatus hands the host's record to the module by a pointer cast, converting no
// field, so the two records must also agree in field order. A field added to one of them alone
// stops the build here.
static_assert(sizeof(HoxPlayerStatus) == sizeof(HoxPlayStatus), "the host's status record is the module's");

// The player pointer is the module's and passes through as it is. Nothing is kept here, so the
// host has to hold it for the later calls and hand it back to HOXDRIVER_PlayEnd.
ORV_API HoxPlayer* HOXAPI HOXDRIVER_PlayBegin(const char* fileName, HWND parent, HWND notify) {
  return HOXMPEG_PlayBegin(fileName, parent, notify);
}
// The answer is cast to DWORD, so a negative one would reach the host as a large number, -1 as
// 0xFFFFFFFF.
ORV_API DWORD HOXAPI HOXDRIVER_Play(HoxPlayer* player, DWORD length) { return DWORD(HOXMPEG_Play(player, length)); }
ORV_API DWORD HOXAPI HOXDRIVER_PlayStop(HoxPlayer* player) { return HOXMPEG_PlayStop(player); }
ORV_API DWORD HOXAPI HOXDRIVER_PlayGoto(HoxPlayer* player, DWORD position) {
  return DWORD(HOXMPEG_PlayGoto(player, position));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlayGetCurrentPos(HoxPlayer* player) { return HOXMPEG_PlayGetCurrentPos(player); }
// The module takes signed sizes: a width or height above 0x7FFFFFFF arrives there as a negative
// number.
ORV_API DWORD HOXAPI HOXDRIVER_PlaySetWindowSize(HoxPlayer* player, DWORD width, DWORD height) {
  return DWORD(HOXMPEG_PlaySetWindowSize(player, int32_t(width), int32_t(height)));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlaySetStatus(HoxPlayer* player, const HoxPlayerStatus* status) {
  return DWORD(HOXMPEG_PlaySetStatus(player, reinterpret_cast<const HoxPlayStatus*>(status)));
}
ORV_API DWORD HOXAPI HOXDRIVER_PlayGetStatus(HoxPlayer* player, DWORD* status) {
  return DWORD(HOXMPEG_PlayGetStatus(player, status));
}
ORV_API void HOXAPI HOXDRIVER_PlayEnd(HoxPlayer* player) { HOXMPEG_PlayEnd(player); }
ORV_API DWORD HOXAPI HOXDRIVER_PlayUpdate(HoxPlayer* player) { return DWORD(HOXMPEG_PlayUpdate(player)); }

ORV_API DWORD HOXAPI HOXDRIVER_DisplayBegin(void* argument) { return DWORD(HOXMPEG_DisplayBegin(argument)); }
ORV_API DWORD HOXAPI HOXDRIVER_Display(void* argument1, void* argument2, void* argument3) {
  return DWORD(HOXMPEG_Display(argument1, argument2, argument3));
}
ORV_API DWORD HOXAPI HOXDRIVER_DisplayFromFile(void* argument1, void* argument2, void* argument3) {
  return DWORD(HOXMPEG_DisplayFromFile(argument1, argument2, argument3));
}
ORV_API void HOXAPI HOXDRIVER_DisplayEnd(void* argument) { HOXMPEG_DisplayEnd(argument); }
