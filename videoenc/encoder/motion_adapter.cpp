// Motion estimation of the segment being coded (encoder/motion_adapter.h):
// the segment description built from the encoder's state and the
// sequencing values of the segment.
#include "encoder/motion_adapter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "encoder/picture.h"

namespace venc {

SegmentMotion SegmentMotionFromState(const EncoderState& e, uint32_t frames, uint32_t bCount,
                                     const uint32_t* repeatCodes) {
  SegmentMotion s{};
  s.pictures = e.frameStore;
  s.arrays = e.motion;
  s.frames = frames;
  s.bCount = bCount;
  s.repeatCodes = repeatCodes;
  s.mbColumns = e.geometry.mbColumns;
  s.mbRows = e.geometry.mbRows;
  s.searchArea = e.params.searchRange;
  s.halfPel = e.params.halfPel;
  s.fieldPrediction = e.params.fieldPrediction;
  s.runningPredictor = e.params.runningPredictor;
  s.previousPredictor = e.params.previousPredictor;
  s.coarseGrid = e.params.coarseGrid;
  s.codedWidth = static_cast<uint32_t>(e.params.outputFormat.biWidth);
  const LONG h = e.params.outputFormat.biHeight;
  s.codedHeight = static_cast<uint32_t>(h < 0 ? -h : h);
  return s;
}

namespace {

SegmentMotion CurrentSegmentMotion() {
  const DWORD frames = g_coding.segment ? g_coding.segment->frames : 0;
  const DWORD bCount = g_coding.afterFirst ? g_coding.afterFirst - 1 : 0;
  return SegmentMotionFromState(g, frames, bCount, g_coding.repeat);
}

// One thread that runs the backward pass of a segment beside the coding
// thread; it starts with the first pass it is given.
class BackwardPass {
 public:
  ~BackwardPass() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Start(const SegmentMotion& s) {
    std::lock_guard<std::mutex> hold(lock_);
    segment_ = s;
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
  }

  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return !pending_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || pending_; });
      if (stop_) return;
      const SegmentMotion s = segment_;
      hold.unlock();
      EstimateSegmentMotionBwd(s);
      hold.lock();
      pending_ = false;
      done_.notify_one();
    }
  }

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  SegmentMotion segment_{};
  bool pending_ = false;
  bool stop_ = false;
};

BackwardPass g_backwardPass;

}  // namespace

void EstimateSegmentMotionFwd() { EstimateSegmentMotionFwd(CurrentSegmentMotion()); }

void EstimateSegmentMotionBwd() { EstimateSegmentMotionBwd(CurrentSegmentMotion()); }

void StartSegmentMotionBwd() {
  if (MotionThreads() == 1) {
    EstimateSegmentMotionBwd();
    return;
  }
  g_backwardPass.Start(CurrentSegmentMotion());
}

void WaitSegmentMotionBwd() { g_backwardPass.Wait(); }

namespace {

// The segment whose passes go by rows, and the search the backward rows
// replaced.
SegmentMotion g_rowSegment{};
BlockSearchFn g_savedFrameSearch = nullptr;

void ZeroRow(int32_t* a, uint32_t row) {
  const uint32_t cols = g_rowSegment.mbColumns;
  std::fill(a + row * cols, a + (row + 1) * cols, 0);
}

}  // namespace

bool PlanSegmentMotionRows() {
  const SegmentMotion s = CurrentSegmentMotion();
  if (s.fieldPrediction != 0 || !SegmentUsable(s)) return false;
  g_rowSegment = s;
  return true;
}

void ForwardMotionRow(uint32_t row) {
  const SegmentMotion& s = g_rowSegment;
  for (uint32_t i = 1; i < s.frames; ++i) {
    // The same input frame as the forward reference: zero motion.
    if (s.repeatCodes && s.repeatCodes[i] == 1) {
      ZeroRow(s.arrays[i][kFrameFwdX], row);
      ZeroRow(s.arrays[i][kFrameFwdY], row);
      continue;
    }
    EstimateRowMotionFwd(s, i, row);
  }
}

void BackwardMotionRow(uint32_t row) {
  const SegmentMotion& s = g_rowSegment;
  for (uint32_t i = s.bCount; i >= 1; --i) {
    // The same input frame as the backward reference: zero motion.
    if (s.repeatCodes && s.repeatCodes[i] == 2) {
      ZeroRow(s.arrays[i][kFrameBwdX], row);
      ZeroRow(s.arrays[i][kFrameBwdY], row);
      continue;
    }
    EstimateRowMotionBwd(s, i, row);
  }
}

void InstallBackwardRowSearch() {
  g_savedFrameSearch = fnSearchBlockFrame;
  fnSearchBlockFrame = BackwardFrameSearch(g_rowSegment);
}

void RestoreRowSearch() { fnSearchBlockFrame = g_savedFrameSearch; }

}  // namespace venc
