// Test support: real peers (ffmpeg, ffprobe, mpg123, mpeg2dec, mpeg2enc, mplex),
// generated inputs, raw-picture and PCM comparisons, temporary folders.
//
// Link the static library `orv_testsupport` and include "peers.h".
//
// Failures are exceptions. Every function that runs a peer or reads a file
// throws orv::test::PeerError (a std::runtime_error) with a message that
// names the command, its exit status and the tail of its error output. A
// GoogleTest test that lets it escape FAILS with that message; in
// particular a peer that is not on PATH makes the calling test fail
// ("peer 'ffmpeg' not found on PATH ..."), it never skips.
//
//   orv::test::TempDir dir;                              // removed at the end
//   auto src = dir / "src.y4m";
//   orv::test::MakeTestsrcY4m({.width = 176, .height = 144, .frames = 8}, src);
//   orv::test::Ffmpeg({"-i", src, "-c:v", "mpeg2video", dir / "a.m2v"});
//   auto info = orv::test::Probe(dir / "a.m2v");
//   EXPECT_EQ(info.Video().codecName, "mpeg2video");
//   EXPECT_EQ(orv::test::PictureTypes(dir / "a.m2v")[0], 'I');
//   orv::test::DecodeToYuv(dir / "a.m2v", dir / "a.yuv");  // throws on any decode error
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::test {

namespace fs = std::filesystem;

// Everything that goes wrong with a peer, a generated file or a comparison.
class PeerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Temporary folders

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away. With ORV_KEEP_TEMP set in the environment the folder
// is kept and its path is written to stderr, to look at what a test made.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "orvtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------
// Running programs

// Full path of a program found on PATH (or `name` itself when it holds a
// '/' and is executable); empty when there is none.
fs::path FindProgram(std::string_view name);

// Full path of a peer such as "ffmpeg", "ffprobe", "mpg123", "mpeg2dec" or
// "mpeg2enc"; throws PeerError naming the peer when it is not on PATH.
fs::path RequirePeer(std::string_view name);

// Full path of a program the build makes beside the test programs (such as
// "orvencode"); throws PeerError naming it when it is not there.
fs::path RequireBuiltProgram(std::string_view name);

struct RunOptions {
  std::chrono::milliseconds timeout{60000};  // the child is killed after it (times kSlowdown)
  std::string input;                          // written to its stdin (else /dev/null)
  fs::path workDir;                           // empty: the current folder
  // Variables set (or, with an empty value, removed) in the child's
  // environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> env;
};

struct RunResult {
  std::vector<std::string> argv;  // as run, argv[0] resolved to a full path
  int exitCode = -1;              // exit status; -1 when killed by a signal
  int signal = 0;                 // the signal that ended it, 0 if none
  bool timedOut = false;
  std::string out;  // everything written to stdout
  std::string err;  // everything written to stderr
  // The child's peak resident memory in KiB (ru_maxrss; it counts the
  // forked copy of the caller before the program started too).
  long peakKib = 0;

  bool ok() const { return exitCode == 0 && signal == 0 && !timedOut; }
  // "ffmpeg -i a.m2v ...: exit 1: <last lines of stderr>", for messages.
  std::string Describe() const;
};

// Runs argv[0] with the given arguments, no shell involved: each element
// reaches the program as one argument, whatever characters it holds, so a
// file name can never change what runs. argv[0] without a '/' is looked up
// on PATH. stdout and stderr are captured whole. A program that can't be
// started throws PeerError; any exit status is returned, not thrown.
RunResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options = {});

// Like RunCommand, but throws PeerError (with Describe()) unless the program
// exits with status 0 in time.
RunResult RunCommandOk(const std::vector<std::string>& argv, const RunOptions& options = {});

// An argument list; paths convert on their own: {"-i", dir / "a.m2v"}.
using Args = std::vector<std::string>;

// ffmpeg with "-hide_banner -nostdin -y -loglevel error" before `args`;
// throws unless it succeeds.
RunResult Ffmpeg(const Args& args, const RunOptions& options = {});
// ffprobe with "-v error" before `args`; throws unless it succeeds.
RunResult Ffprobe(const Args& args, const RunOptions& options = {});
// mjpegtools' multiplexer with "-v 0" (warnings and errors only) before
// `args`; throws unless it succeeds:  Mplex({"-f", "8", "-o", out, video, audio}).
RunResult Mplex(const Args& args, const RunOptions& options = {});

// ---------------------------------------------------------------------------
// Probing with ffprobe

struct StreamInfo {
  int index = -1;
  std::string codecType;  // "video", "audio"
  std::string codecName;  // "mpeg2video", "mpeg1video", "mp2", ...
  std::string profile;    // as ffprobe names it: "Main", "Simple", "unknown"
  int level = -1;         // as ffprobe reports it (MPEG-2 Main Level: 8)
  int width = 0, height = 0;
  std::string pixFmt;            // "yuv420p"
  std::string fieldOrder;        // "progressive", "tt", "bb", ...
  std::string frameRate;         // r_frame_rate, "25/1", "30000/1001"
  std::string displayAspect;     // "4:3", "16:9"
  std::string sampleAspect;      // "1:1", "16:15"
  int sampleRate = 0;            // audio
  int channels = 0;              // audio
  int64_t bitRate = -1;          // bits per second, -1 when not reported
  int64_t maxBitRate = -1;
  double duration = -1;          // seconds, -1 when not reported
  int64_t frames = -1;           // frames decoded (nb_read_frames)
  int64_t packets = -1;          // packets read (nb_read_packets)
};

struct ProbeInfo {
  std::string formatName;  // "mpegvideo", "mpeg", "mp3", "wav", ...
  double duration = -1;    // seconds, -1 when not reported
  int64_t bitRate = -1;
  int64_t size = -1;
  std::vector<StreamInfo> streams;

  // The first video / audio stream; throws PeerError when there is none.
  const StreamInfo& Video() const;
  const StreamInfo& Audio() const;
};

struct ProbeOptions {
  std::string inputFormat;  // forced demuxer ("mpegvideo", "s16le", ...); empty: guess
  bool countFrames = true;  // decode everything to fill frames/packets
};

// Stream and container facts of a file. An elementary video stream is
// probed as such: frames counts the pictures ffmpeg decoded.
ProbeInfo Probe(const fs::path& file, const ProbeOptions& options = {});

struct FrameInfo {
  char pictType = '?';          // 'I', 'P', 'B' (ffmpeg's view of the picture)
  bool keyFrame = false;
  int codedNumber = -1;         // coded_picture_number: position in coding order
  double time = -1;             // best-effort presentation time, seconds
  double duration = -1;         // seconds
  bool interlaced = false;
  bool topFieldFirst = false;
  int repeatPict = 0;           // extra fields ffmpeg counts (repeat_first_field)
};

// Every decoded picture of the first video stream, in display order.
std::vector<FrameInfo> ProbeFrames(const fs::path& file, const ProbeOptions& options = {});

// Picture types of the first video stream in display order, e.g. "IBBPBBP".
std::string PictureTypes(const fs::path& file, const ProbeOptions& options = {});

// ---------------------------------------------------------------------------
// Header traces (ffmpeg's trace_headers bitstream filter)

struct TraceField {
  std::string name;  // "temporal_reference", "vbv_delay", ...
  int64_t value = 0;
  int bitPos = 0;    // bit position inside its header
};

struct TraceUnit {
  std::string kind;  // "Sequence Header", "Picture Header", "Slice Header", ...
  int packet = 0;    // 0-based packet (picture) it came in
  std::vector<TraceField> fields;

  // Value of the first field of that name; throws PeerError when absent.
  int64_t Get(std::string_view name) const;
};

struct HeaderTrace {
  std::vector<TraceUnit> units;  // in stream order (coding order)

  // Every value of a field, in stream order: Values("temporal_reference").
  std::vector<int64_t> Values(std::string_view name) const;
  // Copies of the units of one kind: Units("Picture Header") (copies, so
  // that TraceHeaders(file).Units(...) is safe to keep).
  std::vector<TraceUnit> Units(std::string_view kind) const;
};

// Traces the headers of the first video stream. The copy of the sequence
// header that ffmpeg keeps as extradata is left out: every unit traced is
// one that is in the stream.
HeaderTrace TraceHeaders(const fs::path& file, const ProbeOptions& options = {});

// Picture types in coding (stream) order from the picture headers: "IPBBPBB".
// 'D' for MPEG-1 D-pictures.
std::string PictureTypesCodingOrder(const fs::path& file, const ProbeOptions& options = {});

// ---------------------------------------------------------------------------
// Decoding with ffmpeg

struct DecodeOptions {
  std::string inputFormat;  // forced demuxer; empty: guess from the content
  // +bitexact and the simple (reference-accurate) IDCT, so that a decode
  // can be compared with another decoder within the IDCT tolerance.
  bool bitexact = true;
  // ffmpeg conceals damage and still exits with 0; strict makes any error
  // it logs on the way (a "decodes without error" check) throw PeerError.
  bool strict = true;
};

// Decodes the first video stream to raw planar 4:2:0 (Y, then U, then V per
// frame; yuv420p), one output picture per decoded picture (no frame-rate
// conversion: -fps_mode passthrough).
void DecodeToYuv(const fs::path& in, const fs::path& outYuv, const DecodeOptions& options = {});

// Decodes the first audio stream to 16-bit little-endian PCM, keeping its
// rate and channels: a WAV file, or headerless interleaved samples.
void DecodeToWav(const fs::path& in, const fs::path& outWav, const DecodeOptions& options = {});
void DecodeToRawS16(const fs::path& in, const fs::path& outRaw, const DecodeOptions& options = {});

// ---------------------------------------------------------------------------
// Generated inputs (ffmpeg's lavfi sources)

struct VideoSource {
  int width = 352;
  int height = 288;
  int rateNum = 25;  // frame rate rateNum/rateDen
  int rateDen = 1;
  int frames = 10;
};

// testsrc2 as 4:2:0 Y4M ("C420jpeg", progressive).
void MakeTestsrcY4m(const VideoSource& source, const fs::path& out);
// testsrc2 as raw planar 4:2:0 (yuv420p), frames back to back.
void MakeTestsrcYuv(const VideoSource& source, const fs::path& out);

// testsrc2 as packed 4:2:2 YUY2 (bytes Y0 Cb Y1 Cr), frames back to back,
// rows top down without padding (width * 2 bytes): a captured frame.
void MakeTestsrcYuy2(const VideoSource& source, const fs::path& out);

enum class RgbLayout {
  kRgb24,  // bytes R, G, B per pixel
  kBgr24,  // bytes B, G, R: a 24-bit Windows bitmap's pixels
  kBgra,   // bytes B, G, R, A (A = 255): a 32-bit Windows bitmap's pixels
};
enum class RowOrder {
  kTopDown,   // first row in the file is the top of the picture
  kBottomUp,  // first row is the bottom, as in a bitmap with positive height
};
// testsrc2 as packed RGB, frames back to back, rows without padding
// (width * 3 or width * 4 bytes).
void MakeTestsrcRgb(const VideoSource& source, RgbLayout layout, RowOrder rows,
                    const fs::path& out);

struct SineSource {
  int frequency = 1000;  // Hz
  int sampleRate = 44100;
  int channels = 2;      // the same tone in every channel
  double seconds = 1.0;
};
// ffmpeg's sine source (amplitude 1/8 of full scale) as 16-bit PCM WAV.
void MakeSineWav(const SineSource& source, const fs::path& out);

// ---------------------------------------------------------------------------
// Files: whole-file reads and writes, Y4M, WAV

std::vector<uint8_t> ReadFile(const fs::path& file);
void WriteFile(const fs::path& file, std::span<const uint8_t> bytes);
// Copies the platform layer's shared objects (liborv*.so) of the folder
// `from` into `to`: copies of the libraries placed in `to` find them beside
// themselves, as a system's libraries are found wherever a program lies.
void CopyPlatformLibraries(const fs::path& from, const fs::path& to);

// Planar 4:2:0 video: frames back to back, each Y (width x height) then U
// and V ((width+1)/2 x (height+1)/2).
struct Yuv420Video {
  int width = 0;
  int height = 0;
  int rateNum = 25, rateDen = 1;
  int aspectNum = 0, aspectDen = 0;  // sample aspect, 0:0 unknown
  char interlace = 'p';              // Y4M: 'p', 't', 'b', 'm' or '?'
  std::vector<uint8_t> data;

  size_t FrameBytes() const;
  size_t FrameCount() const;
  std::span<const uint8_t> Frame(size_t i) const;
};

// Y4M with 4:2:0 samples ("C420", "C420jpeg", "C420paldv", "C420mpeg2" or no
// C tag). Other colour spaces, bad headers and truncated frames throw.
Yuv420Video ReadY4m(const fs::path& file);
// Writes "YUV4MPEG2 W.. H.. F.. I. A.. C420jpeg" and one FRAME per picture.
void WriteY4m(const fs::path& file, const Yuv420Video& video);
// Raw planar 4:2:0 read as frames of the given size (a partial last frame throws).
Yuv420Video ReadYuv420(const fs::path& file, int width, int height);

struct Pcm16 {
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved

  size_t FrameCount() const { return channels ? samples.size() / channels : 0; }
};
// 16-bit PCM WAV (chunks other than "fmt " and "data" are skipped).
Pcm16 ReadWav(const fs::path& file);
void WriteWav(const fs::path& file, const Pcm16& pcm);

// ---------------------------------------------------------------------------
// Comparisons

// PSNR of identical data: +infinity (any floor a test sets is met).
inline constexpr double kIdenticalPsnr = std::numeric_limits<double>::infinity();

// 8-bit peak signal-to-noise ratio of a mean squared error: 10 log10(255^2/mse).
double PsnrFromMse(double mse);

struct PlaneStats {
  double mse = 0;
  double psnr = kIdenticalPsnr;
  int maxAbsDiff = 0;
};

struct FrameStats {
  PlaneStats y, u, v;
  PlaneStats all;  // over every sample of the three planes
};

struct YuvComparison {
  size_t framesA = 0, framesB = 0;  // whole frames in each input
  size_t frames = 0;                // compared: the first min(framesA, framesB)
  std::vector<FrameStats> perFrame;
  // Over all compared frames: the error of all samples pooled (so one bad
  // frame shows, and only all-identical inputs give kIdenticalPsnr), and the
  // largest difference anywhere.
  FrameStats mean;
  double MinFramePsnr() const;  // lowest perFrame[i].all.psnr
};

// Compares two planar 4:2:0 sequences of the given picture size. A length
// that is not a whole number of frames throws PeerError.
YuvComparison CompareYuv420(std::span<const uint8_t> a, std::span<const uint8_t> b,
                            int width, int height);
YuvComparison CompareYuv420Files(const fs::path& a, const fs::path& b, int width, int height);

// Largest |a[i] - b[i]| over the common length.
int MaxAbsDiff(std::span<const uint8_t> a, std::span<const uint8_t> b);

struct SnrResult {
  double snrDb = 0;   // 10 log10(signal energy / error energy); +inf when equal
  int lag = 0;        // test frame i + lag lines up with reference frame i
  size_t frames = 0;  // sample frames compared at that lag
};

// SNR of interleaved 16-bit PCM `test` against `reference` (same channel
// count), at the lag in [-maxLag, maxLag] sample frames that gives the
// smallest error: codecs delay their output. Only the overlap at that lag
// is compared. Cost grows with maxLag times the length; keep maxLag to the
// delay the codec can have (a few thousand frames at most).
SnrResult PcmSnr(std::span<const int16_t> reference, std::span<const int16_t> test,
                 int channels, int maxLag);

}  // namespace orv::test
