// Slice encoders of the frame-prediction family (the intra slice), the
// block buffer of a picture and the field/frame DCT decision.
#pragma once

#include <cstdint>

#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "base/picture_types.h"

namespace venc {

// Where the next slice starts; kept from slice to slice of a picture.
struct SlicePosition {
  int32_t column = 0;
  int32_t row = 0;
  int32_t mbIndex = 0;       // PictureBlockBuffer entry of the next slice's first macroblock
  int32_t lumaOffset = 0;    // of the current macroblock from a luma plane's first sample
  int32_t chromaOffset = 0;
  int32_t lumaStride = 0;    // 16 x macroblock columns
  int32_t chromaStride = 0;  // 8 x macroblock columns
};

// Rate control's part in a slice: the slice quantiser (a quantiser value,
// 1..112, before clamping), the macroblock quantiser (with the truncation
// mark) and the bits of every coded macroblock.
struct SliceRateHooks {
  int32_t (*sliceQuantiser)(int32_t pictureCodingType, int32_t row) = nullptr;
  int32_t (*macroblockQuantiser)(int32_t pictureCodingType, int32_t sliceQuantiser,
                                 int32_t mbIndex, bool* truncate) = nullptr;
  void (*macroblockBits)(int32_t bits) = nullptr;
  // A slice's macroblocks coded apart with one quantiser_scale_code, from
  // the stream position now: true, with rate control moved on as the two
  // hooks above would have moved it, when rate control would have given
  // every one that code without truncation; false, nothing changed, else.
  bool (*codedMacroblocks)(int32_t pictureCodingType, int32_t quantiserCode, const int32_t* bits,
                           int32_t count) = nullptr;
};

// What the slice encoders read and write besides the slice position.
struct SliceCoder {
  int32_t mbColumns = 0;
  int32_t macroblocks = 0;
  bool fieldDct = false;                     // DCT-type decisions (interlaced sequences)
  const PlaneSet* current = nullptr;         // the picture being coded
  PlaneSet* reconstruction = nullptr;        // where I and P slices store their pictures
  const PlaneSet* forwardReference = nullptr;   // P and B pictures
  const PlaneSet* backwardReference = nullptr;  // B pictures
  int32_t* const* motion = nullptr;          // the sixteen motion arrays of the current picture
  int32_t mbRows = 0;
  MacroblockBlocks* pictureBlocks = nullptr; // PictureBlockBuffer
  MacroblockBlocks* sliceRecon = nullptr;    // SliceReconBuffer
  int32_t* fieldRecords = nullptr;           // two words per macroblock
  const int16_t* intraReference = nullptr;   // 384 words of 128
  const StreamSettings* settings = nullptr;
  const SliceStuffing* stuffing = nullptr;
  MacroblockContext ctx;
  MacroblockState mb;
  SliceRateHooks rate;
  SlicePosition pos;
  int32_t sliceQuantiser = 0;                // of the slice being coded
};

extern SliceCoder g_slice;

// Column, row, offsets and strides for a new picture.
void ResetSlicePosition(int32_t mbColumns);
// The samples of the current picture into the PictureBlockBuffer.
void LoadPictureBlocksFrame(int32_t mbColumns);
// An intra slice of count macroblocks (1..50) from the slice position.
void EncodeSliceI(int32_t count);
// P and B slices of the frame-prediction family (slice_inter.cpp).
void EncodeSliceP(int32_t count);
void EncodeSliceB(int32_t count);
// dct_type of one macroblock (record word 1) from the correlation of the
// field lines of its luma residual against the prediction.
void DecideFieldDct(const int16_t* prediction, const int16_t* macroblock, int32_t* record);
// The same from the residual itself (samples and prediction of 0..255).
void DecideFieldDctOfResidual(const int16_t* residual, int32_t* record);
// The same from the sums over the residual (as residualFieldDctSums gives them).
void DecideFieldDctOfSums(const int32_t* sums, int32_t* record);

// count macroblocks at the slice position, between a plane set and
// MacroblockEntry words.
void LoadMacroblockRow(int16_t* entries, const PlaneSet* set, int32_t count);
void StoreMacroblocks(const int16_t* entries, PlaneSet* set, int32_t count);
// The same at the luma and chroma offsets given.
void LoadMacroblocksAt(int16_t* entries, const PlaneSet* set, int32_t count, int32_t lumaOffset,
                       int32_t chromaOffset);
void StoreMacroblocksAt(const int16_t* entries, PlaneSet* set, int32_t count, int32_t lumaOffset,
                        int32_t chromaOffset);

// The frame family with its rows shared out on threads (slice_rows.cpp): the
// picture's rows are loaded, decided and transformed ahead of the coding
// walk, and (I and P pictures) reconstructed behind it, so the coding thread
// keeps only the walk through the macroblock layer. The stream and the
// pictures are those of the slice encoders above for any thread count.
// Starts a picture of the type in g_slice.mb (its loader in place of
// LoadPictureBlocksFrame).
void BeginFrameRows(int32_t mbColumns);
// Work for the start of every row ahead of the next picture begun, before
// its samples are loaded: the rows of the motion search its decisions read
// (a row's work must read no other row's). The picture takes it; null for
// none.
void SetNextPicturePrelude(void (*prelude)(uint32_t row));
// The slice encoders of such a picture: each codes the next row.
void EncodeSliceIRows(int32_t count);
void EncodeSlicePRows(int32_t count);
void EncodeSliceBRows(int32_t count);
// Returns when the rows of the picture are done (the reconstruction whole,
// the prelude's rows all run, also when the picture ends early). Nothing to
// do after a picture not begun by BeginFrameRows.
void FinishPictureRows();

}  // namespace venc
