// HoxMPEG's exports without a reader or a player behind them.
#include "hostplay/hostplay.h"

int32_t HOXMPEG_Init() { return kHoxMpegInitDone; }

void HOXMPEG_UnInit() {}

int32_t HOXMPEG_GetCapability(uint32_t* capability) {
  if (capability == nullptr) return 0;
  *capability = kHoxMpegCapability;
  return 1;
}

int32_t HOXMPEG_DisplayBegin(void*) { return 0; }
int32_t HOXMPEG_Display(void*, void*, void*) { return 0; }
int32_t HOXMPEG_DisplayFromFile(void*, void*, void*) { return 0; }
void HOXMPEG_DisplayEnd(void*) {}
