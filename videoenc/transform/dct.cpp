#include "transform/dct.h"

namespace venc {

int g_alternateScan = 0;
TransformMacroblockFn fnForwardDct = ForwardDctMacroblock;
TransformMacroblockFn fnInverseDct = InverseDctMacroblock;

void SelectTransformPair(int integer) {
  fnForwardDct = integer ? ForwardDctMacroblockInt : ForwardDctMacroblock;
  fnInverseDct = integer ? InverseDctMacroblockInt : InverseDctMacroblock;
}
bool IntegerTransformInstalled() { return fnForwardDct == ForwardDctMacroblockInt; }

void ForwardDctMacroblock(const int16_t*, int16_t*, int, const int32_t*) {}
void InverseDctMacroblock(const int16_t*, int16_t*, int, const int32_t*) {}
void ForwardDctMacroblockInt(const int16_t*, int16_t*, int, const int32_t*) {}
void InverseDctMacroblockInt(const int16_t*, int16_t*, int, const int32_t*) {}
void InitTransformKernels(TransformKernels* k, uint32_t) { *k = TransformKernels{}; }
const TransformKernels& ActiveTransformKernels() { static TransformKernels k{}; return k; }

}  // namespace venc
