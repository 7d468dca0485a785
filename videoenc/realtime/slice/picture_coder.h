// The real-time encoder's pictures: I pictures (with or without
// reconstruction), one-way B pictures and skipped B pictures, coded slice
// by slice (one macroblock row each) into the shared bit writer, with the
// picture rate control. One coder per process, on the worker thread.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bitstream/headers.h"
#include "bitstream/vlc_tables.h"
#include "realtime/kernels/kernels.h"
#include "realtime/kernels/quantise.h"
#include "realtime/motion/motion_search.h"
#include "realtime/ratecontrol/picture_rate.h"
#include "videoenc/videoenc.h"

namespace rtvenc {

// A reference picture: luma W x H32, Cb and Cr (W/2) x (H32/2), each plane
// with a margin above and below so that every block a vector may name, and
// the 8 bytes a shifted fetch reads past it, lie in the allocation.
struct ReferencePicture {
  std::vector<uint8_t> store;
  uint8_t* y = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
};

// The chroma residual of a B macroblock's Cb or Cr block: input chroma at
// every other byte of `inputLine`-byte lines, the prediction from a
// reference chroma plane of `line`-byte lines displaced by (vx, vy) chroma
// half samples (the luma vector halved, as decoders derive it).
void ChromaResidual(const uint8_t* input, int inputLine, const uint8_t* reference, int line, int vx, int vy,
                    int16_t* destination);

// Slot members (function pointers the set-up chooses among).
void FdctIntraRow640(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination, int count, int line);
void FdctIntraRowAlt640(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination, int count,
                        int line);
void FdctResidualMb(const int16_t* source, int16_t* destination);
void FdctResidualMbAlt(const int16_t* source, int16_t* destination);

// The geometry and choices of a run.
struct CoderSetup {
  int width = 0;         // coded width W (16 x macroblocks across)
  int mbColumns = 0;
  int mbRows = 0;
  uint32_t lumaSize = 0; // where an input picture's chroma plane starts
  bool kernelOption = false;
  int32_t fixedQuantiser = 2;      // the parameter block's quantiser
  venc::StreamSettings stream;
};

typedef void (*RowTransformFn)(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination, int count,
                               int line);
typedef void (*ResidualTransformFn)(const int16_t* source, int16_t* destination);

// The kernels of the parameters in effect (the set-up chooses them by the
// kernel option and the processor).
struct CodingKernels {
  RowTransformFn fdctIntraRow640 = nullptr;         // intra rows of the 640 group, pruned
  ResidualTransformFn fdctResidualMbWide = nullptr; // residuals of the wide groups
  QuantiseIntraFn quantiseIntraMb = nullptr;
  QuantiseInterFn quantiseInterMb = nullptr;
  QuantiseIntraNoReconFn quantiseIntraMbNoRecon = nullptr;
};

// What the control layer hands the coder with every picture: its bit
// writer and header state, the kernels and quantiser tables of the
// parameters in effect, and the caller's callback for the pictures others
// are predicted from.
struct PictureState {
  venc::BitWriter* writer = nullptr;
  venc::HeaderState* headers = nullptr;
  const venc::VlcTables* vlcTables = nullptr;  // the macroblock header codes
  CodingKernels kernels;
  const QuantiserTableRow* intraTable = nullptr;     // 32 rows, by quantiser code
  const QuantiserTableRow* nonIntraTable = nullptr;  // 32 rows, by quantiser code
  VideoCallBack callBack = nullptr;
  HANDLE handle = nullptr;
};

// What one picture is.
struct PictureJob {
  int32_t type = kRtPictureI;
  const uint8_t* input = nullptr;  // converted input picture
  const uint8_t* anchor = nullptr; // B: the input picture of the anchor it is predicted from
  uint32_t temporalReference = 0;
  bool forward = true;             // B: predicted from the past reference
  bool reconstruct = true;         // I: reconstructed into the future reference
  int32_t forwardFCode = 15, backwardFCode = 15;
};

// 0, or 13 when the picture was cut at the output's capacity (kPictureEmpty
// when not even its first slice fitted: the caller takes it back whole).
enum : int32_t { kPictureCoded = 0, kPictureCut = 13, kPictureEmpty = -13 };

class PictureCoder {
 public:
  bool Start(const CoderSetup& setup);  // false: out of memory
  void Stop();

  venc::BitWriter& Writer() { return *state_.writer; }
  RateModel& Rate() { return rate_; }
  const CoderSetup& Setup() const { return setup_; }

  // Exchanges the past and future references (the future one becomes the
  // reconstruction target).
  void SwapReferences() { past_ ^= 1; }
  const ReferencePicture& PastReference() const { return ref_[past_]; }
  const ReferencePicture& FutureReference() const { return ref_[past_ ^ 1]; }

  // Codes one picture (headers before it are the caller's); returns
  // kPictureCoded or kPictureCut, and the picture's bytes.
  int32_t EncodePicture(const PictureState& state, const PictureJob& job, int32_t framesLeft, int32_t* bytes);
  // A B picture of skipped macroblocks (a repeated frame).
  int32_t WriteSkippedPicture(const PictureState& state, const PictureJob& job, int32_t* bytes);

  // The last coded picture's underflow mark: it took more than the buffer
  // held for it.
  bool LastPictureUnderflow() const { return underflow_; }

  int64_t BitsInRun() const;
  void AddRunBytes(uint32_t bytes) { runBytes_ += bytes; }
  int32_t picturesCoded = 0;
  int32_t gopLength = 1;
  int32_t bCount = 0;

 private:
  void WriteSliceStart(int32_t row, int32_t quantiser);
  // Zero bytes before the slice of `row` that lift the fullness to the
  // lower bound.
  void PadToBitTarget(int32_t row);
  void IntraRowTransform(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination, bool pruned);
  void ReconstructRow(int32_t row);
  void CodeIntraMacroblock(int32_t row, int32_t column, int16_t* blocks, bool recon);
  void CodeBMacroblock(int32_t row, int32_t column, const uint8_t* input, const MotionField& field,
                       bool forward);
  void PictureHeader(const PictureJob& job, int32_t vbvDelay);
  int32_t CodeSlices(const PictureJob& job);

  CoderSetup setup_;
  PictureState state_;  // the picture being coded's
  WidthGroup group_ = kGroup320;
  bool groupWidth_ = true;  // the coded width is the group's own
  ReferencePicture ref_[2];
  int past_ = 0;
  std::vector<int16_t> blocks_;      // one picture's coefficient blocks
  std::vector<int16_t> reconRow_;    // dequantised coefficients of the I row
  std::vector<uint32_t> rowGroups_;  // RowGroupCount
  std::vector<uint32_t> complexity_; // per-macroblock bits x quantiser of the last I picture
  MotionField motion_;
  SearchKind search_ = kSearchRt;
  alignas(16) int16_t fetch_[kBlockSetWords];
  alignas(16) int16_t quantised_[6][64];
  RateModel rate_;
  MacroblockCoding coding_;
  int32_t sliceQuantiser_ = 2, bSliceQuantiser_ = 8;
  int32_t previousCode_ = 0, previousCodeWide_ = 0;
  int32_t previousAddress_ = -1;
  bool firstInSlice_ = false;
  int32_t previousType_ = -1;
  int32_t pmv_[2][2] = {};          // [forward/backward][x/y]
  uint32_t wideGroupCount_ = 0;     // the Wide coder's count, kept across macroblocks
  int32_t stuffingBytes_ = 0;
  bool underflow_ = false;
  uint32_t runBytes_ = 0;
  int32_t pictureType_ = kRtPictureI;
  int32_t forwardFCode_ = 15, backwardFCode_ = 15;
};

extern PictureCoder g_coder;

// The picture encoders of the slot fnEncodePicture: an I picture with its
// reconstruction (the pictures of streams with B pictures), and an
// intra-only picture that nothing is predicted from.
typedef int32_t (*PictureEncoderFn)(const PictureState& state, PictureJob job, int32_t framesLeft, int32_t* bytes);
int32_t EncodePictureRt(const PictureState& state, PictureJob job, int32_t framesLeft, int32_t* bytes);
int32_t EncodePictureRtIntra(const PictureState& state, PictureJob job, int32_t framesLeft, int32_t* bytes);

}  // namespace rtvenc
