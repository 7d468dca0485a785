// Motion estimation of a GOP segment: the block searches behind the slots
// fnSearchBlockFrame and fnSearchBlockField, the row drivers, the two
// segment passes and the layout of the motion arrays.
//
// Vectors are in half-sample units (vertical in half frame lines for frame
// vectors, half field lines for field vectors); field selects are 0 for the
// top field of the reference and 1 for the bottom field.
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "videoenc/videoenc.h"
#include "win32/modules.h"

namespace venc {

// The sixteen per-macroblock arrays of a frame-store entry, in this order.
enum MotionArray : int {
  kFrameFwdX, kFrameFwdY, kFrameBwdX, kFrameBwdY,
  kFieldFwdTopSel, kFieldFwdTopX, kFieldFwdTopY,
  kFieldFwdBotSel, kFieldFwdBotX, kFieldFwdBotY,
  kFieldBwdTopSel, kFieldBwdTopX, kFieldBwdTopY,
  kFieldBwdBotSel, kFieldBwdBotX, kFieldBwdBotY,
};

// What the row driver sets before it searches. Full-pel limits bound the
// full-sample displacements a search visits; half-pel limits the final
// vector; rings the extent of the search around the predictor.
struct SearchWindow {
  int32_t fullMinX, fullMaxX, fullMinY, fullMaxY;
  int32_t halfMinX, halfMaxX, halfMinY, halfMaxY;
  int32_t rings;
};

struct BlockSearchResult {
  int32_t x;  // half samples
  int32_t y;  // half frame lines (frame search) or half field lines (field search)
  uint32_t distance;
};

// (reference x, reference y, reference picture, current x, current y,
// current picture, predictor x, predictor y, refinement picture). The
// predictor is in full samples relative to the current block, vertical in
// frame lines. For a field search the two y values are 16 x row plus the
// parity of the reference field and of the current field.
typedef BlockSearchResult (*BlockSearchFn)(int32_t refX, int32_t refY, const FrameStoreEntry* ref,
                                           int32_t curX, int32_t curY, const FrameStoreEntry* cur,
                                           int32_t predX, int32_t predY, const FrameStoreEntry* refine);

extern BlockSearchFn fnSearchBlockFrame;
extern BlockSearchFn fnSearchBlockField;

// The rest of what the block searches read: the window of the row being
// searched, the half-pel switch, the coded picture size that bounds the
// coarse-grid searches, and the picture's index in the segment (the shift of
// the vector cost).
struct MotionSearchState {
  SearchWindow window;
  uint32_t halfPel;
  uint32_t codedWidth;
  uint32_t codedHeight;
  uint32_t pictureIndex;
};
// Each thread searching rows has its own.
ORV_LOADED_THREAD_LOCAL extern MotionSearchState g_motionSearch;

// The block searches.
BlockSearchResult SearchBlockSpiral(int32_t, int32_t, const FrameStoreEntry*, int32_t, int32_t,
                                    const FrameStoreEntry*, int32_t, int32_t, const FrameStoreEntry*);
BlockSearchResult SearchFieldBlockSpiral(int32_t, int32_t, const FrameStoreEntry*, int32_t, int32_t,
                                         const FrameStoreEntry*, int32_t, int32_t, const FrameStoreEntry*);
BlockSearchResult SearchBlockAlt(int32_t, int32_t, const FrameStoreEntry*, int32_t, int32_t,
                                 const FrameStoreEntry*, int32_t, int32_t, const FrameStoreEntry*);
BlockSearchResult SearchBlockAltBwd(int32_t, int32_t, const FrameStoreEntry*, int32_t, int32_t,
                                    const FrameStoreEntry*, int32_t, int32_t, const FrameStoreEntry*);
BlockSearchResult SearchBlockAltMv(int32_t, int32_t, const FrameStoreEntry*, int32_t, int32_t,
                                   const FrameStoreEntry*, int32_t, int32_t, const FrameStoreEntry*);
BlockSearchResult SearchFieldBlockAlt(int32_t, int32_t, const FrameStoreEntry*, int32_t, int32_t,
                                      const FrameStoreEntry*, int32_t, int32_t, const FrameStoreEntry*);

// value + the estimated bits of the displacement (dx, dy), each component
// shifted right by `shift` first.
int32_t EstimateVectorBits(int32_t dx, int32_t dy, uint32_t shift, int32_t value);

// Sets the two slots for the forward pass (and the backward pass where the
// same searches serve): by field prediction and the coarse-grid flag
// (motion-estimation flag 4).
void SelectMotionSearch(uint32_t fieldPrediction, uint32_t coarseGrid);

// Everything one segment's motion estimation reads and writes.
struct SegmentMotion {
  const FrameStoreEntry* pictures;                  // frame-store entries 0 .. frames - 1
  int32_t* const (*arrays)[kMotionArraysPerEntry];  // the motion arrays of each entry
  uint32_t frames;             // frames of the segment, entry 0 included
  uint32_t bCount;             // B pictures (entries 1 .. bCount); the new anchor is bCount + 1
  const uint32_t* repeatCodes; // per entry: 1 same frame as entry 0, 2 same as the new anchor
  uint32_t mbColumns;
  uint32_t mbRows;
  uint32_t searchArea;         // MCSearchArea, 0 .. 127
  uint32_t halfPel;
  uint32_t fieldPrediction;
  uint32_t runningPredictor;   // motion-estimation flag 2
  uint32_t previousPredictor;  // flag 3
  uint32_t coarseGrid;         // flag 4
  uint32_t codedWidth;
  uint32_t codedHeight;
};

// Whether a segment's pictures, arrays and counts can be searched at all.
bool SegmentUsable(const SegmentMotion& s);
// The frame search the backward pass of a segment installs.
BlockSearchFn BackwardFrameSearch(const SegmentMotion& s);

// The window of a picture distance d >= 1 for search area S, ring count S + 1.
SearchWindow MotionWindow(uint32_t searchArea, uint32_t distance);

// Forward pass: every picture after entry 0 against entry 0. Returns 33.
DWORD EstimateSegmentMotionFwd(const SegmentMotion& s);
// Backward pass: every B picture against the new anchor, with the backward
// searches installed for the pass and the slots restored afterwards. Returns 33.
DWORD EstimateSegmentMotionBwd(const SegmentMotion& s);

// Threads that share out the rows of a picture in the passes: the count in
// ORV_THREADS when it holds one (1: the coding thread alone), else the
// processors; never more than kMaxMotionThreads. Rows are independent and
// each thread has its own search state, so the vectors are the same for any
// count.
inline constexpr uint32_t kMaxMotionThreads = 16;
uint32_t MotionThreads();
// Sets that count for the process (0: back to ORV_THREADS or the
// processors); not while a pass runs.
void SetMotionThreads(uint32_t threads);
// work(row, context) for rows 0 .. rows - 1 shared out on those threads;
// the rows must be independent of each other.
void RunRowsOnMotionThreads(uint32_t rows, void (*work)(uint32_t row, const void* context),
                            const void* context);

// Row drivers (picture index, macroblock row).
void EstimateRowMotionFwd(const SegmentMotion& s, uint32_t picture, uint32_t row);
void EstimateRowMotionBwd(const SegmentMotion& s, uint32_t picture, uint32_t row);
void EstimateRowMotionFwdField(const SegmentMotion& s, uint32_t picture, uint32_t row);
void EstimateRowMotionBwdField(const SegmentMotion& s, uint32_t picture, uint32_t row);
void EstimateRowMotionFwdFieldAlt(const SegmentMotion& s, uint32_t picture, uint32_t row);
void EstimateRowMotionBwdFieldAlt(const SegmentMotion& s, uint32_t picture, uint32_t row);

}  // namespace venc
