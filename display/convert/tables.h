// The kernel tables of each instruction set, by processor class.
#pragma once

#include "display/convert/convert.h"

namespace disp {

extern const Yuy2RowKernels kYuy2RowsPortable[kCpuClasses];
extern const Yuy2RowKernels kYuy2RowsSse2[kCpuClasses];
extern const UyvyRowKernels kUyvyRowsPortable;
extern const UyvyRowKernels kUyvyRowsSse2;
extern const ByteRowKernels kByteRowsPortable;
extern const ByteRowKernels kByteRowsSse2;
extern const RgbRowKernels kRgbRowsPortable;
extern const RgbRowKernels kRgbRowsSse2;

// The row table the conversions of a class use: SSE2 or portable.
inline const Yuy2RowKernels& Yuy2Rows(CpuClass c, bool sse2) {
  return sse2 ? kYuy2RowsSse2[c] : kYuy2RowsPortable[c];
}

inline const UyvyRowKernels& UyvyRows(bool sse2) { return sse2 ? kUyvyRowsSse2 : kUyvyRowsPortable; }
inline const ByteRowKernels& ByteRows(bool sse2) { return sse2 ? kByteRowsSse2 : kByteRowsPortable; }

}  // namespace disp
