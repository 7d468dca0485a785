// The library's state (one per loaded copy, all zero at load) and its
// entry points: initialisation for an output type and size, the drawing
// dispatch, the letterbox and black-bar switches, and the RGB output.
#include <cstddef>
#include <cstdint>

#include "display/convert/convert.h"
#include "display/display.h"
#include "display/src/settings.h"
#include "win32/win32.h"

namespace {

using disp::ConvertFn;

// A zero-filled block of the global heap.
struct WorkPlane {
  HGLOBAL handle;
  BYTE* data;
  uint64_t size;
};

// DownScale settings: which dimensions the decoder already reduced.
enum : int32_t {
  kDownScaleNone = 0,
  kDownScaleHalfWidth = 1,
  kDownScaleHalf = 2,
  kDownScaleHalfHalfHeight = 3,  // half width; the height is halved here
  kDownScaleQuarterWidth = 4,
  kDownScaleQuarterHalfHeight = 5,  // quarter width; the height is halved here
};

struct DisplayState {
  int32_t outputType;
  int32_t pitch;
  uint32_t width;   // after DownScale, rounded up to a multiple of 16
  uint32_t height;  // after DownScale
  int32_t downScale;
  int32_t filterType;
  int32_t letterbox;
  int32_t blackSkipCount;
  int32_t cpuIntegerSse;
  int32_t cpu3DNow;
  WorkPlane workLuma;    // width * height bytes
  WorkPlane workChroma;  // width * height / 2 bytes
  ConvertFn fnYuy2Frame;
  ConvertFn fnYuy2Field;
  ConvertFn fnYuy2BlackSkip;
  ConvertFn fnYuy2Letterbox;
  disp::Yuy2Conversions yuy2;  // the class's conversions, for the reduced sizes
  disp::UyvyConversions uyvy;
  disp::PlanarConversions planar;
  disp::Squeezes squeezes;
};

DisplayState g;
char g_modulePath[256];

WorkPlane AllocatePlane(uint64_t size) {
  if (size > SIZE_MAX) return {};
  HGLOBAL h = GlobalAlloc(GHND, size_t(size));
  if (!h) return {};
  BYTE* p = static_cast<BYTE*>(GlobalLock(h));
  if (!p) {
    GlobalFree(h);
    return {};
  }
  return {h, p, size};
}

void FreePlane(WorkPlane& plane) {
  if (plane.handle) {
    GlobalUnlock(plane.handle);
    GlobalFree(plane.handle);
  }
  plane = {};
}

bool HaveWorkPlanes() { return g.workLuma.data && g.workChroma.data; }

// Work planes large enough for width x height. Planes already large enough
// are kept; when a new one cannot be had, nothing changes.
bool ProvideWorkPlanes(uint32_t width, uint32_t height) {
  const uint64_t lumaSize = uint64_t(width) * height;
  const uint64_t chromaSize = lumaSize / 2;
  const bool newLuma = !g.workLuma.data || g.workLuma.size < lumaSize;
  const bool newChroma = !g.workChroma.data || g.workChroma.size < chromaSize;
  WorkPlane luma = newLuma ? AllocatePlane(lumaSize) : g.workLuma;
  WorkPlane chroma = newChroma ? AllocatePlane(chromaSize) : g.workChroma;
  if (!luma.data || !chroma.data) {
    if (newLuma) FreePlane(luma);
    if (newChroma) FreePlane(chroma);
    return false;
  }
  if (newLuma) {
    FreePlane(g.workLuma);
    g.workLuma = luma;
  }
  if (newChroma) {
    FreePlane(g.workChroma);
    g.workChroma = chroma;
  }
  return true;
}

void DetectCpuFeatures() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const disp::CpuClassFlags flags =
      disp::ClassifyProcessor(info.wProcessorArchitecture, info.dwProcessorType, OrvCpuFeatures(), g.cpu3DNow);
  g.cpuIntegerSse = flags.integerSse;
  g.cpu3DNow = flags.threeDNow;
}

void FillSlots() {
  const disp::CpuClass cpuClass = disp::ClassOf({g.cpuIntegerSse, g.cpu3DNow});
  const DWORD features = OrvCpuFeatures();
  disp::InitYuy2Conversions(&g.yuy2, cpuClass, features);
  disp::InitUyvyConversions(&g.uyvy, features);
  disp::InitPlanarConversions(&g.planar, features);
  disp::InitSqueezes(&g.squeezes, features);
  const disp::Yuy2SlotChoice choice = disp::ChooseYuy2Slots(cpuClass, g.filterType, g.downScale);
  g.fnYuy2Frame = disp::Yuy2Conversion(g.yuy2, choice.frame);
  g.fnYuy2Field = disp::Yuy2Conversion(g.yuy2, choice.field);
  g.fnYuy2BlackSkip = disp::Yuy2Conversion(g.yuy2, choice.blackSkip);
  g.fnYuy2Letterbox = disp::Yuy2Conversion(g.yuy2, choice.letterbox);
}

bool FieldRequested(uint32_t flags) { return (flags & DISP_FLAG_FIELD) != 0; }

// DownScale 3 and 5 leave the decoded picture at its full height (twice
// DispHeight); the conversions of DispHeight rows then read its top field,
// so that the whole picture is shown at half height. The work planes hold
// DispHeight rows already.
bool FullHeightSource(const DvPlanes& planes) {
  return (g.downScale == kDownScaleHalfHalfHeight || g.downScale == kDownScaleQuarterHalfHeight) &&
         planes.luma != g.workLuma.data;
}
disp::Source PackedView(const DvPlanes& planes) {
  return FullHeightSource(planes) ? disp::PackedTopField(planes, g.width) : disp::PackedSource(planes, g.width);
}
disp::Source PlanarView(const DvPlanes& planes) {
  return FullHeightSource(planes) ? disp::PlanarTopField(planes, g.width, g.height)
                                  : disp::PlanarSource(planes, g.width, g.height);
}

// The caller's record is pointed at the work planes.
void UseWorkPlanes(DvPlanes* source) {
  source->luma = g.workLuma.data;
  source->chroma = g.workChroma.data;
}

void DrawYuy2(DvPlanes* source, BYTE* destination, uint32_t flags) {
  const uint32_t reduce = flags & DISP_FLAG_REDUCE_MASK;
  if (reduce == 0) {
    // The half-height members of DownScale 3 and 5 read the full height.
    ConvertFn f = FieldRequested(flags) ? g.fnYuy2Field : g.fnYuy2Frame;
    f(disp::PackedSource(*source, g.width), g.width, g.height, destination, g.pitch);
    return;
  }
  if (g.letterbox == 1) {
    g.squeezes.packed(PackedView(*source), g.width, g.height, {g.workLuma.data, g.workChroma.data, nullptr});
    UseWorkPlanes(source);
    g.blackSkipCount = 0;
  }
  ConvertFn f = reduce == DISP_FLAG_REDUCE_HALF      ? g.yuy2.reduceHalf
                : reduce == DISP_FLAG_REDUCE_QUARTER ? g.yuy2.reduceQuarter
                                                     : g.yuy2.reduceEighth;
  f(PackedView(*source), g.width, g.height, destination, g.pitch);
}

// Full size with the letterbox on: the bars are painted while the count
// lasts, then left alone.
void DrawYuy2Letterbox(const DvPlanes& source, BYTE* destination) {
  if (g.blackSkipCount != 0) {
    g.fnYuy2BlackSkip(PackedView(source), g.width, g.height, destination, g.pitch);
    --g.blackSkipCount;
  } else {
    g.fnYuy2Letterbox(PackedView(source), g.width, g.height, destination, g.pitch);
  }
}

void DrawUyvy(const DvPlanes& source, BYTE* destination, uint32_t flags) {
  ConvertFn f = FieldRequested(flags) ? g.uyvy.medianField : g.uyvy.frame;
  f(PackedView(source), g.width, g.height, destination, g.pitch);
}

void DrawYv12(const DvPlanes& source, BYTE* destination, uint32_t flags) {
  ConvertFn f = FieldRequested(flags) && g.letterbox == 0 ? g.planar.field : g.planar.frameCopy;
  f(PlanarView(source), g.width, g.height, destination, g.pitch);
}

}  // namespace

ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    const DWORD n = GetModuleFileNameA(instance, g_modulePath, sizeof g_modulePath);
    if (n == 0 || n >= sizeof g_modulePath) return FALSE;
  }
  return TRUE;
}

ORV_API int32_t WINAPI dvDSDispInit(int32_t type, int32_t pitch, uint32_t width, uint32_t height) {
  g.downScale = int32_t(disp::RegReadDword("DownScale", kDownScaleNone));
  switch (g.downScale) {
    case kDownScaleHalfWidth: width >>= 1; break;
    case kDownScaleHalf:
    case kDownScaleHalfHalfHeight: width >>= 1, height >>= 1; break;
    case kDownScaleQuarterWidth: width >>= 2; break;
    case kDownScaleQuarterHalfHeight: width >>= 2, height >>= 1; break;
    default: break;
  }
  if (type > DISP_OUTPUT_YV12) return DISP_REFUSED;
  const int32_t result = type == DISP_OUTPUT_YV12 ? DISP_PLANAR_OK : DISP_OK;
  const uint32_t roundedWidth = uint32_t((uint64_t(width) + 15) / 16 * 16);
  if (!ProvideWorkPlanes(roundedWidth, height)) return DISP_NO_MEMORY;
  g.outputType = type;
  g.pitch = pitch;
  g.blackSkipCount = 0;
  g.width = roundedWidth;
  g.height = height;
  DetectCpuFeatures();
  FillSlots();
  return result;
}

ORV_API int32_t WINAPI dvDSDispFini() {
  FreePlane(g.workLuma);
  FreePlane(g.workChroma);
  return DISP_OK;
}

ORV_API int32_t WINAPI dvDSDispDraw(DvPlanes* source, uint32_t /*ignored1*/, uint32_t /*ignored2*/,
                                    BYTE* destination, int32_t mode, uint32_t flags) {
  const bool reduced = (flags & DISP_FLAG_REDUCE_MASK) != 0;
  // Every letterbox path reads or writes the work planes, which a draw
  // before the first Init or after Fini does not have.
  const bool needsWorkPlanes =
      g.letterbox == 1 && (mode == DISP_MODE_PLANAR || (g.outputType == DISP_OUTPUT_YUY2 && reduced));
  if (needsWorkPlanes && !HaveWorkPlanes()) return DISP_REFUSED;

  // Letterbox pass: the picture is squeezed into the work planes, and the
  // caller's record points at them.
  if (g.letterbox == 1 && mode == DISP_MODE_PLANAR) {
    BYTE* workV = g.workChroma.data + size_t(g.width) * g.height / 4;
    g.squeezes.planes(PlanarView(*source), g.width, g.height, {g.workLuma.data, g.workChroma.data, workV});
    UseWorkPlanes(source);
  }

  switch (g.outputType) {
    case DISP_OUTPUT_YUY2:
      if (!reduced && g.letterbox == 1) {
        DrawYuy2Letterbox(*source, destination);
        break;
      }
      if (mode != DISP_MODE_PACKED) return DISP_REFUSED;
      DrawYuy2(source, destination, flags);
      break;
    case DISP_OUTPUT_UYVY:
      if (mode != DISP_MODE_PACKED) return DISP_REFUSED;
      DrawUyvy(*source, destination, flags);
      break;
    case DISP_OUTPUT_YV12:
      if (mode != DISP_MODE_PLANAR) return DISP_REFUSED;
      DrawYv12(*source, destination, flags);
      break;
    default: break;  // the GPU types draw nothing
  }
  return DISP_OK;
}

ORV_API int32_t WINAPI dvDSDispLetter(int32_t on) {
  g.letterbox = on == 1 ? 1 : 0;
  return DISP_OK;
}

ORV_API int32_t WINAPI dvIsLetter() { return g.letterbox; }

ORV_API int32_t WINAPI dvSetBlackSkip(int32_t count) {
  g.blackSkipCount = count;
  return count;
}

ORV_API int32_t WINAPI dvSetFilterType(int32_t filterType) {
  g.filterType = filterType;
  return filterType;
}

ORV_API int32_t __cdecl dvDSDispDrawRGB(DvPlanes* source, BYTE* destination, int32_t width, int32_t height,
                                        uint32_t /*ignored1*/, uint32_t /*ignored2*/, int32_t pitch, int32_t flip,
                                        int32_t type) {
  disp::RgbRowKernels rows;
  disp::InitRgbRowKernels(&rows, OrvCpuFeatures());
  disp::DrawRgb(rows, *source, destination, width, height, pitch, flip, type);
  return 0;
}
