/*
 * Feeds ffmpeg-made streams to the video engine and records what comes out. VideoRig wraps stream
 * bytes in media samples and hands them to the engine, which borrows output buffers from TestHost
 * and gives them back through Deliver, where their content is copied. Deliveries can come from the
 * engine's worker as well as the test's thread, so TestHost's mutex guards the recorded samples,
 * events and buffer flags. ConnectOutput has to run before the engine asks for a buffer. The clip
 * functions supply each stream with ffmpeg's own decode, and PeerConvert and Compare turn that
 * into a measure of the engine's pictures.
 */
#include "filters/decoder/tests/video_engine_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "dshow/formats.h"
#include "slowdown.h"

namespace videotest {

using namespace orv::videofilter;

// ---------------------------------------------------------------------------
// TestHost

TestHost::TestHost() = default;

TestHost::~TestHost() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_->Release();
  }
}

// The code indexes kBits and must lie in 0 to 6. Calling this again replaces the allocator, so
// later buffers have the new size.
VideoOutputFormat TestHost::ConnectOutput(int code, int width, int height, bool flip) {
  static const int kBits[] = {16, 16, 32, 24, 16, 16, 8};
  VideoOutputFormat f;
  f.code = code;
  f.width = width;
  f.height = height;
  f.flip = flip;
  // Bits are rounded up to whole bytes, then to a multiple of 4 as DIB rows need: 353 pixels at 24
  // bits are 8472 bits, 1059 bytes, and a pitch of 1060.
  f.pitch = ((kBits[code] * width + 7) / 8 + 3) & ~3;
  f.sampleBytes = long(f.pitch) * height;
  if (allocator_) {
    allocator_->Decommit();
    allocator_->Release();
    allocator_ = nullptr;
  }
  EXPECT_EQ(CreateMemoryAllocator(&allocator_), S_OK);
  // With two buffers, GetBuffer waits while both are lent out, until one is released.
  ALLOCATOR_PROPERTIES want{2, f.sampleBytes, 1, 0}, got{};
  EXPECT_EQ(allocator_->SetProperties(&want, &got), S_OK);
  EXPECT_EQ(allocator_->Commit(), S_OK);
  return f;
}

HRESULT TestHost::StreamTime(REFERENCE_TIME* now) {
  if (!streamTime) return E_FAIL;
  return streamTime(now);
}

void TestHost::NotifyEvent(long code, LONG_PTR, LONG_PTR) {
  std::lock_guard<std::mutex> l(mutex_);
  events_.push_back(code);
}

HRESULT TestHost::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                    DWORD flags) {
  {
    // Flags are recorded even when the request then fails. The lock ends before GetBuffer, which
    // can block; holding it there would stall Deliver and the counting methods.
    std::lock_guard<std::mutex> l(mutex_);
    bufferFlags.push_back(flags);
  }
  if (failBuffers || !allocator_) return E_FAIL;
  return allocator_->GetBuffer(sample, start, stop, 0);
}

HRESULT TestHost::Deliver(IMediaSample* sample) {
  Delivered d;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The bytes are copied because the buffer returns to the allocator and is filled again for a
  // later picture.
  d.bytes.assign(data, data + sample->GetActualDataLength());
  // A sample with a start but no stop time answers with a success code other than S_OK, and counts
  // as having no times.
  d.hasTimes = SUCCEEDED(sample->GetTime(&d.start, &d.stop)) && sample->GetTime(&d.start, &d.stop) == S_OK;
  d.syncPoint = sample->IsSyncPoint() == S_OK;
  d.discontinuity = sample->IsDiscontinuity() == S_OK;
  size_t count;
  {
    std::lock_guard<std::mutex> l(mutex_);
    delivered_.push_back(std::move(d));
    count = delivered_.size();
  }
  changed_.notify_all();
  // Called without the mutex, which is not recursive, so the callback may call Count or Samples,
  // or block for long. The count was taken under the lock and belongs to this delivery.
  if (onDeliver) onDeliver(count);
  return S_OK;
}

bool TestHost::WaitForDeliveries(size_t count) {
  std::unique_lock<std::mutex> l(mutex_);
  // Returns at once when enough samples are already there, and false when the time runs out.
  return changed_.wait_for(l, std::chrono::seconds(60 * test::kSlowdown), [&] { return delivered_.size() >= count; });
}

std::vector<Delivered> TestHost::Samples() {
  std::lock_guard<std::mutex> l(mutex_);
  return delivered_;
}

size_t TestHost::Count() {
  std::lock_guard<std::mutex> l(mutex_);
  return delivered_.size();
}

int TestHost::Events(long code) {
  std::lock_guard<std::mutex> l(mutex_);
  int n = 0;
  for (long e : events_) n += e == code;
  return n;
}

// ---------------------------------------------------------------------------
// Folders, types, rigs

VideoModuleFolder::VideoModuleFolder() {
  const test::fs::path bin = audiotest::ProgramFolder();
  test::CopyPlatformLibraries(bin, dir_.path());
  test::fs::copy_file(bin / "OrvKxVideo.dll", dir_ / "OrvKxVideo.dll");
  test::fs::copy_file(bin / "OrvKxDisp.dll", dir_ / "OrvKxDisp.dll");
}

std::vector<std::string> VideoModuleFolder::Files() const {
  std::vector<std::string> names;
  for (const auto& e : test::fs::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    // The platform libraries copied in by the constructor are left out, so tests can compare the
    // list with just the decoder and display files.
    if (name.rfind("liborv", 0) != 0) names.push_back(name);
  }
  // Directory iteration has no fixed order, and callers compare with sorted lists.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The stream's first sequence header with its extension (when there is
// one), up to the next start code of another kind.
std::vector<uint8_t> FirstSequenceHeader(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB3) {
      size_t end = i + 4;
      for (; end + 4 <= s.size(); ++end) {
        // An extension (B5) is kept and any other start code ends the header: in B3, B5, B8 the
        // copy stops before B8.
        if (s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1 && s[end + 3] != 0xB5) break;
      }
      return {s.begin() + long(i), s.begin() + long(end)};
    }
  }
  return {};
}

}  // namespace

InputType VideoInputType(bool mpeg2, const std::vector<uint8_t>& stream, bool pes) {
  InputType t;
  const std::vector<uint8_t> header = FirstSequenceHeader(stream);
  t.type.majortype = pes ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Video;
  t.type.subtype = mpeg2 ? MEDIASUBTYPE_MPEG2_VIDEO : MEDIASUBTYPE_MPEG1Payload;
  t.type.bFixedSizeSamples = TRUE;
  if (mpeg2) {
    // The header bytes start at the structure's last member, so the block is sized from that
    // offset. Other fields stay zero, which leaves the sequence header as the source of the
    // picture size.
    t.format.assign(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size(), 0);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(t.format.data());
    info->cbSequenceHeader = DWORD(header.size());
    std::memcpy(t.format.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header.data(), header.size());
    t.type.formattype = FORMAT_MPEG2Video;
  } else {
    t.format.assign(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + header.size(), 0);
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(t.format.data());
    info->cbSequenceHeader = DWORD(header.size());
    std::memcpy(t.format.data() + offsetof(MPEG1VIDEOINFO, bSequenceHeader), header.data(), header.size());
    t.type.formattype = FORMAT_MPEGVideo;
  }
  t.type.cbFormat = ULONG(t.format.size());
  // Points into t.format's heap block. Moving an InputType keeps that block, but a copy would
  // still point at the source's bytes.
  t.type.pbFormat = t.format.data();
  return t;
}

VideoRig::VideoRig(int code) : code(code) {}

// Registry values a test wants must be set before this call. A failed ASSERT leaves only this
// function, with no engine made.
void VideoRig::Start(const std::vector<uint8_t>& stream, bool mpeg2, bool pes, int width, int height) {
  ASSERT_EQ(CMpgVideoDecEngine::Create(&host, folder.Path().c_str(), &engine), S_OK);
  input = VideoInputType(mpeg2, stream, pes);
  input.type.pbFormat = input.format.data();
  engine->SetInputKind(pes ? kInputPes : kInputVideo, !mpeg2);
  engine->FormatFromInputType(&input.type);
  engine->SetOutputFormat(host.ConnectOutput(code, width, height));
  engine->SetPitchKnown(true);
  engine->InstallMcasStubs();
  engine->ReloadSettings();
}

HRESULT VideoRig::Send(const uint8_t* data, long length, bool syncPoint, REFERENCE_TIME start, bool discontinuity) {
  // An exact-size copy: a read past the sample's end leaves its block.
  std::unique_ptr<BYTE[]> copy(new BYTE[size_t(std::max<long>(length, 1))]);
  if (length > 0) std::memcpy(copy.get(), data, size_t(length));
  HRESULT ignored = S_OK;
  // Sample and bytes live only until this function returns, so the engine has to take what it
  // needs within ReceiveSample. A null `data` gives a sample with a null pointer and needs a
  // length of 0.
  CMediaSample s(L"input", nullptr, &ignored, data ? copy.get() : nullptr, length);
  s.SetActualDataLength(length);
  // `start` is used only for sync points; other samples carry no time.
  if (syncPoint) {
    REFERENCE_TIME stop = start + 1;
    s.SetTime(&start, &stop);
    s.SetSyncPoint(TRUE);
  }
  if (discontinuity) s.SetDiscontinuity(TRUE);
  return engine->ReceiveSample(&s);
}

// `chunk` must not be 0, or the loop would never advance. The last piece may be shorter: 10000
// bytes in chunks of 4096 go as 4096, 4096 and 1808.
void VideoRig::SendElementary(const std::vector<uint8_t>& stream, size_t chunk, REFERENCE_TIME firstTime) {
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const long n = long(std::min(chunk, stream.size() - at));
    EXPECT_EQ(Send(stream.data() + at, n, at == 0, firstTime), S_OK);
  }
}

void VideoRig::EndOfStream() {
  // Decoding comes before the reset so that pictures still buffered are delivered.
  engine->DecodeBuffered();
  engine->EngineReset(1);
}

// ---------------------------------------------------------------------------
// Clips

namespace {

Clip MakeClip(const test::TempDir& dir, const std::string& name, const test::Args& encode, int width, int height,
              int num, int den, int frames, const char* container) {
  Clip c;
  c.width = width;
  c.height = height;
  c.frames = frames;
  const test::fs::path src = dir / (name + ".y4m");
  c.file = dir / (name + "." + container);
  // Files are reused by name alone, so whatever changes the content must be in the name. The
  // callers add the frame count, which keeps clips of 24 and 36 frames apart.
  if (!test::fs::exists(c.file)) {
    test::MakeTestsrcY4m({.width = width, .height = height, .rateNum = num, .rateDen = den, .frames = frames}, src);
    test::Args args = {"-i", src};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(c.file);
    test::Ffmpeg(args);
  }
  c.stream = test::ReadFile(c.file);
  const test::fs::path yuv = dir / (name + ".yuv");
  if (!test::fs::exists(yuv)) test::DecodeToYuv(c.file, yuv);
  c.decoded = test::ReadFile(yuv);
  return c;
}

}  // namespace

// With GOPs of 12, the second one's I-picture is picture 12, which the discontinuity test counts
// on.
Clip Mpeg2Ntsc(const test::TempDir& dir, int frames) {
  return MakeClip(dir, "ntsc" + std::to_string(frames),
                  {"-c:v", "mpeg2video", "-b:v", "6M", "-bf", "2", "-g", "12", "-f", "mpeg2video"}, 720, 480, 30000,
                  1001, frames, "m2v");
}

Clip Mpeg1Sif(const test::TempDir& dir, int frames) {
  return MakeClip(dir, "sif" + std::to_string(frames),
                  {"-c:v", "mpeg1video", "-b:v", "1500k", "-bf", "2", "-g", "12", "-f", "mpeg1video"}, 352, 240,
                  30000, 1001, frames, "m1v");
}

Clip Mpeg2PalProgram(const test::TempDir& dir, int frames) {
  return MakeClip(dir, "pal" + std::to_string(frames),
                  {"-c:v", "mpeg2video", "-b:v", "5M", "-bf", "2", "-g", "12", "-f", "vob", "-packetsize", "2048"}, 720,
                  576, 25, 1, frames, "mpg");
}

std::vector<uint8_t> PeerConvert(const test::TempDir& dir, const std::vector<uint8_t>& yuv, int width, int height,
                                 const char* format) {
  // The names are fixed and overwritten by each call, so two calls must not share a folder at the
  // same time.
  const test::fs::path in = dir / "convert-in.yuv", out = dir / "convert-out.raw";
  test::WriteFile(in, yuv);
  // One slice: ffmpeg's threaded scaling cuts the picture into slices, and
  // a slice that starts on an odd chroma row (240 lines in 8 slices) takes
  // its chroma from the row above.
  test::Ffmpeg({"-filter_threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                std::to_string(width) + "x" + std::to_string(height), "-i", in, "-sws_flags", "neighbor", "-f",
                "rawvideo", "-pix_fmt", format, out});
  return test::ReadFile(out);
}

Difference Compare(const uint8_t* a, const uint8_t* b, size_t n, int stride, int used) {
  Difference d;
  double sum = 0, squares = 0;
  size_t count = 0;
  // An incomplete last group is ignored. Stride 4 with 3 used skips the fourth byte of BGRA;
  // stride 2 with 1 used compares only the luma of YUY2.
  for (size_t i = 0; i + size_t(stride) <= n; i += size_t(stride))
    for (int k = 0; k < used; ++k, ++count) {
      const int e = int(a[i + size_t(k)]) - int(b[i + size_t(k)]);
      d.max = std::max(d.max, std::abs(e));
      sum += std::abs(e);
      squares += double(e) * e;
    }
  d.meanAbs = count ? sum / double(count) : 0;
  // Equal inputs, and empty ones, give 99 instead of a division by zero. If every byte is off by
  // 1, the mean square is 1 and the result about 48.1 dB.
  d.psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
  return d;
}

}  // namespace videotest
