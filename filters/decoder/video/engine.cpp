/*
 * Buffers MPEG video in a ring and turns it into drawn output samples, using libraries loaded as
 * private copies. The streaming thread enters through ReceiveSample, which drains and resets at a
 * discontinuity, notes sync point times and copies the video payload into the ring. A worker, kept
 * suspended until data arrives, runs DecodeStep, which decodes, corrects the clock from the noted
 * times and has DeliverPicture draw into a host buffer. DecodeAll runs the same steps on its
 * caller's thread. Steps and resets take the host's decode lock before engine_; after a reset the
 * next step opens the decoder anew.
 */
#include "filters/decoder/video/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "common/library_copy.h"
#include "common/mpeg_system.h"
#include "display/display.h"
#include "dshow/formats.h"
#include "dshow/task_media_type.h"
#include "filters/decoder/decfilters.h"
#include "filters/decoder/video/quality.h"
#include "videodec/videodec.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/system.h"

#ifndef THREAD_PRIORITY_NORMAL
#define THREAD_PRIORITY_NORMAL 0
#endif
#ifndef THREAD_PRIORITY_ABOVE_NORMAL
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#endif
#ifndef THREAD_PRIORITY_HIGHEST
#define THREAD_PRIORITY_HIGHEST 2
#endif
#ifndef THREAD_PRIORITY_TIME_CRITICAL
#define THREAD_PRIORITY_TIME_CRITICAL 15
#endif

namespace orv::videofilter {

namespace {

// MPEG-2 format flags of MPEG2VIDEOINFO.
constexpr DWORD kDoPanScan = 0x01;
constexpr DWORD kLetterboxAnalogOut = 0x20;

// The size is a whole multiple of kCopyPiece (5242880 = 2560 * 2048). Rounding a write offset down
// to a block therefore never crosses the wrap; keep that relation when changing either constant.
constexpr size_t kRingBytes = 0x500000;
// The decoder may read a few bytes past the ring's end.
constexpr size_t kRingSlack = 8;
constexpr size_t kCopyPiece = 2048;
constexpr int kInitialThreshold = 0x30000;
// Marks a time as not known. It is a huge negative number, so code has to compare with it before
// subtracting; a difference taken with it means nothing.
constexpr REFERENCE_TIME kUnsetTime = REFERENCE_TIME(0xFF80000000000001ULL);
constexpr REFERENCE_TIME kHalfSecond = 5000000;
// Used when the input type brings no readable sequence header; in units of 100 ns it is about
// 29.97 pictures a second.
constexpr REFERENCE_TIME kDefaultPeriod = 333667;
// How many recent picture durations UpdateDurations averages into the frame period.
constexpr int kHistory = 6;
// Just holds the chroma of a 1920x1080 picture as DeliverPicture computes it: 1920 * 1080 / 2. For
// a larger picture DeliverPicture keeps the decoded chroma.
constexpr size_t kGreyPlaneBytes = 1036800;
// Short PES packets (and the pack they fill) end the data of a stream.
constexpr long kShortPes = 2028;

// The copies of each library this process has made, numbering the next.
LONG volatile g_decoderCopies = 0;
LONG volatile g_displayCopies = 0;
// The statistics lines written to the profile, numbering the next key.
LONG volatile g_statisticsLines = 0;

// The chroma plane of every picture drawn with MonoUV: mid grey.
std::once_flag g_greyOnce;
// Shared by the engines of the process and kept until it ends. It stays null when the setting is
// off or the allocation failed, so users test it first.
BYTE* g_greyPlane = nullptr;

// Period in 100 ns units of an MPEG frame rate code: code 4 gives 333667. Codes outside 1 to 8
// give 0, which UpdateDurations leaves out of its average.
REFERENCE_TIME PeriodOfCode(uint32_t code) {
  static const REFERENCE_TIME kPeriods[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};
  return code >= 1 && code <= 8 ? kPeriods[code] : 0;
}

// The folder of the module that holds this code, with its separator.
std::string OwnFolder() {
  char path[MAX_PATH];
  // The address of this very function identifies the module, so the answer is the library's folder
  // even when another program's executable loaded it.
  const HMODULE self = OrvModuleFromAddress(reinterpret_cast<const void*>(&OwnFolder));
  const DWORD n = GetModuleFileNameA(self, path, sizeof path);
  // GetModuleFileNameA answers the buffer size when it had to cut the path, so a full buffer
  // counts as a failure. The empty string then makes LoadCopies refuse, and Init with it.
  if (n == 0 || n >= sizeof path) return std::string();
  const std::string full(path, n);
  const size_t slash = full.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

// Looks up one entry point and answers 1 or 0, so that a caller can add up the answers and compare
// the sum with the number of entries it asked for.
template <class F>
int Bind(HMODULE module, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *entry != nullptr;
}

// The motion-compensation callbacks: every answer keeps reconstruction in
// the decoder library.
int32_t WINAPI McasStub5(McasPictureInfo*) { return 5; }
void WINAPI McasStubPictureEnd() {}
void WINAPI McasStubMacroblock(McasMacroblockInfo*) {}
void WINAPI McasStubError(int32_t) {}
void WINAPI McasStubSpare() {}

// _gcvt's form: `digits` significant digits, a trailing point on whole numbers.
std::string Gcvt(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  std::string s(text);
  // %g leaves the point off whole numbers, so 30 becomes "30."; text that already has a point or
  // an exponent, or is "nan", is left as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += '.';
  return s;
}

// Start time of a sync point sample, with the ring offset at which that sample's data begins.
// DecodeStep compares the distance between two such offsets with the bytes the decoder has
// consumed.
struct TimestampEntry {
  REFERENCE_TIME start;
  size_t ringPosition;
};

// One decoding engine for one filter. The host owns it through the base class and must outlive it,
// since the destructor still asks the host for its decode lock.
class Engine final : public CMpgVideoDecEngine {
 public:
  explicit Engine(VideoEngineHost* host) : host_(host) {}
  ~Engine() override;

  HRESULT Init(const char* moduleFolder);

  int CanUpdateOverlay() override { return disp_.canUpdateOverlay ? disp_.canUpdateOverlay() : 0; }
  HRESULT InstallMcasStubs() override;
  void SetInputKind(VideoInputKind kind, bool mpeg1) override {
    inputKind_ = kind;
    mpeg1_ = mpeg1;
  }
  void FormatFromInputType(const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveSample(IMediaSample* sample) override;
  HRESULT DecodeBuffered() override;
  HRESULT DecodeAll(bool endOfData);
  void EngineReset(int how) override;
  void ReloadSettings() override;
  void StopWorker() override;
  // A request has two effects: the flag ends a wait for ring room, and the raised counter ends a
  // pacing sleep or stream time wait already under way. Withdrawing the request leaves the counter
  // alone.
  void SetStopRequest(bool on) override {
    stopRequest_ = on;
    if (on) ++waitCancel_;
  }
  void SetOutputFormat(const VideoOutputFormat& format) override {
    CAutoLock l(&picture_);
    out_ = format;
  }
  void SetPitchKnown(bool known) override { pitchKnown_ = known; }
  bool PitchKnown() const override { return pitchKnown_; }
  void QualityNotify(REFERENCE_TIME late) override;
  void DeliverBlackFrames() override;
  // Has nothing to do in this engine; DecodePictures still calls it after a change of size or
  // field setting.
  void ReformatOverlayOutput() override {}
  void SetBlackFrameCount(int count) override { blackFrames_ = count; }
  void SetOutputPalette(const RGBQUAD* entries, int count) override;
  bool PictureDecoded() const override { return pictures_ > 0; }
  LONG CurrentRate() const override { return currentRate_; }
  void SetCurrentRate(LONG rate) override { currentRate_ = rate; }
  // Only records the new rate and start. In FF mode ReceiveSample makes them the mapping in use at
  // the next discontinuity, so samples already buffered keep the old one.
  void SetRebase(LONG rate, REFERENCE_TIME start) override {
    newRate_ = rate;
    rebaseStart_ = start;
  }
  bool FFMode() const override { return ffMode_; }
  int DecodedWidth() const override { return width_; }
  int DecodedHeight() const override { return height_; }
  REFERENCE_TIME FramePeriod() const override { return frame_; }
  void AspectRatio(int* x, int* y) const override {
    if (x) *x = aspectX_;
    if (y) *y = aspectY_;
  }
  bool FieldMode() const override { return fieldFlip_; }
  int PicturesDecoded() const override { return pictures_; }
  int PicturesDropped(int type) const override {
    // Types run from 1 to 3 for I, P and B, one above the array index; another value asks for the
    // sum of the three.
    if (type >= 1 && type <= 3) return droppedByType_[type - 1];
    return droppedByType_[0] + droppedByType_[1] + droppedByType_[2];
  }
  const char* DecoderCopyPath() const override { return decoderPath_; }
  const char* DisplayCopyPath() const override { return displayPath_; }
  int DecodeMode() const override { return decodeMode_; }

 private:
  // Entry points of this engine's own decoder copy. They are valid only while decoderModule_ is
  // loaded, and UnloadCopies clears them together with it.
  struct DecoderEntries {
    PFN_VideoOpen open = nullptr;
    PFN_VideoClose close = nullptr;
    PFN_VideoSearchStartCode searchStartCode = nullptr;
    PFN_VideoGetFormat getFormat = nullptr;
    PFN_VideoDecode decode = nullptr;
    PFN_VideoDecodeStart decodeStart = nullptr;
    PFN_VideoDecodePanScan decodePanScan = nullptr;
    PFN_VideoDecodeField decodeField = nullptr;
    PFN_VideoDecodeStartField decodeStartField = nullptr;
    PFN_VideoGetSequenceHeaderInfo getSequenceHeaderInfo = nullptr;
    PFN_VideoSetMCASFunc setMcasFunc = nullptr;
    PFN_VideoSetDiscontinuty setDiscontinuity = nullptr;
    PFN_VideoGetPictureInfo getPictureInfo = nullptr;
  };
  struct DisplayEntries {
    DvDSCanUpdateOverlayFn canUpdateOverlay = nullptr;
    DvDSDispFiniFn fini = nullptr;
    DvDSDispLetterFn letter = nullptr;
    DvDSDispInitFn init = nullptr;
    DvDSDispDrawRGBFn drawRgb = nullptr;
    DvDSDispDrawFn draw = nullptr;
    DvSetBlackSkipFn setBlackSkip = nullptr;
    DvIsLetterFn isLetter = nullptr;
    DvSetFilterTypeFn setFilterType = nullptr;
  };

  bool LoadCopies(const std::string& folder);
  void UnloadCopies();
  void ReadFieldSettings();

  static DWORD WINAPI WorkerMain(LPVOID self);
  void WorkerLoop();

  // Ring.
  size_t Buffered() const {
    // Adding the ring size before subtracting keeps the unsigned value from wrapping below zero:
    // with the write offset at 100 and the read offset 50 bytes before the end, the result is 150.
    const size_t w = write_.load(), r = read_.load();
    return (w + kRingBytes - r) % kRingBytes;
  }
  // One byte is kept unused. Equal offsets thus mean an empty ring, never a full one.
  size_t FreeSpace() const { return kRingBytes - 1 - Buffered(); }
  HRESULT FillRing(IMediaSample* sample);
  long CopyIntoRing(const BYTE* data, long length);
  bool WaitForRoom();
  void PutIntoRing(const BYTE* data, size_t n);
  long TakePacket(const BYTE* p, long n, bool inPack);
  void StreamError();

  // Decoding.
  int DecodeStep();
  int DecodePictures();
  int DecodeNextPicture();
  int CheckSequenceEnd();
  void ApplyDecodeMode();
  void AccountPictureType();
  void SnapshotCounters(bool seeking, bool skippingB);
  void UpdateDurations(int pictureType, int rff);
  void PrepareDisplay();
  void SetPeriod(REFERENCE_TIME period);
  // True for a 16:9 picture whose type asks for letterboxing and not for pan and scan. Both the
  // display library's letter setting and the field choice in DrawPicture depend on it.
  bool LetterboxCondition() const {
    return aspectX_ == 16 && aspectY_ == 9 && (mpeg2Flags_ & kLetterboxAnalogOut) && !(mpeg2Flags_ & kDoPanScan);
  }

  // Delivery.
  int DeliverPicture();
  IMediaSample* GetOutputBuffer(REFERENCE_TIME start, REFERENCE_TIME stop);
  void DrawPicture(DvPlanes* planes, int width, int height, BYTE* destination);
  void WaitForStreamTime(REFERENCE_TIME target);
  void FillBlack(BYTE* data, long length);
  bool PictureFits(long bytes) const;

  void ResetLocked();
  void WriteStatistics();
  void WriteJitter();
  // The list and the byte count go together: consumedSinceHead_ is measured from the first entry,
  // so clearing only one of them would match later stamps to the wrong data.
  void ClearStamps() {
    std::lock_guard<std::mutex> l(stampLock_);
    stamps_.clear();
    consumedSinceHead_ = 0;
  }
  size_t StampCount() {
    std::lock_guard<std::mutex> l(stampLock_);
    return stamps_.size();
  }

  VideoEngineHost* host_;
  std::string folder_;
  // Taken after the host's decode lock and in this order: engine_ for a decoding step or reset,
  // picture_ for the picture parameters, deliver_ around one delivery. DecodeAll holds the first
  // two while DecodeStep takes the decode lock again, so that lock has to allow re-entry.
  CCritSec engine_, picture_, deliver_;

  HMODULE decoderModule_ = nullptr, displayModule_ = nullptr;
  // The full names of the copied files, needed to delete them after unloading. An empty string
  // means there is no file to delete.
  char decoderPath_[256] = {}, displayPath_[256] = {};
  DecoderEntries vd_;
  DisplayEntries disp_;

  // Settings.
  int newSync_ = 1;
  bool vsyncChk_ = false, useDDraw_ = false, ffMode_ = false;
  // vFilter_ picks the rule by which DrawPicture chooses field or frame drawing. filterCountdown_
  // is used by rules 2 and 18 only and is refilled from filterCnt_.
  int vFilter_ = 1, filterCnt_ = 6, filterCountdown_ = 0;
  bool fieldFlip_ = false;
  DWORD cCaption_ = 1, oddField_ = 0, dispTimer_ = 0, letterInOm_ = 0, threadP_ = 0;
  bool monoUv_ = false;
  int wantedOneField_ = 0, currentOneField_ = 0;
  DWORD msgBox_ = 0;

  // Input.
  VideoInputKind inputKind_ = kInputUnknown;
  bool mpeg1_ = false;
  std::string sequenceHeader_;  // of the input type, put first into the ring at each reset
  std::unique_ptr<BYTE[]> ring_;
  // Offsets into the ring, always below kRingBytes. Filling moves write_ and decoding moves read_;
  // they are atomic because the streaming thread looks at both while the worker decodes.
  std::atomic<size_t> read_{0}, write_{0};
  // Bytes that must be buffered before the worker decodes of its own accord. The sequence header
  // replaces the initial value; WaitForRoom stops filling at about twice this amount.
  int threshold_ = kInitialThreshold;
  std::atomic<bool> stopRequest_{false};
  // A generation count, not a flag: a wait remembers the value it started with and leaves once it
  // differs. A later wait is not affected, and nobody has to reset anything.
  std::atomic<unsigned> waitCancel_{0};
  // sequenceEnd_ says that the sample in hand ends the data, shortPes_ that its packet closes with
  // an end code, drainAll_ that DecodeAll is running. endPending_ keeps steps coming for the last
  // reference picture even when the ring is empty.
  bool sequenceEnd_ = false, shortPes_ = false, drainAll_ = false, endPending_ = false;
  std::atomic<bool> flushRequest_{false};
  long ringCopies_ = 0;

  // Time stamps.
  std::mutex stampLock_;
  std::deque<TimestampEntry> stamps_;
  size_t consumedSinceHead_ = 0;

  // Decoder records and state.
  VideoStreamContext ctx_{};
  VideoSequenceInfo seq_{};
  VideoFieldRequest request_{};
  int progressiveSequence_ = 0;
  int picType_ = 0, picProgressive_ = 0, picTopFirst_ = 0, picMcState_ = 0;
  // Read by the streaming thread while it waits for room in the ring.
  std::atomic<bool> open_{false}, needMoreData_{false};
  // nothingDecoded_ tells DecodeStep that the step has no picture to deliver. pictureStarted_
  // turns true once the first picture after an open has been taken, and switches DecodeNextPicture
  // to its normal path.
  bool pictureStarted_ = false, nothingDecoded_ = true, flushMode_ = false;
  bool noData_ = false, endShown_ = false, anchorDecoded_ = false;
  bool discontinuity_ = false, discontinuityPending_ = false, prevSkipped_ = false;
  bool outputFailed_ = false, seekCompleted_ = false, forcedSkipB_ = false, formatChanged_ = false;
  // Pictures the last decoder call parsed and that are not yet accounted for. DecodeNextPicture
  // spends one step on each before it calls the decoder again.
  int pendingParsed_ = 0;
  int pendingByType_[3] = {};
  std::atomic<int> decodeMode_{kModeDecodeAll};
  HRESULT lastBufferResult_ = S_OK;

  // Picture parameters.
  int width_ = 0, height_ = 0;
  REFERENCE_TIME frame_ = 0;
  int frame90k_ = 0, pacingMs_ = 0;
  int aspectX_ = 4, aspectY_ = 3;
  DWORD mpeg2Flags_ = 0;
  VideoOutputFormat out_;
  std::atomic<bool> pitchKnown_{false};
  int blackFrames_ = 0;
  int paletteBlack_ = 0;

  // Rates.
  std::atomic<LONG> currentRate_{kNormalRate};
  // rateInUse_ is the rate that durations are scaled with. It may lag behind currentRate_ until a
  // discontinuity or the next open adopts the new value.
  LONG rateSnapshot_ = kNormalRate, rateInUse_ = kNormalRate;
  LONG rebaseRate_ = kNormalRate, newRate_ = kNormalRate;
  REFERENCE_TIME rebaseStart_ = 0, rebaseOrigin_ = 0, rebaseEnd_ = 0;

  // Clock.
  REFERENCE_TIME rtBase_ = kUnsetTime, rtOffset_ = 0, rtExpected_ = kUnsetTime, rtPrevExpected_ = kUnsetTime,
                 rtLastEnd_ = kUnsetTime, rtStart_ = 0;
  DWORD lastTick_ = 0;

  // Counters.
  int pictures_ = 0;
  int droppedByType_[3] = {};
  int lastType_ = 0, gopLength_ = 15, sinceI_ = 0;

  // Lateness.
  std::atomic<REFERENCE_TIME> lastLate_{0};
  REFERENCE_TIME rawLate_ = 0;
  DWORD waitedMs_ = 0;
  int veryLate_ = 0;
  std::atomic<bool> delivering_{false};

  // Fields and durations.
  int prevAnchorRff_ = 0, prevAnchorProgressive_ = 1;
  REFERENCE_TIME durations_[kHistory] = {};
  bool firstAfterOpen_ = true;

  // Debugging.
  std::unique_ptr<DWORD[]> jitter_;
  int jitterSize_ = 0, jitterCount_ = 0;

  // Worker.
  HANDLE thread_ = nullptr;
  // Handshake with the worker: it begins at 1, the worker's first act is to set it to 0, and
  // setting it to 1 again asks the loop to end.
  std::atomic<LONG> startStop_{1};
  std::atomic<bool> workerLeft_{false};
};

// ---------------------------------------------------------------------------
// Creation, the library copies and the worker.

HRESULT Engine::Init(const char* moduleFolder) {
  folder_ = moduleFolder ? std::string(moduleFolder) : OwnFolder();
  // Every entry point is called unchecked while streaming: an engine whose
  // copies are not whole is not made at all.
  if (!LoadCopies(folder_)) return E_FAIL;
  newSync_ = int(RegReadDword("NewSync", 1));
  vsyncChk_ = RegReadDword("VSyncChk", 0) != 0;
  useDDraw_ = RegReadDword("useDDraw", 0) != 0;
  ffMode_ = RegReadDword("FFMode", 0) != 0;
  // FF mode puts scaled times on its samples, so the engine's own stream time waits are switched
  // off whatever NewSync says.
  if (ffMode_) newSync_ = 0;
  threshold_ = kInitialThreshold;
  ring_.reset(new (std::nothrow) BYTE[kRingBytes + kRingSlack]);
  if (!ring_) return E_OUTOFMEMORY;
  std::memset(ring_.get(), 0, kRingBytes + kRingSlack);
  ReadFieldSettings();
  cCaption_ = RegReadDword("CCaption", 1);
  oddField_ = RegReadDword("OddField", 0);
  wantedOneField_ = int(oddField_);
  dispTimer_ = RegReadDword("DispTimer", 0);
  monoUv_ = RegReadDword("MonoUV", 0) == 1;
  if (monoUv_) {
    std::call_once(g_greyOnce, [] {
      g_greyPlane = new (std::nothrow) BYTE[kGreyPlaneBytes];
      if (g_greyPlane) std::memset(g_greyPlane, 128, kGreyPlaneBytes);
    });
  }
  letterInOm_ = RegReadDword("LetterInOM", 0);
  const DWORD jitter = RegReadDword("Jitter", 0);
  // The setting is the number of tick values to record. Zero or an excessive number leaves
  // recording off, and a failed allocation does the same without failing Init.
  if (jitter > 0 && jitter < (1u << 24)) {
    jitter_.reset(new (std::nothrow) DWORD[jitter]);
    if (jitter_) jitterSize_ = int(jitter);
  }
  msgBox_ = RegReadDword("MsgBox", 0);
  thread_ = CreateThread(nullptr, 0, &Engine::WorkerMain, this, CREATE_SUSPENDED, nullptr);
  if (!thread_) return E_FAIL;
  // Values 1 and 2 raise the priority of the whole process that hosts the filter, not just the
  // worker; any other value leaves it unchanged.
  const DWORD procP = RegReadDword("ProcP", 0);
  if (procP == 1) SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  else if (procP == 2) SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  threadP_ = RegReadDword("ThreadP", 0);
  {
    // The worker starts, says so, and stays suspended until data arrives.
    CAutoLock l(&engine_);
    ResumeThread(thread_);
    while (startStop_.load() != 0) Sleep(1);
    SuspendThread(thread_);
  }
  return S_OK;
}

// Values 33 to 35 count only with an overlay mixer, where they turn on fieldFlip_; otherwise the
// ordinary rule 1 replaces them. The engine reads these settings at creation and again in
// ReloadSettings.
void Engine::ReadFieldSettings() {
  vFilter_ = int(RegReadDword("VFilter", 1));
  filterCnt_ = int(RegReadDword("FilterCnt", 6));
  fieldFlip_ = false;
  if (vFilter_ >= 33 && vFilter_ <= 35) {
    if (host_->OverlayMixer()) fieldFlip_ = true;
    else vFilter_ = 1;
  }
}

// Loads both libraries from numbered copies of their files. Windows gives one module, with one set
// of static data, for repeated loads of the same file; a file name of its own gives each engine
// separate library state. On failure nothing stays loaded and no copied file is kept on purpose.
bool Engine::LoadCopies(const std::string& folder) {
  if (folder.empty()) return false;
  const LONG decoderNumber = InterlockedExchangeAdd(&g_decoderCopies, 1);
  const std::string decoderSource = folder + "OrvKxVideo.dll";
  int n = std::snprintf(decoderPath_, sizeof decoderPath_, "%sOrvKxVideo-DS-%d.dll", folder.c_str(), int(decoderNumber));
  // snprintf answers the length the full text needs, so a value at or above the buffer size means
  // the path was cut. Emptying it keeps UnloadCopies from deleting a file under a shortened name.
  if (n <= 0 || size_t(n) >= sizeof decoderPath_) {
    decoderPath_[0] = 0;
    return false;
  }
  decoderModule_ = LoadLibraryCopy(decoderSource.c_str(), decoderPath_, nullptr);
  if (!decoderModule_) {
    decoderPath_[0] = 0;  // LoadLibraryCopy deleted what it made
    return false;
  }
  HMODULE m = decoderModule_;
  // Bind adds one per entry found, so all thirteen must be there. The strings have to match the
  // library's exports letter by letter, including the spelling "VideoSetDiscontinuty".
  const int decoderBound =
      Bind(m, "VideoOpen", &vd_.open) + Bind(m, "VideoClose", &vd_.close) +
      Bind(m, "VideoSearchStartCode", &vd_.searchStartCode) + Bind(m, "VideoGetFormat", &vd_.getFormat) +
      Bind(m, "VideoDecode", &vd_.decode) + Bind(m, "VideoDecodeStart", &vd_.decodeStart) +
      Bind(m, "VideoDecodePanScan", &vd_.decodePanScan) + Bind(m, "VideoDecodeField", &vd_.decodeField) +
      Bind(m, "VideoDecodeStartField", &vd_.decodeStartField) +
      Bind(m, "VideoGetSequenceHeaderInfo", &vd_.getSequenceHeaderInfo) +
      Bind(m, "VideoSetMCASFunc", &vd_.setMcasFunc) + Bind(m, "VideoSetDiscontinuty", &vd_.setDiscontinuity) +
      Bind(m, "VideoGetPictureInfo", &vd_.getPictureInfo);
  if (decoderBound != 13) {
    UnloadCopies();
    return false;
  }
  const LONG displayNumber = InterlockedExchangeAdd(&g_displayCopies, 1);
  const std::string displaySource = folder + "OrvKxDisp.dll";
  n = std::snprintf(displayPath_, sizeof displayPath_, "%sOrvKxDisp-DS-%d.dll", folder.c_str(), int(displayNumber));
  if (n <= 0 || size_t(n) >= sizeof displayPath_) {
    displayPath_[0] = 0;
    UnloadCopies();
    return false;
  }
  displayModule_ = LoadLibraryCopy(displaySource.c_str(), displayPath_, nullptr);
  if (!displayModule_) {
    displayPath_[0] = 0;
    UnloadCopies();
    return false;
  }
  m = displayModule_;
  const int displayBound =
      Bind(m, "dvDSCanUpdateOverlay", &disp_.canUpdateOverlay) + Bind(m, "dvDSDispFini", &disp_.fini) +
      Bind(m, "dvDSDispLetter", &disp_.letter) + Bind(m, "dvDSDispInit", &disp_.init) +
      Bind(m, "dvDSDispDrawRGB", &disp_.drawRgb) + Bind(m, "dvDSDispDraw", &disp_.draw) +
      Bind(m, "dvSetBlackSkip", &disp_.setBlackSkip) + Bind(m, "dvIsLetter", &disp_.isLetter) +
      Bind(m, "dvSetFilterType", &disp_.setFilterType);
  if (displayBound != 9) {
    UnloadCopies();
    return false;
  }
  return true;
}

// Each module is freed before its file is deleted, because Windows does not delete the file of a
// loaded library. It also works on a half-finished load, where the display module or its path is
// still missing.
void Engine::UnloadCopies() {
  if (displayModule_) {
    FreeLibrary(displayModule_);
    displayModule_ = nullptr;
  }
  if (displayPath_[0]) DeleteFileA(displayPath_);
  if (decoderModule_) {
    FreeLibrary(decoderModule_);
    decoderModule_ = nullptr;
  }
  if (decoderPath_[0]) DeleteFileA(decoderPath_);
  vd_ = DecoderEntries{};
  disp_ = DisplayEntries{};
}

Engine::~Engine() {
  if (thread_) {
    // The worker leaves its loop at its next turn; it is waited for however
    // long its last step takes, so nothing below is freed under it.
    stopRequest_ = true;
    ++waitCancel_;
    startStop_ = 1;
    // ResumeThread answers the suspend count from before the call, and the thread runs only when
    // that was 1 or 0. A worker suspended three times gives 3, 2, 1 and then the loop ends;
    // DWORD(-1) is a failed call.
    for (DWORD previous = ResumeThread(thread_); previous != DWORD(-1) && previous > 1;
         previous = ResumeThread(thread_)) {
    }
    while (!workerLeft_.load()) Sleep(1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  {
    CCritSec* decode = host_->DecodeLock();
    if (decode) decode->Lock();
    // The entry is null when LoadCopies failed, since a failed Init also ends here.
    if (disp_.fini) disp_.fini();
    if (decode) decode->Unlock();
  }
  ClearStamps();
  // Closing needs the decoder library and may still use the ring, so it comes before the ring is
  // released and the copies are unloaded.
  if (open_ && vd_.close) vd_.close();
  open_ = false;
  ring_.reset();
  jitter_.reset();
  UnloadCopies();
}

DWORD WINAPI Engine::WorkerMain(LPVOID self) {
  static_cast<Engine*>(self)->WorkerLoop();
  return 0;
}

// Looks for work about once a millisecond. The stop flag is tested again after the sleep so that a
// request made meanwhile does not cost another decoding step.
void Engine::WorkerLoop() {
  startStop_ = 0;
  while (startStop_.load() == 0) {
    Sleep(1);
    if (startStop_.load() != 0) break;
    // The filter may call in holding its decode lock (end of stream, resets):
    // every path of the engine takes that lock before its own.
    CAutoLock d(host_->DecodeLock());
    CAutoLock l(&engine_);
    // Any one reason is enough: more bytes than the threshold, a second time stamp, a flush, or a
    // last picture still to be shown. A stream with small pictures may never reach the threshold,
    // and the other reasons keep it moving.
    if (Buffered() > size_t(std::max(threshold_, 0)) || StampCount() > 1 || flushRequest_.load() || endPending_) {
      const int priority = threadP_ == 1   ? THREAD_PRIORITY_ABOVE_NORMAL
                           : threadP_ == 2 ? THREAD_PRIORITY_HIGHEST
                           : threadP_ == 3 ? THREAD_PRIORITY_TIME_CRITICAL
                                           : THREAD_PRIORITY_NORMAL;
      // The raised priority covers the decoding step alone and is taken back right after it, so
      // the polling between steps runs at normal priority.
      if (priority != THREAD_PRIORITY_NORMAL) SetThreadPriority(GetCurrentThread(), priority);
      DecodeStep();
      SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
    flushRequest_ = false;
  }
  startStop_ = 0;
  workerLeft_ = true;
}

HRESULT Engine::InstallMcasStubs() {
  if (!vd_.setMcasFunc) return E_FAIL;
  McasFuncTable table{&McasStub5, &McasStub5, &McasStubPictureEnd, &McasStubMacroblock, &McasStubError,
                      &McasStubSpare};
  return vd_.setMcasFunc(&table) == VIDEO_OK ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// The input type.

void Engine::FormatFromInputType(const AM_MEDIA_TYPE* type) {
  CAutoLock l(&picture_);
  if (!type || !type->pbFormat) return;
  const bool mpeg2 = IsEqualGUID(type->subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  const BYTE* header = nullptr;
  size_t headerBytes = 0;
  const BITMAPINFOHEADER* bitmap = nullptr;
  if (mpeg2) {
    if (type->cbFormat < sizeof(VIDEOINFOHEADER2)) return;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat);
    bitmap = &info->bmiHeader;
    // The structure ends in an array of variable length, so the test is against the start of that
    // array; sizeof would demand an element that a type without a header need not have.
    if (type->cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
      const auto* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(type->pbFormat);
      header = reinterpret_cast<const BYTE*>(m2->dwSequenceHeader);
      // The declared header length is cut to what the block really holds, so a wrong count cannot
      // lead to reading past the block.
      headerBytes = std::min<size_t>(m2->cbSequenceHeader, type->cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
      mpeg2Flags_ = m2->dwFlags;
    }
  } else {
    if (type->cbFormat < sizeof(VIDEOINFOHEADER)) return;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    bitmap = &info->bmiHeader;
    if (type->cbFormat >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
      const auto* m1 = reinterpret_cast<const MPEG1VIDEOINFO*>(type->pbFormat);
      header = m1->bSequenceHeader;
      headerBytes = std::min<size_t>(m1->cbSequenceHeader, type->cbFormat - offsetof(MPEG1VIDEOINFO, bSequenceHeader));
    }
  }
  // Cleared before the new header is judged. A type without a usable one must not leave the old
  // stream's header to be put into the ring at the next reset.
  sequenceHeader_.clear();
  orv::mpeg::SequenceHeader sh{};
  if (header && headerBytes >= orv::mpeg::kSequenceHeaderBytes &&
      orv::mpeg::ReadSequenceHeader(header, headerBytes, &sh) != orv::mpeg::kHeaderBroken) {
    sequenceHeader_.assign(reinterpret_cast<const char*>(header), headerBytes);
    width_ = int(sh.width);
    height_ = int(sh.height);
    switch (sh.aspectRatio) {
      case 2: aspectX_ = 4, aspectY_ = 3; break;
      case 3: aspectX_ = 16, aspectY_ = 9; break;
      case 4: aspectX_ = 221, aspectY_ = 100; break;
      // Other codes use the picture size itself as the ratio, that is, square pixels: 640x480
      // gives 640:480.
      default: aspectX_ = width_, aspectY_ = height_; break;
    }
    SetPeriod(PeriodOfCode(sh.frameRateCode));
    // The header counts in units of 2048 bytes: a value of 112 gives 229376. The mask limits it to
    // 1023 units, so even the doubled threshold in WaitForRoom, 4190208 bytes, is below the ring
    // size.
    threshold_ = int(sh.vbvBufferSize & 0x3FF) * 2048;
  } else {
    width_ = bitmap->biWidth;
    // A negative height marks a top-down bitmap; only its magnitude is the picture height.
    height_ = bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight;
    SetPeriod(kDefaultPeriod);
  }
}

// Sets the three forms of the period together. For 333667 they are 333667 units of 100 ns, 3003
// ticks of 90 kHz and 16 ms, the last being half a period in whole milliseconds.
void Engine::SetPeriod(REFERENCE_TIME period) {
  frame_ = period;
  frame90k_ = MulDiv(int(period), 9, 1000);
  pacingMs_ = int(period / 20000);
}

// Finds the darkest palette entry by weighted brightness, for FillBlack to use with RGB8. The
// strict comparison keeps the first of equal entries, and a null or empty palette gives index 0.
void Engine::SetOutputPalette(const RGBQUAD* entries, int count) {
  int best = 0, darkest = 1 << 30;
  for (int i = 0; entries && i < count; ++i) {
    const int level = entries[i].rgbRed * 299 + entries[i].rgbGreen * 587 + entries[i].rgbBlue * 114;
    if (level < darkest) darkest = level, best = i;
  }
  paletteBlack_ = best;
}

// ---------------------------------------------------------------------------
// Streaming.

HRESULT Engine::ReceiveSample(IMediaSample* sample) {
  rateSnapshot_ = currentRate_;
  if (inputKind_ == kInputUnknown && host_->InputsConnected() != 1) return S_FALSE;
  if (host_->IsStopped()) return VFW_E_WRONG_STATE;
  if (!host_->OutputConnected()) return S_FALSE;
  const HRESULT check = host_->InputStreamingCheck();
  if (FAILED(check)) return check;
  if (!sample) return S_OK;

  if (sample->IsDiscontinuity() == S_OK) {
    // Both flags go up before the old data is drained. discontinuity_ lets the decoder treat
    // running out of data as the end of the old stream; discontinuityPending_ marks a later output
    // sample.
    discontinuity_ = discontinuityPending_ = true;
    if (ffMode_) {
      if (decodeMode_ == kModeSeekI) EngineReset(1);
      else DecodeAll(false);
      if (newRate_ != rebaseRate_) {
        const LONG oldRate = rebaseRate_ < 0 ? -rebaseRate_ : rebaseRate_;
        const LONG newRate = newRate_ < 0 ? -newRate_ : newRate_;
        if (newRate != 0) rebaseEnd_ = rebaseStart_ + (rebaseEnd_ - rebaseStart_) * oldRate / newRate;
        rebaseOrigin_ = rebaseStart_;
        rebaseRate_ = newRate_;
      }
    } else {
      // With an unchanged rate, or one above 9999, the pictures still buffered are shown first.
      // Otherwise the new rate is only adopted, and the reset below discards what was buffered.
      if (currentRate_ > 9999 || currentRate_ == rateInUse_) DecodeAll(false);
      else rateInUse_ = currentRate_;
    }
    // Empties the ring and closes the decoder, so this sample's data starts a new stream at a
    // known offset.
    EngineReset(1);
    discontinuity_ = false;
    if (disp_.isLetter() != 0) disp_.setBlackSkip(blackFrames_);
  }

  AM_MEDIA_TYPE* type = nullptr;
  // S_OK means that a type is attached to the sample, and the caller then owns that copy; hence
  // the DeleteMediaType at the end of the block.
  if (sample->GetMediaType(&type) == S_OK && type) {
    CAutoLock l(host_->DecodeLock());
    if (IsEqualGUID(type->formattype, FORMAT_MPEG2Video) && type->pbFormat &&
        type->cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
      const auto* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(type->pbFormat);
      mpeg2Flags_ = m2->dwFlags;
      if (m2->hdr.dwPictAspectRatioX != 0 && m2->hdr.dwPictAspectRatioY != 0) {
        aspectX_ = int(m2->hdr.dwPictAspectRatioX);
        aspectY_ = int(m2->hdr.dwPictAspectRatioY);
      }
      // The flags describe fitting a wide picture to a narrow screen, so a 4:3 picture drops them.
      // If both are set for another ratio, letterboxing wins.
      if (aspectX_ == 4 && aspectY_ == 3) mpeg2Flags_ = 0;
      if ((mpeg2Flags_ & kDoPanScan) && (mpeg2Flags_ & kLetterboxAnalogOut)) mpeg2Flags_ &= ~kDoPanScan;
    }
    formatChanged_ = false;
    DeleteMediaType(type);
  }

  if (sample->IsSyncPoint() == S_OK) {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      std::lock_guard<std::mutex> l(stampLock_);
      // Must come before FillRing: the write offset at this moment is where the sample's first
      // byte will go. After the copy it would point behind the data.
      stamps_.push_back({start, write_.load()});
      // The first stamp after a reset starts the clock; later ones are weighed in DecodeStep, when
      // the decoder reaches their data.
      if (rtBase_ == kUnsetTime) {
        rtBase_ = rtExpected_ = start;
        lastTick_ = timeGetTime();
      }
    }
  }
  return FillRing(sample);
}

HRESULT Engine::FillRing(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const long length = data ? sample->GetActualDataLength() : 0;
  // A sample without a data pointer serves as a flush: one step is run on this thread if anything
  // is buffered.
  if (!data) {
    sequenceEnd_ = true;
    flushRequest_ = true;
    if (Buffered() > 0) {
      CAutoLock d(host_->DecodeLock());
      CAutoLock l(&engine_);
      DecodeStep();
    }
    return S_OK;
  }
  // A sequence end code among the last bytes ends what is to come.
  bool endSeen = length < 14;
  // Ten places are tried, from the last four bytes backwards; in a sample of 2048 bytes these are
  // offsets 2044 down to 2035. Samples under 14 bytes count as an end without a search.
  for (long i = length - 4; !endSeen && i >= length - 13 && i >= 0; --i)
    endSeen = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == orv::mpeg::kSequenceEndCode;
  if (endSeen) {
    sequenceEnd_ = true;
    flushRequest_ = true;
  }
  long done = 0;
  while (done < length) {
    const long taken = CopyIntoRing(data + done, length - done);
    // Nothing taken means that the wait for room was ended or no room was left. The rest of the
    // sample is then dropped, and the caller still gets S_OK.
    if (taken <= 0) break;
    done += taken;
    ++ringCopies_;
    host_->CountRingCopy();
    if (sequenceEnd_ || Buffered() >= size_t(std::max(threshold_, 0)) || (StampCount() > 1 && Buffered() > 0))
      ResumeThread(thread_);
    // The packet closed with a sequence end code, so everything buffered is decoded here at once
    // instead of waiting for the worker's next turn.
    if (shortPes_) {
      shortPes_ = false;
      DecodeAll(false);
    }
  }
  // The mark belongs to this sample only; the next one may go on with the stream.
  sequenceEnd_ = false;
  return S_OK;
}

// Holds the streaming thread back until less than twice the threshold is buffered and a full piece
// fits. A threshold of 229376 stops filling at 458752 bytes, which limits how far the input runs
// ahead. False means that the wait was ended and nothing may be copied.
bool Engine::WaitForRoom() {
  // The worker drains the ring meanwhile; a stop ends the wait.
  while (Buffered() >= size_t(2 * std::max(threshold_, int(kCopyPiece))) || FreeSpace() < kCopyPiece) {
    // The exchange uses up the request, so one stop ends one wait and does not also end the first
    // wait after streaming starts again.
    if (stopRequest_.exchange(false)) return false;
    if (host_->IsStopped()) return false;
    // A decoder that waits for more than the ring holds cannot make room.
    if (needMoreData_ && open_ && FreeSpace() >= kCopyPiece) return true;
    // The worker may still be suspended from Init or StopWorker; unless it runs, nothing drains
    // the ring and this loop would not end.
    ResumeThread(thread_);
    Sleep(1);
  }
  return true;
}

// Copies in two parts when the data runs over the end: with 100 bytes left, 2048 bytes go 100 to
// the end and 1948 to the front, and the offset becomes 1948. The caller must have checked
// FreeSpace, since nothing here stops an overwrite of unread data.
void Engine::PutIntoRing(const BYTE* data, size_t n) {
  size_t w = write_.load();
  const size_t first = std::min(n, kRingBytes - w);
  std::memcpy(ring_.get() + w, data, first);
  if (n > first) std::memcpy(ring_.get(), data + first, n - first);
  // Stored only after the bytes are in place, so a reader that sees the new offset finds the data
  // behind it complete.
  write_ = (w + n) % kRingBytes;
}

void Engine::StreamError() { host_->NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, 0, 0); }

// One PES packet at p (its start code first; n bytes of the sample from
// there): its video payload into the ring. Answers the bytes of the sample
// the packet covers, the whole rest of the sample when its header does not
// fit.
long Engine::TakePacket(const BYTE* p, long n, bool inPack) {
  using namespace orv::mpeg;
  PesHeader h{};
  const PesSyntax syntax = PesSyntaxOf(p, size_t(n));
  if (n < long(kPacketHeadBytes) || !ReadPesHeader(p, size_t(n), syntax, &h) || !h.complete ||
      h.payload > h.bytes) {
    StreamError();
    return n;
  }
  const long packetEnd = long(std::min<size_t>(h.bytes, size_t(n)));
  const bool video = p[3] >= kFirstVideoStreamCode && p[3] <= kLastVideoStreamCode;
  // Packets of other streams are reported as covered but not copied, which lets the caller step
  // over them.
  if (!video) return packetEnd;
  const long length = long(h.bytes - kPacketHeadBytes);
  if (length < kShortPes) {
    sequenceEnd_ = true;
    flushRequest_ = true;
    const BYTE* last = p + h.bytes - 4;
    // The length test comes first, because the last four bytes of the packet can be read only if
    // the whole packet lies in the sample.
    if (h.bytes <= size_t(n) && last[0] == 0 && last[1] == 0 && last[2] == 1 && last[3] == kSequenceEndCode)
      shortPes_ = true;
  }
  (void)inPack;
  // A payload that runs past the sample is cut to the sample: the rest of
  // the packet cannot be read.
  long offset = long(h.payload);
  while (offset < packetEnd) {
    // -1 sets an ended wait apart from a packet that was covered. CopyIntoRing turns it into 0,
    // which ends the loop in FillRing.
    if (!WaitForRoom()) return -1;
    // Small pieces let the worker free space between copies, so a packet does not have to fit into
    // the ring's present room as a whole.
    const long piece = std::min<long>({packetEnd - offset, long(FreeSpace()), long(kCopyPiece)});
    if (piece <= 0) return -1;
    PutIntoRing(p + offset, size_t(piece));
    offset += piece;
  }
  return packetEnd;
}

// Answers how many bytes of the sample are dealt with, not how many were stored: pack headers and
// packets of other streams count too. FillRing calls again with the remainder, so 0 is kept for an
// ended wait or an empty input.
long Engine::CopyIntoRing(const BYTE* data, long length) {
  using namespace orv::mpeg;
  if (length <= 0) return 0;
  const bool pesInput = inputKind_ == kInputPes || inputKind_ == kInputUnknown;
  if (pesInput && IsStartCodePrefix(data, size_t(length)) && data[3] == kPackStartCode) {
    PackHeader pack{};
    if (ReadPackHeader(data, size_t(length), &pack) != kHeaderRead) {
      StreamError();
      return length;
    }
    // The packets of the pack, up to the next pack or the sample's end.
    long at = long(pack.bytes);
    while (at < length) {
      const BYTE* p = data + at;
      const long left = length - at;
      // Stops at the next pack or at anything that is not a packet. The bytes from there on are
      // left for the next call, which looks at them afresh.
      if (!IsStartCodePrefix(p, size_t(left)) || p[3] == kPackStartCode || p[3] < kFirstSystemCode) break;
      if (p[3] == kProgramEndCode) {
        // The program end code is a bare start code without a length field, so exactly its four
        // bytes are passed over.
        at += 4;
        continue;
      }
      if (left < long(kPacketHeadBytes)) {
        StreamError();
        return length;
      }
      if (p[3] == kSystemHeaderStartCode || HasNoPesHeaderFields(p[3]) ||
          !(p[3] >= kFirstVideoStreamCode && p[3] <= kLastVideoStreamCode)) {
        // A packet that claims more than the sample holds is cut to what is left, so the position
        // cannot pass the end.
        at += long(std::min<size_t>(PacketBytes(p), size_t(left)));
        continue;
      }
      const long taken = TakePacket(p, left, true);
      if (taken < 0) return 0;
      at += taken;
    }
    return at;
  }
  if (pesInput && IsStartCodePrefix(data, size_t(length)) && data[3] >= kFirstVideoStreamCode &&
      data[3] <= kLastVideoStreamCode) {
    const long taken = TakePacket(data, length, false);
    return taken < 0 ? 0 : taken;
  }
  if (!WaitForRoom()) return 0;
  // Plain video data, or a sample that continues an earlier packet, is stored unparsed, at most
  // 2048 bytes per call.
  const long piece = std::min<long>({length, long(FreeSpace()), long(kCopyPiece)});
  if (piece <= 0) return 0;
  PutIntoRing(data, size_t(piece));
  return piece;
}

HRESULT Engine::DecodeBuffered() { return DecodeAll(true); }

// Runs decoding steps until the ring is empty, the decoder wants more data, output fails or two
// steps in a row change nothing. It holds the locks throughout, so neither the worker nor a reset
// gets in between.
HRESULT Engine::DecodeAll(bool endOfData) {
  CAutoLock d(host_->DecodeLock());
  CAutoLock e(&engine_);
  CAutoLock p(&picture_);
  noData_ = false;
  // At the end of the data the last picture ends with it: a stream that
  // does not close with a sequence end code gets one, so that the decoder
  // finishes its last picture and shows the last reference picture.
  if (endOfData && Buffered() >= 4 && FreeSpace() >= 4) {
    const size_t w = write_.load();
    BYTE tail[4];
    // Reads the last four bytes across the wrap: with the write offset at 2 they lie at the last
    // two places of the ring and at 0 and 1. Reading them first avoids a second end code.
    for (size_t i = 0; i < 4; ++i) tail[i] = ring_[(w + kRingBytes - 4 + i) % kRingBytes];
    static const BYTE kEnd[4] = {0, 0, 1, orv::mpeg::kSequenceEndCode};
    if (std::memcmp(tail, kEnd, 4) != 0) PutIntoRing(kEnd, 4);
  }
  // Makes DecodePictures hand over the partial last block too, which would otherwise stay behind
  // in the ring.
  drainAll_ = true;
  // The drain starts with every picture; the renderer's reports on the
  // pictures it delivers still choose what is dropped from then on, so a
  // late renderer is not sent every picture of what was buffered ahead.
  decodeMode_ = kModeDecodeAll;
  // Each step either decodes or stops; one without any progress ends the
  // loop as well (a stream the decoder can make nothing more of).
  int idle = 0;
  while ((Buffered() > 0 || endPending_) && !noData_ && idle < 2) {
    const size_t before = read_.load();
    const int parsedBefore = pictures_, pendingBefore = pendingParsed_;
    const int r = DecodeStep();
    // A nonzero answer means that no output buffer was to be had, so further steps could not
    // deliver either.
    if (r != 0) break;
    const bool progress = read_.load() != before || pictures_ != parsedBefore || pendingParsed_ != pendingBefore;
    idle = progress ? 0 : idle + 1;
  }
  drainAll_ = false;
  if (discontinuity_ && open_) vd_.setDiscontinuity();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Decoding.

void Engine::ApplyDecodeMode() {
  switch (decodeMode_.load()) {
    case 0:
    case 1: ctx_.seekToI = 1, ctx_.skipB = 1; break;
    case 3: ctx_.skipB = 1, ctx_.seekToI = 0; break;
    case 7: ctx_.seekToI = 0, ctx_.skipB = 0; break;
    default: break;
  }
}

// One turn of the engine: decode, match time stamps to the bytes consumed, then deliver. Answers 8
// when no output buffer was given and 0 otherwise, so errors in the stream do not stop the caller.
int Engine::DecodeStep() {
  CAutoLock decodeLock(host_->DecodeLock());
  const REFERENCE_TIME F = frame_;
  // The limit is four periods, or two in FF mode below the normal rate. At 333667 that is 1334668
  // units, about 133 ms; lateness at or under it brings full decoding back.
  const REFERENCE_TIME lateLimit = (ffMode_ && rebaseRate_ < kNormalRate) ? 2 * F : 4 * F;
  if (lastLate_.load() <= lateLimit) decodeMode_ = kModeDecodeAll;

  const DWORD tick0 = timeGetTime();
  const size_t readBefore = read_.load();
  needMoreData_ = false;
  const int result = DecodePictures();
  const DWORD tick1 = timeGetTime();
  // The read offset may have wrapped during the step, hence the modulo.
  const size_t consumed = (read_.load() + kRingBytes - readBefore) % kRingBytes;

  {
    // Time stamps whose bytes the decoder has passed.
    std::lock_guard<std::mutex> l(stampLock_);
    consumedSinceHead_ += consumed;
    // The first entry is kept as the point consumedSinceHead_ is counted from, so at least two are
    // needed to move on. With stamps at 1000 and 51000, the second comes up once 50000 bytes are
    // consumed.
    while (stamps_.size() >= 2) {
      const size_t distance = (stamps_[1].ringPosition + kRingBytes - stamps_[0].ringPosition) % kRingBytes;
      if (distance > consumedSinceHead_) break;
      const REFERENCE_TIME second = stamps_[1].start;
      // Only a stamp within half a period of the expected start is this
      // picture's: stamps come with the anchor pictures whose data the step
      // consumed, which are shown later, and a neighbour's stamp, rounded
      // from 90 kHz, can lie just under a period away.
      const REFERENCE_TIME gap = rtExpected_ - second;
      // At a period of 333667 the window is 166833 units: a stamp 100 units off moves the clock,
      // one 333000 units off is dropped without touching it.
      if (rtExpected_ != kUnsetTime && (gap < 0 ? -gap : gap) < F / 2 && rebaseRate_ <= kNormalRate) {
        rtBase_ = rtExpected_ = second;
        // The base is now the time of the coming picture itself, so periods counted from the
        // former base must not be added again.
        rtOffset_ = 0;
      }
      consumedSinceHead_ -= distance;
      stamps_.pop_front();
      pendingParsed_ = 0;
      if (flushMode_) break;
    }
  }

  if (result == 0 && !nothingDecoded_ && ctx_.showLuma) {
    // A stream without any time stamp starts its clock at zero.
    if (rtBase_ == kUnsetTime) rtBase_ = 0;
    rtStart_ = rtBase_ + rtOffset_;
    // A picture decoded faster than half a period is held back for the rest of that half: at 16
    // ms, one that took 5 ms waits about 11. Slices of 1 ms let a stop or reset end the wait.
    if (currentRate_ == kNormalRate && DWORD(tick1 - tick0) < DWORD(pacingMs_)) {
      const DWORD rest = DWORD(pacingMs_) - DWORD(tick1 - tick0);
      const unsigned generation = waitCancel_.load();
      for (DWORD slept = 0; slept < rest && waitCancel_.load() == generation; ++slept) Sleep(1);
      waitedMs_ += rest;
    }
    if (DeliverPicture() == 8) return 8;
    rtPrevExpected_ = rtLastEnd_;
    rtExpected_ = rtLastEnd_ = rtStart_ + frame_;
    lastTick_ = timeGetTime();
    rtOffset_ += frame_;
  } else if (lastLate_.load() > frame_) {
    // A step that shows nothing makes up one period of lateness: 1000000 becomes 666333 at a
    // period of 333667.
    lastLate_ = lastLate_.load() - frame_;
  }

  if (result == 8) return int(lastBufferResult_ == S_OK ? 0 : 8);
  if (result != 0) {
    // Ends the loop in DecodeAll, which would otherwise keep asking a decoder that can do nothing
    // more.
    if (result == 2) noData_ = true;
    // Waiting for more data is no error.
    if (!needMoreData_) StreamError();
    // A decoder that waits for more data than the ring can hold never gets
    // it: what is buffered is passed over.
    if (needMoreData_ && FreeSpace() < kCopyPiece) {
      read_ = write_.load();
      outputFailed_ = true;
      StreamError();
    }
    return 0;
  }
  return 0;
}

// Passes size, pitch and filter type to the display library for the two packed formats. It has to
// run again whenever the size or output type changes, which is why the open and GetOutputBuffer
// both call it.
void Engine::PrepareDisplay() {
  if (host_->OverlayMixer()) return;
  if (out_.code == kOutputYuy2 || out_.code == kOutputUyvy) {
    disp_.setFilterType(vFilter_);
    disp_.init(out_.code + 6, out_.pitch, uint32_t(width_), uint32_t(height_));
  }
}

// Opens the decoder if needed, passes it the ring offsets, has DecodeNextPicture do one call's
// work and takes the new read offset back. Answers 0, or 2 when decoding cannot go on.
int Engine::DecodePictures() {
  nothingDecoded_ = true;
  if (!open_) {
    rateInUse_ = rateSnapshot_ = currentRate_;
    {
      CAutoLock l(host_->DecodeLock());
      if (!pitchKnown_) {
        // The renderer path keeps the pitch its output type gave; without
        // one it is measured from a delivery buffer.
        if (out_.pitch <= 0) {
          IMediaSample* s = nullptr;
          // Two bytes a pixel serve as the fallback; a delivery buffer, if one can be had, gives
          // the better value of its data length divided by the picture height.
          int pitch = 2 * width_;
          if (SUCCEEDED(host_->GetDeliveryBuffer(&s, nullptr, nullptr, 0)) && s) {
            const long actual = s->GetActualDataLength();
            if (height_ > 0 && actual > 0) pitch = int(actual / height_);
            s->Release();
          }
          out_.pitch = pitch;
        }
        pitchKnown_ = true;
      }
      PrepareDisplay();
      disp_.letter(letterInOm_ == 0 && LetterboxCondition() ? 1 : 0);
    }
  }
  request_.outputMode = 0;
  request_.oneField = 0;

  ctx_.ringBase = ring_.get();
  ctx_.readOffset = int32_t(read_.load());
  // While more data is to come the decoder is given whole 2048-byte blocks;
  // at the end of the data (a sequence end, a flush, decoding everything
  // buffered) it is given all there is, so the last pictures are not lost.
  const bool draining = flushMode_ || sequenceEnd_ || flushRequest_ || noData_ || discontinuity_ || drainAll_;
  size_t writeOffset = write_.load();
  if (!open_) {
    // The decoder reads whole 2048-byte blocks while more data is to come.
    if (!draining) writeOffset -= writeOffset % kCopyPiece;
    ctx_.writeOffset = int32_t(writeOffset);
    ctx_.ringSize = int32_t(kRingBytes);
    ctx_.seekToI = ctx_.skipB = 0;
    const int32_t r = vd_.open(&ctx_, &seq_);
    ctx_.decodedTotal = 0;
    for (int i = 0; i < 3; ++i) ctx_.decodedByType[i] = ctx_.parsedByType[i] = 0;
    if (r != VIDEO_OK) {
      // The offset is taken over even when opening failed, so bytes the decoder has passed are not
      // offered to it again.
      read_ = size_t(ctx_.readOffset) % kRingBytes;
      // These two answers only mean that the sequence header has not arrived yet; needMoreData_
      // keeps DecodeStep from reporting a stream error.
      needMoreData_ = r == VIDEO_NEED_MORE_DATA || r == VIDEO_END_BEFORE_SEQUENCE;
      return 2;
    }
    if (wantedOneField_ != currentOneField_) {
      currentOneField_ = wantedOneField_;
      DeliverBlackFrames();
      ReformatOverlayOutput();
    }
    // The new size is stored before the black frames go out, and the display is prepared again
    // below, once the period and threshold are known too.
    if (seq_.horizontalSize != width_ || seq_.verticalSize != height_ || formatChanged_) {
      width_ = seq_.horizontalSize;
      height_ = seq_.verticalSize;
      formatChanged_ = false;
      DeliverBlackFrames();
      ReformatOverlayOutput();
    }
    width_ = seq_.horizontalSize;
    height_ = seq_.verticalSize;
    SetPeriod(PeriodOfCode(uint32_t(seq_.frameRateCode)));
    threshold_ = (seq_.vbvBufferSizeValue & 0x3FF) * 2048;
    vd_.getSequenceHeaderInfo(&progressiveSequence_);
    PrepareDisplay();
    open_ = true;
    pictureStarted_ = false;
    firstAfterOpen_ = true;
  }
  // A successful open does not move read_, so decoding begins at the same offset the open was
  // given.
  ctx_.readOffset = int32_t(read_.load());
  writeOffset = write_.load();
  // An offset of 5000 is handed over as 4096; the other 904 bytes wait until their block is full
  // or the data ends.
  if (!draining) writeOffset -= writeOffset % kCopyPiece;
  ctx_.writeOffset = int32_t(writeOffset);

  const int result = DecodeNextPicture();
  vd_.getPictureInfo(&picType_, &picProgressive_, &picTopFirst_, &picMcState_);
  read_ = size_t(ctx_.readOffset) % kRingBytes;
  return result;
}

// Adds the counters of the last decoder call to the totals. The pictures dropped are those parsed
// but not decoded: all types while seeking, only B when B-pictures are skipped. With both flags
// set, seeking decides.
void Engine::SnapshotCounters(bool seeking, bool skippingB) {
  pictures_ += ctx_.parsedTotal;
  if (seeking) {
    for (int i = 0; i < 3; ++i) droppedByType_[i] += std::max(0, ctx_.parsedByType[i] - ctx_.decodedByType[i]);
  } else if (skippingB) {
    droppedByType_[2] += std::max(0, ctx_.parsedByType[2] - ctx_.decodedByType[2]);
  }
  pendingParsed_ = ctx_.parsedTotal;
  // Kept so that the following steps can account for the parsed pictures one at a time.
  for (int i = 0; i < 3; ++i) pendingByType_[i] = ctx_.parsedByType[i];
}

void Engine::AccountPictureType() {
  sinceI_ += 1;
  for (int i = 0; i < 3; ++i) {
    if (pendingByType_[i] > 0) {
      --pendingByType_[i];
      lastType_ = i + 1;
      break;
    }
  }
  // A new reference picture ends the forced skipping: B-pictures after it no longer depend on the
  // damaged start.
  if (lastType_ == 1 || lastType_ == 2) forcedSkipB_ = false;
  if (lastType_ == 1) {
    // Pictures counted since the last I-picture, less those parsed but not yet booked, and never
    // below 1.
    gopLength_ = std::max(1, sinceI_ - pendingByType_[1] - pendingByType_[2]);
    sinceI_ = 0;
  }
  if (pendingParsed_ > 0) --pendingParsed_;
}

// Derives the frame period from the last six pictures. A repeated field makes a picture last one
// and a half periods, 500500 instead of 333667; film that alternates the two averages 417083.
void Engine::UpdateDurations(int pictureType, int rff) {
  for (int i = kHistory - 1; i > 0; --i) durations_[i] = durations_[i - 1];
  REFERENCE_TIME d = PeriodOfCode(uint32_t(seq_.frameRateCode));
  if (!ffMode_) d = d * rateInUse_ / kNormalRate;
  if (pictureType == 1 || pictureType == 2) {
    // A reference picture is shown only when the next one is decoded, so its repeat flag is
    // applied one reference later. A B-picture is shown at once and uses its own flag.
    if (prevAnchorRff_) d = d * 3 / 2;
    prevAnchorRff_ = rff;
  } else if (pictureType == 3 && rff) {
    d = d * 3 / 2;
  }
  durations_[0] = d;
  REFERENCE_TIME sum = 0;
  int count = 0;
  for (int i = 0; i < kHistory; ++i)
    if (durations_[i] != 0) sum += durations_[i], ++count;
  // Empty history places and unknown frame rates are zero and left out; with nothing to average
  // the period stays as it was.
  if (count > 0 && sum / count != 0) SetPeriod(sum / count);
}

// Looks ahead for a sequence end code. If one follows, flush mode begins and the last reference
// picture, which no later picture would push out, is fetched from the decoder.
int Engine::CheckSequenceEnd() {
  if (!open_) return 2;
  const int32_t r = vd_.searchStartCode(&ctx_);
  if (r != VIDEO_SEQUENCE_END_NEXT) {
    flushMode_ = false;
    return 0;
  }
  flushMode_ = true;
  ctx_.seekToI = ctx_.skipB = 0;
  // A picture this step is to show goes first; the last one follows at
  // the next step (even with nothing more buffered).
  if (!nothingDecoded_) {
    endPending_ = true;
    flushRequest_ = true;
    return 0;
  }
  const int32_t last = vd_.decodeField(&ctx_, &request_);
  if (last == VIDEO_OK) return 0;
  if (last == VIDEO_NEED_MORE_DATA) {
    needMoreData_ = true;
    return 2;
  }
  if (last == VIDEO_SEQUENCE_END) {
    // The end is delivered once; a repeated end answer finds endShown_ set and shows nothing.
    if (!endShown_) nothingDecoded_ = false;
    endShown_ = true;
    seekCompleted_ = true;
    return 0;
  }
  outputFailed_ = true;
  return 2;
}

// Does one call's worth of decoding. The first picture after an open takes the path at the top;
// afterwards a step either books a picture already parsed or asks the decoder for the next one.
int Engine::DecodeNextPicture() {
  if (!pictureStarted_) {
    ctx_.seekToI = ctx_.skipB = 0;
    const int32_t saved = ctx_.parsedTotal;
    const int32_t readBefore = ctx_.readOffset;
    int32_t r = vd_.decodeStartField(&ctx_, &request_);
    // Adds the pictures counted before the call, so that SnapshotCounters below sees them as well.
    ctx_.parsedTotal += saved;
    if (r != VIDEO_OK && ctx_.decodedTotal == 0) {
      if (r == VIDEO_NEED_MORE_DATA) {
        needMoreData_ = true;
        return 2;
      }
      // If the decoder neither moved on nor can find a start code, the data given is passed over;
      // the next step would otherwise fail on the same bytes.
      if (r == VIDEO_REFERENCE_SYNTAX && ctx_.readOffset == readBefore && vd_.searchStartCode(&ctx_) != VIDEO_OK)
        ctx_.readOffset = ctx_.writeOffset;
      if (r == VIDEO_SEQUENCE_END) needMoreData_ = true;
      return 2;
    }
    // The picture failed although something was decoded, so B-pictures that might refer to it are
    // skipped until the next reference picture.
    if (r != VIDEO_OK) forcedSkipB_ = true;
    // The clock stays where it is: the sync point's time is the
    // presentation time of this first picture (a splitter stamps a sample
    // with the PTS of the first picture that starts in it), and this
    // picture is the first one shown.
    SnapshotCounters(false, false);
    pictureStarted_ = true;
    endShown_ = false;
    anchorDecoded_ = true;
    prevAnchorRff_ = request_.repeatFirstField;
    const int c = CheckSequenceEnd();
    if (c != 0) return c;
    nothingDecoded_ = true;
    AccountPictureType();
    return 0;
  }

  ApplyDecodeMode();
  endPending_ = false;
  // One call may parse several pictures, as when it skips some. Each takes a step of its own here,
  // without a decoder call and without output.
  if (pendingParsed_ > 0) {
    AccountPictureType();
    nothingDecoded_ = true;
    return 0;
  }
  if (outputFailed_) {
    if (Buffered() == 0) {
      needMoreData_ = true;
      return 2;
    }
    // After a failure decoding resumes at the next I-picture, which needs no earlier picture.
    ctx_.seekToI = ctx_.skipB = 1;
    outputFailed_ = false;
  }
  if ((!ffMode_ || rebaseRate_ >= kNormalRate) && seekCompleted_) {
    ctx_.seekToI = ctx_.skipB = 0;
    decodeMode_ = kModeDecodeAll;
    seekCompleted_ = false;
  }
  // Has the next output sample marked as following a gap. The two conditions below come later on
  // purpose of order: skipping for a low rate or a damaged start does not set this mark.
  if (ctx_.skipB || ctx_.seekToI) prevSkipped_ = true;
  if (currentRate_ < kNormalRate) ctx_.skipB = 1;
  if (forcedSkipB_) ctx_.skipB = 1;
  const int32_t mode = request_.outputMode;
  if (mode == 2 && !anchorDecoded_) request_.outputMode = 0;
  // Remembered before the call, because the counters it returns are judged by the flags it was
  // given.
  const bool seeking = ctx_.seekToI != 0, skippingB = ctx_.skipB != 0;
  // Cleared so that a call that shows nothing cannot leave the planes of an earlier picture to be
  // delivered again.
  ctx_.showLuma = ctx_.showChroma = nullptr;
  const int32_t r = vd_.decodeField(&ctx_, &request_);
  request_.outputMode = mode;
  const int bDroppedBefore = droppedByType_[2];
  SnapshotCounters(seeking, skippingB);
  // A B-picture passed over keeps its place in time: it is shown between
  // the reference shown last and the one shown next, so the clock moves on
  // by its period as if it had been shown, and the pictures after it keep
  // their presentation times.
  if (!seeking && skippingB) rtOffset_ += frame_ * (droppedByType_[2] - bDroppedBefore);

  switch (r) {
    case VIDEO_OK:
      if (seeking) seekCompleted_ = true;
      break;
    case VIDEO_NEED_MORE_DATA:
      needMoreData_ = true;
      // During a drain no more data will come, so running out is the end of the old stream, and
      // the last picture may still be shown once.
      if (discontinuity_) {
        noData_ = true;
        nothingDecoded_ = endShown_;
        endShown_ = true;
        return 0;
      }
      // An unfinished seek is taken up again by the next step through outputFailed_.
      if (seeking) outputFailed_ = true;
      return 2;
    case VIDEO_B_SYNTAX:
      if (seeking) outputFailed_ = true;
      return 2;
    case VIDEO_SEQUENCE_END:
      if (!flushMode_) {
        flushMode_ = true;
        seekCompleted_ = seeking;
      }
      // The last reference picture, once.
      nothingDecoded_ = endShown_ || !ctx_.showLuma;
      endShown_ = true;
      return 0;
    default:
      outputFailed_ = true;
      return 2;
  }

  const int pictureType = ctx_.decodedByType[0] ? 1 : ctx_.decodedByType[1] ? 2 : ctx_.decodedByType[2] ? 3 : 0;
  if (ctx_.decodedTotal > 0) {
    UpdateDurations(pictureType, request_.repeatFirstField);
    if (pictureType == 1 || pictureType == 2) anchorDecoded_ = true;
    endShown_ = false;
  }
  nothingDecoded_ = ctx_.decodedTotal == 0;
  // Once flushing with the data known to be at its end, there is nothing to look ahead for.
  if (!(flushMode_ && sequenceEnd_)) {
    const int c = CheckSequenceEnd();
    if (c != 0) return c;
  }
  AccountPictureType();
  return 0;
}

// ---------------------------------------------------------------------------
// Delivery.

void Engine::WaitForStreamTime(REFERENCE_TIME target) {
  // Leaves when the target is reached, a stop or reset comes, or the host has no stream time to
  // give. Polling each millisecond keeps the reaction to a cancel short, which matters because the
  // worker holds its locks meanwhile.
  const unsigned generation = waitCancel_.load();
  for (;;) {
    if (stopRequest_.load() || waitCancel_.load() != generation) return;
    REFERENCE_TIME now = 0;
    if (FAILED(host_->StreamTime(&now)) || now >= target) return;
    Sleep(1);
  }
}

IMediaSample* Engine::GetOutputBuffer(REFERENCE_TIME start, REFERENCE_TIME stop) {
  if (start < 0) start = 0;
  if (ffMode_ && rebaseRate_ != kNormalRate) {
    const LONG rate = rebaseRate_ < 0 ? -rebaseRate_ : rebaseRate_;
    // Scales the distance from the origin by the speed, sign left out: at half the normal rate,
    // with the origin at 1 s, a start of 3 s becomes 2 s.
    start = rebaseOrigin_ + (start - rebaseOrigin_) * rate / kNormalRate;
    stop = start + frame_ * rate / kNormalRate;
  }
  IMediaSample* sample = nullptr;
  lastBufferResult_ =
      host_->GetDeliveryBuffer(&sample, &start, &stop, prevSkipped_ ? AM_GBF_PREVFRAMESKIPPED : 0);
  if (FAILED(lastBufferResult_) || !sample) {
    // A success code without a sample is turned into a failure, so lastBufferResult_ agrees with
    // the null answer.
    if (SUCCEEDED(lastBufferResult_)) lastBufferResult_ = E_FAIL;
    return nullptr;
  }
  AM_MEDIA_TYPE* type = nullptr;
  // A type on the buffer means the renderer changes the format from this sample on. The host and
  // the display library must know before DrawPicture writes into it.
  if (sample->GetMediaType(&type) == S_OK && type) {
    host_->OutputTypeAttached(*type);
    DeleteMediaType(type);
    PrepareDisplay();
  }
  return sample;
}

// Chooses between field and frame drawing by the VFilter rule and then calls the packed or the RGB
// drawing entry. Missing planes or a missing destination draw nothing.
void Engine::DrawPicture(DvPlanes* planes, int width, int height, BYTE* destination) {
  if (!planes->luma || !planes->chroma || !destination) return;
  bool field = false;
  const bool letterbox = LetterboxCondition() && letterInOm_ == 0;
  if (vFilter_ == 0 || letterbox) {
    field = false;
  } else if (vFilter_ == 1 || vFilter_ == 17) {
    field = true;
  } else if (vFilter_ == 2 || vFilter_ == 18) {
    // With a count of 6, a picture with a repeated field and the five after it are drawn as
    // frames; from the sixth on, fields come back unless the sequence is progressive.
    if (request_.repeatFirstField) filterCountdown_ = filterCnt_;
    else if (filterCountdown_ > 0) --filterCountdown_;
    field = !(filterCountdown_ > 0 || progressiveSequence_);
  } else if (vFilter_ == 3 || vFilter_ == 19) {
    if (picType_ == 1 || picType_ == 2) {
      // Reference pictures are shown one reference late, so the flag of the one before is the one
      // that fits; the current flag is kept for next time. B-pictures use their own.
      field = !prevAnchorProgressive_;
      prevAnchorProgressive_ = picProgressive_;
    } else {
      field = !picProgressive_;
    }
  }
  const bool gap = flushMode_ && rtExpected_ != kUnsetTime && rtPrevExpected_ != kUnsetTime &&
                   rtExpected_ - rtPrevExpected_ > kHalfSecond;
  // At the normal rate, the first picture after an open, or one after a jump of more than half a
  // second while flushing, is drawn as a frame whatever the rule said.
  if ((firstAfterOpen_ || gap) && currentRate_ == kNormalRate) field = false;
  firstAfterOpen_ = false;
  if (height < 480) field = false;
  const uint32_t flags = field ? uint32_t(DISP_FLAG_FIELD) : 0u;
  if (out_.code == kOutputYuy2 || out_.code == kOutputUyvy) {
    disp_.draw(planes, uint32_t(width), uint32_t(height), destination, DISP_MODE_PACKED, flags);
  } else {
    disp_.drawRgb(planes, destination, width, height, uint32_t(out_.width), uint32_t(out_.height), out_.pitch,
                  out_.flip ? 1 : 0, out_.code);
  }
}

// Gets a buffer, draws into it, sets times and flags where the mode calls for them, and hands it
// to the host. Answers 8 without a buffer and 0 otherwise; the host's answer to the delivery is
// not looked at.
int Engine::DeliverPicture() {
  CAutoLock l(&deliver_);
  const REFERENCE_TIME S = rtBase_ + rtOffset_, E = S + frame_;
  const bool paced = currentRate_ == kNormalRate && !flushMode_;
  if (newSync_ == 2 && paced) WaitForStreamTime(E);
  IMediaSample* sample = GetOutputBuffer(S, E);
  if (!sample) return 8;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const long size = sample->GetSize();
  // The size comes from the output type, or from pitch times height if the type gives none, and
  // never exceeds the buffer.
  const long needed = std::min(out_.sampleBytes > 0 ? out_.sampleBytes : long(out_.pitch) * out_.height, size);
  if (data && needed > 0) {
    if (PictureFits(needed)) {
      DvPlanes planes{ctx_.showLuma, ctx_.showChroma};
      // Chroma takes half as many bytes as luma, with lines padded to 16 pixels: 720x480 needs
      // 172800. The shared grey plane is used only if it is large enough.
      const size_t chromaBytes = size_t((width_ + 15) & ~15) * size_t(height_) / 2;
      if (monoUv_ && g_greyPlane && chromaBytes <= kGreyPlaneBytes) planes.chroma = g_greyPlane;
      DrawPicture(&planes, width_, height_, data);
    } else {
      // A picture larger than the output type (a stream whose size is not
      // the one negotiated) would be drawn past the buffer: black instead.
      FillBlack(data, needed);
    }
  }
  sample->SetActualDataLength(std::max(needed, 0L));
  if (discontinuityPending_ && (!ffMode_ || currentRate_ > 9999)) sample->SetDiscontinuity(TRUE);
  if (newSync_ == 1 && paced) WaitForStreamTime(E);
  // In FF mode the sample carries the same scaled times that GetOutputBuffer asked with; the two
  // calculations must stay alike.
  if (ffMode_) {
    REFERENCE_TIME s = S, e = E;
    if (rebaseRate_ != kNormalRate) {
      const LONG rate = rebaseRate_ < 0 ? -rebaseRate_ : rebaseRate_;
      s = rebaseOrigin_ + (S - rebaseOrigin_) * rate / kNormalRate;
      e = s + frame_ * rate / kNormalRate;
    }
    sample->SetSyncPoint(TRUE);
    sample->SetTime(&s, &e);
    if (discontinuityPending_ || prevSkipped_) sample->SetDiscontinuity(TRUE);
    discontinuityPending_ = prevSkipped_ = false;
  } else if ((discontinuity_ && rateInUse_ > 9999) || currentRate_ > 9999) {
    REFERENCE_TIME s = S, e = E;
    sample->SetSyncPoint(TRUE);
    sample->SetTime(&s, &e);
    if (prevSkipped_) sample->SetDiscontinuity(TRUE);
    prevSkipped_ = discontinuityPending_ = false;
  }
  delivering_ = true;
  host_->Deliver(sample);
  delivering_ = false;
  if (jitter_ && jitterCount_ < jitterSize_) jitter_[jitterCount_++] = timeGetTime();
  // Gives up the engine's reference after the delivery; whoever still needs the sample has to hold
  // one of its own.
  sample->Release();
  return 0;
}

// Checks that the decoded size fits the negotiated pitch and the usable bytes. The table is
// indexed by drawing code, so a code outside it is refused before the lookup.
bool Engine::PictureFits(long bytes) const {
  if (width_ <= 0 || height_ <= 0 || out_.pitch <= 0) return false;
  static const int kBytesPerPixel[] = {2, 2, 4, 3, 2, 2, 1};
  if (out_.code < 0 || out_.code > kOutputRgb8) return false;
  // The packed conversions write whole 16-pixel groups.
  const long row = out_.code <= kOutputUyvy ? long((width_ + 15) & ~15) * 2 : long(width_) * kBytesPerPixel[out_.code];
  // A YUY2 picture 702 pixels wide is written as 704, so its pitch must be at least 1408 bytes.
  return out_.pitch >= row && long(out_.pitch) * height_ <= bytes;
}

void Engine::FillBlack(BYTE* data, long length) {
  if (!data || length <= 0) return;
  switch (out_.code) {
    case kOutputYuy2:
      // Black is not zero here: luma is 0x10 and neutral chroma 0x80. YUY2 begins with luma and
      // UYVY with chroma, hence the swapped order.
      for (long i = 0; i + 1 < length; i += 2) data[i] = 0x10, data[i + 1] = 0x80;
      break;
    case kOutputUyvy:
      for (long i = 0; i + 1 < length; i += 2) data[i] = 0x80, data[i + 1] = 0x10;
      break;
    // RGB8 bytes are palette indices, so the darkest entry found by SetOutputPalette is used.
    case kOutputRgb8: std::memset(data, paletteBlack_, size_t(length)); break;
    default: std::memset(data, 0, size_t(length)); break;
  }
}

void Engine::DeliverBlackFrames() {
  if (blackFrames_ == 1 || blackFrames_ == -1) return;
  // Sends one frame more than the setting: 0 gives one frame and 2 gives three, while 1 and -1
  // were turned away above. The first buffer that cannot be had ends the series.
  for (int i = 0; i < blackFrames_ + 1; ++i) {
    IMediaSample* sample = nullptr;
    if (FAILED(host_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long size = sample->GetSize();
    const long length = out_.sampleBytes > 0 ? std::min(out_.sampleBytes, size) : size;
    if (!host_->OverlayMixer()) FillBlack(data, length);
    sample->SetActualDataLength(length);
    host_->Deliver(sample);
    sample->Release();
  }
}

// Hands the reported lateness and the present state to JudgeLateness and stores its verdict. The
// new mode takes effect when DecodeNextPicture next applies it.
void Engine::QualityNotify(REFERENCE_TIME late) {
  QualityInputs in;
  in.late = late;
  in.framePeriod = frame_;
  in.ffMode = ffMode_;
  in.rebaseRate = rebaseRate_;
  in.picturesDecoded = pictures_;
  in.newSync = newSync_ != 0;
  in.gopLength = gopLength_;
  in.lastPictureType = lastType_;
  in.decodeMode = decodeMode_;
  in.veryLateCount = veryLate_;
  const QualityOutcome out = JudgeLateness(in);
  rawLate_ = late;
  lastLate_ = out.lastLate;
  decodeMode_ = out.decodeMode;
  veryLate_ = out.veryLateCount;
}

// ---------------------------------------------------------------------------
// Resets, settings and statistics.

void Engine::WriteStatistics() {
  const int dropped = droppedByType_[0] + droppedByType_[1] + droppedByType_[2];
  const int shown = pictures_ - dropped;
  // With fewer than six pictures shown the figures would say little. This also keeps the divisions
  // below away from a zero count.
  if (shown < 6) return;
  char counts[160];
  std::snprintf(counts, sizeof counts, "DropI=%d_/_DropP=%d_/_DropB=%d_/_Total=%d", droppedByType_[0],
                droppedByType_[1], droppedByType_[2], pictures_);
  std::string text;
  if (frame_ > 0) {
    // Frames per 1000 seconds: a period of 333667 gives 29969. With 300 pictures and 30 dropped,
    // the rate shown is 270 / 300 of that, about 26.97 a second.
    const long long fps1000 = 10000000000LL / frame_;
    const double rate = MulDiv(shown, int(fps1000), pictures_) * 0.001;
    const double seconds = double(pictures_) / double(fps1000) * 1000.0;
    // Each counted copy is taken as a full 2048 bytes, or 16384 bits, so the figure is an
    // estimate.
    const double megabits = ringCopies_ * 16384.0 / seconds * 1e-6;
    text = "FrameRate = " + Gcvt(rate, 4) + "[f/s](" + Gcvt(megabits, 4) + "MBps)";
  }
  text += counts;
  char key[32];
  std::snprintf(key, sizeof key, "No%d", int(InterlockedExchangeAdd(&g_statisticsLines, 1)));
  const std::string file = folder_ + "orvmpeg.ini";
  WritePrivateProfileStringA("DShow", key, text.c_str(), file.c_str());
  ringCopies_ = 0;
}

void Engine::WriteJitter() {
  if (jitterSize_ <= 0 || jitterCount_ < 6) return;
  const std::string log = folder_ + "amovie.log";
  if (FILE* f = std::fopen(log.c_str(), "a+")) {
    for (int i = 0; i < jitterCount_; ++i) std::fprintf(f, "%d\n", int(jitter_[i]));
    std::fclose(f);
  }
  const int intervals = jitterCount_ - 1;
  double sum = 0;
  int top[3] = {0, 0, 0};
  for (int i = 1; i < jitterCount_; ++i) {
    // Subtracting as unsigned numbers first gives the right interval even when the tick counter
    // wraps between two pictures.
    const int d = int(jitter_[i] - jitter_[i - 1]);
    sum += d;
    // Keeps the three longest intervals in falling order, moving the smaller ones down.
    if (d > top[0]) top[2] = top[1], top[1] = top[0], top[0] = d;
    else if (d > top[1]) top[2] = top[1], top[1] = d;
    else if (d > top[2]) top[2] = d;
  }
  const double mean = sum / intervals;
  double squares = 0;
  for (int i = 1; i < jitterCount_; ++i) {
    const double d = double(int(jitter_[i] - jitter_[i - 1])) - mean;
    squares += d * d;
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, " Max=%d,%d,%d", top[0], top[1], top[2]);
  // The value written is the mean squared deviation, not its root: intervals alternating between
  // 30 and 40 ms give 25.
  const std::string text = "Jitter=" + Gcvt(squares / intervals, 8) + tail;
  char key[32];
  std::snprintf(key, sizeof key, "No%d", int(InterlockedExchangeAdd(&g_statisticsLines, 1)));
  const std::string file = folder_ + "orvmpeg.ini";
  WritePrivateProfileStringA("DShow", key, text.c_str(), file.c_str());
}

// The argument is not used, so all callers get the same full reset. The counter is raised before
// locking because the worker holds these locks while it waits.
void Engine::EngineReset(int) {
  ++waitCancel_;  // a stream-time wait of the worker ends first
  CAutoLock d(host_->DecodeLock());
  CAutoLock e(&engine_);
  CAutoLock p(&picture_);
  ResetLocked();
}

// Requires the decode lock, engine_ and picture_ to be held. It returns the ring, clock, counters
// and decoder to the state before the first sample, while the picture parameters and output format
// stay.
void Engine::ResetLocked() {
  rtPrevExpected_ = rtLastEnd_ = kUnsetTime;
  read_ = 0;
  write_ = 0;
  std::memset(ring_.get(), 0, kRingBytes + kRingSlack);
  ctx_.readOffset = ctx_.writeOffset = 0;
  // The reports read the counters and tick values that are cleared next, so they have to come
  // first.
  if (msgBox_ != 0) WriteStatistics();
  WriteJitter();
  pictures_ = 0;
  for (int& d : droppedByType_) d = 0;
  jitterCount_ = 0;
  veryLate_ = 0;
  discontinuityPending_ = true;
  // Above the normal rate, with that rate already in use, the clock runs on across the reset; in
  // the other cases it waits for the next time stamp.
  if (currentRate_ <= kNormalRate || currentRate_ != rateInUse_) {
    rtBase_ = kUnsetTime;
    rtOffset_ = 0;
  }
  rtExpected_ = rtPrevExpected_ = rtLastEnd_ = rtBase_;
  lastTick_ = timeGetTime();
  // Closing here makes the next step open the decoder again and read the sequence header of the
  // new data.
  if (open_) vd_.close();
  open_ = false;
  pictureStarted_ = false;
  gopLength_ = 15;
  sinceI_ = 0;
  lastType_ = 0;
  ClearStamps();
  for (REFERENCE_TIME& d : durations_) d = 0;
  prevAnchorRff_ = 0;
  decodeMode_ = kModeDecodeAll;
  flushMode_ = false;
  sequenceEnd_ = false;
  shortPes_ = false;
  flushRequest_ = false;
  seekCompleted_ = forcedSkipB_ = outputFailed_ = prevSkipped_ = false;
  pendingParsed_ = 0;
  for (int& n : pendingByType_) n = 0;
  endShown_ = false;
  endPending_ = false;
  anchorDecoded_ = false;
  needMoreData_ = false;
  ctx_.seekToI = ctx_.skipB = 0;
  // Read again at every reset, so a changed worker priority takes effect without a new engine.
  threadP_ = RegReadDword("ThreadP", 0);
  // The input type's sequence header comes first, so that the decoder can
  // open on a stream that starts without one.
  if (!sequenceHeader_.empty() && sequenceHeader_.size() < kRingBytes / 2)
    PutIntoRing(reinterpret_cast<const BYTE*>(sequenceHeader_.data()), sequenceHeader_.size());
}

void Engine::ReloadSettings() {
  ReadFieldSettings();
  oddField_ = RegReadDword("OddField", 0);
  newSync_ = int(RegReadDword("NewSync", 0));
  if (ffMode_) newSync_ = 0;
  vsyncChk_ = RegReadDword("VSyncChk", 0) != 0;
  msgBox_ = RegReadDword("MsgBox", 0);
  lastLate_ = 0;
  rawLate_ = 0;
  decodeMode_ = kModeDecodeAll;
  // The reset comes last, so the stream starts over with the settings just read.
  EngineReset(1);
}

// Discards what is buffered and parks the worker. ReceiveSample's copying wakes it again through
// ResumeThread.
void Engine::StopWorker() {
  {
    CAutoLock f(host_->FilterLock());
    EngineReset(1);
  }
  ClearStamps();
  CAutoLock e(&engine_);
  // Resuming first takes back a suspension that may already be in force; the pair then leaves a
  // parked worker at the same suspend count instead of adding to it.
  ResumeThread(thread_);
  SuspendThread(thread_);
}

}  // namespace

HRESULT CMpgVideoDecEngine::Create(VideoEngineHost* host, const char* moduleFolder,
                                   std::unique_ptr<CMpgVideoDecEngine>* engine) {
  if (!engine) return E_POINTER;
  // The caller's pointer is emptied first, so every later failure leaves it null instead of an old
  // engine.
  engine->reset();
  if (!host) return E_POINTER;
  std::unique_ptr<Engine> e(new (std::nothrow) Engine(host));
  if (!e) return E_OUTOFMEMORY;
  const HRESULT hr = e->Init(moduleFolder);
  // The half-built engine is destroyed on return; its destructor copes with a missing thread, ring
  // or library.
  if (FAILED(hr)) return hr;
  *engine = std::move(e);
  return S_OK;
}

}  // namespace orv::videofilter
