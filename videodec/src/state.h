// The module-wide decoder: everything one loaded copy of the library keeps.
#pragma once

#include "decoder.h"
#include "kernels.h"

namespace vdec {

// Block prediction routine: (horizontal vector, vertical vector, destination
// in the prediction area, reference, plane offset, rows, source stride,
// destination stride); 1 when it has drawn.
typedef int (*BlockFn)(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                       int32_t srcStride, int32_t dstStride);
// Macroblock prediction: area, forward, backward, current, direction,
// motion type, vectors, field selects, dual-prime differential.
// Macroblock reconstruction into the destinations of g.dest: record,
// prediction area, coded_block_pattern.
typedef void (*ReconFn)(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp);
typedef void (*PredictFn)(uint8_t* area, const FrameStore* fwd, const FrameStore* bwd, const FrameStore* cur,
                          int32_t direction, int32_t motionType, const int32_t* vectors, const int32_t* fieldSelects,
                          int32_t dmx, int32_t dmy);

struct Decoder {
  BitReader reader;
  ReaderState saveA{}, saveB{};

  SequenceState seq{};
  PictureState pic{};
  GroupState gop{};
  uint8_t intraMatrix[64]{};
  uint8_t nonIntraMatrix[64]{};
  // The scan of the picture being decoded and both matrices in its order:
  // the weight of each scan position (ScanOrderWeights, as a picture starts).
  const uint8_t* scan = nullptr;
  uint8_t intraWeights[64]{}, nonIntraWeights[64]{};
  uint32_t lastStartCode = 0;
  // The picture before the one just parsed: a field whose partner of the
  // other parity came just before it is the second field of a pair.
  int32_t previousStructure = 0, previousTemporalReference = -1;
  // Field pictures are paired as coded: a field is the second of a pair when
  // the one parsed just before it is a first field of the other parity with
  // the same temporal_reference. A frame picture, or a field after a complete
  // pair, begins a frame (so does the field pair that opens a group of
  // pictures with the temporal_reference of the pair before it).
  bool firstFieldPending = false;  // the last picture header parsed is a first field
  bool secondField = false;        // the last picture header parsed is a second field

  // Geometry of the headers and of the allocated frame stores.
  Geometry geo{};
  Geometry storeGeo{};
  FrameStore stores[3]{};
  FrameStore* forward = nullptr;
  FrameStore* backward = nullptr;
  FrameStore* current = nullptr;
  int32_t trForward = -1, trBackward = -1;
  int32_t fieldCount = 0;
  bool swapped = false;
  uint8_t* predictionArea = nullptr;
  void* predictionAlloc = nullptr;
  int32_t cbToCr = 0;  // distance from the Cb plane to the Cr plane (planar chroma)
  // Reduction of the stores (DownScale): horizontal and vertical shifts, the
  // luma line stride of a store and the chroma line stride of a store.
  int32_t sx = 0, sy = 0;
  int32_t lumaStoreStride = 0, chromaStoreStride = 0;
  size_t lumaStoreBytes = 0, chromaStoreBytes = 0;  // allocated, without the 32 of alignment

  // Per-picture routine choice.
  bool planar = false;
  int32_t chromaMbWidth = 16;
  int32_t chromaLineStride = 0;
  bool sseRoutines = false;
  IdctKernels idct{};
  ReconKernels recon{};
  McKernels mc{};
  AddKernels add{};
  // Motion-compensation routines chosen per picture.
  BlockFn putLuma = nullptr, putChroma = nullptr, averageLuma = nullptr, averageChroma = nullptr;
  PredictFn predictMacroblock = nullptr;
  ReconFn reconInter = nullptr, reconIntra = nullptr, reconSkipped = nullptr;
  ReducedReconKernels reduced{};
  int32_t referenceOffsetLimit = 0;
  int32_t lumaPlaneBytes = 0, chromaAreaBytes = 0;
  IdctFn idctFull = nullptr, idctSparse = nullptr, idctDc = nullptr;
  bool skipBottomFieldBlocks = false;

  // Picture and macroblock decoding.
  Destination dest{};
  int32_t firstField = 0;
  int32_t lastParsed = -1, lastProcessed = -1;
  int32_t sliceBase = -1;
  int32_t mbLimit = 0;  // macroblocks in the picture or field
  bool endOfSlice = false;
  bool firstInSlice = false;
  int32_t quantCode = 0, quantScale = 0;
  int32_t dcPred[3]{};
  int32_t pmv[8]{};
  int32_t vectors[8]{};
  int32_t lastDirection = 0;
  alignas(32) MacroblockRecord mb{};

  // Settings and processor.
  int32_t downScale = 0;
  bool sseFlag = false;
  uint32_t features = 0;
  int32_t colourOffset[3]{};  // YOffset, UOffset, VOffset
  bool fieldPath = false;      // the colour offsets apply on the field path only

  bool open = false;

  // Field path and callbacks.
  McasFuncTable mcas{};
  bool mcasInstalled = false;
  bool callbackOn = false;
  int32_t callbackState = 0;
  bool discontinuity = false;
  int32_t heldPanX = 0, heldPanY = 0;
  int32_t framePanX = 0, framePanY = 0;
  bool started = false;
  bool skipBAfterI = false;
  bool interrupted = false;
  int32_t lastTopFieldFirst = 0, lastProgressive = 0;
  int32_t zeroWord = 0;
  McasPictureInfo pictureInfo{};
};

extern Decoder g;

// Headers (headers.cpp).
bool NextHeader();
void ReadSequenceHeader();
void ParseGopHeader();
void ParsePictureHeader();
void ComputeGeometry();
[[noreturn]] void SyntaxFault();
// A field picture that completes a pair whose first field was not decoded.
inline bool UnpairedSecondField(const PictureState& p, int32_t previousStructure, int32_t previousTr) {
  return p.structure != 3 && previousStructure == 3 - p.structure && previousTr == p.temporalReference;
}
// NextHeader, and the pairing of the field picture it stops at.
bool NextPicture();

// What the parse of the next picture header builds on: the last picture
// header parsed (a field is the second of a pair by the one before it) and
// the fields still to come in the frame. It is taken with each saved reader
// position and put back with it, so that a picture parsed again after an
// interruption is taken as it was the first time, the first field of a pair
// as a first field.
struct ParseMemory {
  int32_t structure = 0, temporalReference = -1, fieldCount = 0;
  bool firstFieldPending = false;
};
ParseMemory Remember();
void PutBack(const ParseMemory& m);

// Pictures and frame stores (picture.cpp).
bool PrepareDecoding();
void FreeFrameStores();
void SelectRoutines(int mode);
// The limits of the reference planes for the picture about to be decoded,
// in the geometry of the stores.
void SetupReferenceLimits();
// Output modes 0 to 5 and, at full size, 10 to 15 (planar chroma).
bool OutputModeAccepted(int32_t mode);
void DecodePicture(VideoStreamContext* ctx);
int32_t SkipPicture(VideoStreamContext* ctx);
void ShowFrame(const FrameStore* store, VideoStreamContext* ctx);
inline void ShowNewestReference(VideoStreamContext* ctx) { ShowFrame(g.backward, ctx); }

// Macroblocks and coefficients (macroblock.cpp).
int32_t MacroblockAddressIncrement();
void ParseMacroblock(MacroblockRecord* rec);
void ReconstructVectors(MacroblockRecord* rec);
void IntraVectors(MacroblockRecord* rec);
void SkippedVectors();
void ResetDcPredictors();
// The picture's scan and the matrices in its order, for the coefficient
// decoders; again whenever a matrix or the scan changes.
void ScanOrderWeights();
// Inverse-transform slots for a set (0 to 5); with DownScale the reduced
// transforms for the macroblock's dct_type take precedence.
void SelectIdctRoutines(int set, int32_t dctType);
int DecodeIntraBlock(int16_t* block, int component);
int DecodeNonIntraBlock(int16_t* block);

// Motion compensation (mc.cpp).
int32_t DualPrimeHalf(int32_t x);
int32_t ChromaVector(int32_t v);
void SelectPredictionMmx(int predictionSet);
void SelectPredictionSse(int predictionSet);
// The reduced-size block routines of the store geometry, whatever the output
// mode and processor: full-size routines never address reduced stores.
void SelectPredictionReduced();
void SetupPrediction();

// Reconstruction drivers (recon_drivers.cpp).
void SelectReconRoutines(int interleaved);

// Horizontal and vertical reduction shifts of a DownScale value; 0 for
// full size and for values outside 1 to 5.
constexpr int DownScaleShiftX(int32_t downScale) {
  return downScale == 1 || downScale == 2 || downScale == 3 ? 1 : downScale == 4 || downScale == 5 ? 2 : 0;
}
constexpr int DownScaleShiftY(int32_t downScale) { return downScale == 2 ? 1 : 0; }

// Settings (settings.cpp).
bool ReadDecoderSetting(const char* name, uint32_t* value);

}  // namespace vdec
