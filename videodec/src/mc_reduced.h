// Block prediction routines of the reduced geometries (DownScale 1 to 5):
// one block's full-size vector turned into a whole position and a phase in
// the reduced reference store, checked against that store, and handed to
// the member of its phase pair. Interleaved chroma only.
#pragma once

#include "state.h"

namespace vdec {

// Abandons the picture: BSyntaxFault in B-pictures, ReferenceSyntaxFault
// otherwise, with no field left to come in the frame.
[[noreturn]] void PredictionRangeFault();

// Each takes the call of every block routine: the full-size vector (luma or
// chroma), the destination in the prediction area, the reference store,
// the plane offset in the store's own geometry, the rows and the source
// stride as counted at full size, and the destination stride. The source
// range (with the neighbours the phase needs) is checked against the
// store's own planes: g.lumaPlaneBytes, g.chromaAreaBytes and
// g.referenceOffsetLimit as SetupPrediction derives them for DownScale.
int PutLumaHalfWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                     int32_t srcStride, int32_t dstStride);
int AverageLumaHalfWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                         int32_t srcStride, int32_t dstStride);
int PutChromaHalfWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                       int32_t srcStride, int32_t dstStride);
int AverageChromaHalfWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset,
                           int32_t rows, int32_t srcStride, int32_t dstStride);
int PutLumaHalfSize(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                    int32_t srcStride, int32_t dstStride);
int AverageLumaHalfSize(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                        int32_t srcStride, int32_t dstStride);
int PutChromaHalfSize(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                      int32_t srcStride, int32_t dstStride);
int AverageChromaHalfSize(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                          int32_t srcStride, int32_t dstStride);
int PutLumaQuarterWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                        int32_t srcStride, int32_t dstStride);
int AverageLumaQuarterWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset,
                            int32_t rows, int32_t srcStride, int32_t dstStride);
int PutChromaQuarterWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                          int32_t srcStride, int32_t dstStride);
int AverageChromaQuarterWidth(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset,
                              int32_t rows, int32_t srcStride, int32_t dstStride);

}  // namespace vdec
