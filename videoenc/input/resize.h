// Picture resizing: the input-size 4:2:0 picture (in the resize work
// buffer) into the output-size picture of a FrameStore entry.
//
// Both pictures have the 4:2:0 picture layout of convert.h: luma rows of
// the width rounded up to 16, Cb after H32 luma rows, Cr a quarter of the
// luma plane after Cb. Every plane is resized separately along the axes
// that change: enlarging runs interpolate linearly towards the next
// sample, reducing runs average by repeated halving. All integer.
#pragma once

#include <cstdint>

namespace venc::input {

// Largest factor by which one axis may be enlarged (the longest run the
// interpolation weights cover), and the largest picture side handled.
constexpr int kMaxEnlargement = 22;
constexpr int kMaxResizeSide = 4096;

// True when a w x h picture can be resized to W x H: every size at least
// 1 and at most kMaxResizeSide, and no axis enlarged by more than
// kMaxEnlargement times (an output size above 22 x the input size).
bool ResizeSupported(int w, int h, int W, int H);

// Writes the W x H picture at dst from the w x h picture at src. Pictures
// that ResizeSupported refuses, and equal sizes, write nothing. The two
// cases that reduce one axis and enlarge the other reduce in place at src
// first, so src is a work buffer whose content is lost.
void ResizePicture(uint8_t* src, uint8_t* dst, int w, int h, int W, int H);

// The single scalers, each over Y, Cb and Cr (exposed for the tests).
void ScaleHorizontalUp(const uint8_t* src, uint8_t* dst, int w, int h, int W);
void ScaleHorizontalDown(const uint8_t* src, uint8_t* dst, int w, int h, int W);
void ScaleVerticalUp(const uint8_t* src, uint8_t* dst, int w, int h, int H);
void ScaleVerticalDown(const uint8_t* src, uint8_t* dst, int w, int h, int H);
void ScaleBothUp(const uint8_t* src, uint8_t* dst, int w, int h, int W, int H);
void ScaleBothDown(const uint8_t* src, uint8_t* dst, int w, int h, int W, int H);
void Widen320To352(const uint8_t* src, uint8_t* dst);

// The weight of an enlarging run of n samples, in 64ths.
int InterpolationWeight(int n);
// One output sample of a reducing run of n samples; a holds the samples
// from the run's start on, at least max(n, 8) of them. Runs of up to 5 take
// the lane reduction of a[0..7] (halving rounds, so later samples weigh
// more; a run of 5 also takes in a[5..7]); longer runs take the truncated
// mean of a[0..n-1], so a flat area keeps its level.
int ReduceRun(const uint16_t* a, int n);
// Runs along one axis of S source and D output samples (luma sizes
// sLuma, dLuma give q and step): enlarging fills runs[0..S-1] (output
// samples per source sample, summing to D); reducing fills runs[0..D-1]
// (source samples per output sample, each at least 1) and starts[0..D-1]
// (first source sample of each run, inside 0..S-1).
void EnlargingRuns(int sLuma, int dLuma, int S, int D, int* runs);
void ReducingRuns(int sLuma, int dLuma, int S, int D, int* runs, int* starts);

}  // namespace venc::input
