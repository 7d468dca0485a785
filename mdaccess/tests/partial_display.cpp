// A display library that lacks one entry point (dvDispHide): its copies
// must be refused.
#include "win32/types.h"

struct DvPlanes;

ORV_API int32_t WINAPI dvDispDrawToMem(DvPlanes*, void*, int32_t, int32_t, int32_t) { return 0; }
ORV_API int32_t WINAPI dvDispDrawToMemIni(int32_t, int32_t, int32_t) { return 0; }
ORV_API int32_t WINAPI dvDispDrawToMemFini() { return 0; }
ORV_API int32_t WINAPI dvDispInit(HWND, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) { return 0; }
ORV_API int32_t WINAPI dvDispFini(HWND) { return 0; }
ORV_API int32_t WINAPI dvDispDraw(HWND, DvPlanes*) { return 0; }
ORV_API int32_t WINAPI dvDispShow(HWND, DvPlanes*) { return 0; }
ORV_API int32_t WINAPI dvDispShowRect(HWND, int32_t, const RECT*, DvPlanes*) { return 0; }
