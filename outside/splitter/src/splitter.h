// The splitter's core: recognises an MPEG-1 system stream, an MPEG-2
// program stream, an MPEG-1/2 video elementary stream or an MPEG audio
// (Layer I/II) elementary stream, describes the first video stream
// (0xE0-0xEF) and the first audio stream (0xC0-0xDF), delivers their
// payload units with times, and seeks.
//
// Times are REFERENCE_TIMEs (100 ns) from the file's first stamp: the
// earlier of the two streams' first presentation stamps, 33-bit wrap taken
// into account, so that the first unit of the earlier stream is at 0.
// Elementary streams carry no stamps: their video units are timed by the
// group time codes and temporal references, their audio units by counting
// frames from the first.
//
// Opening reads a bounded head and tail of the file, never the whole of
// it; seeking bisects the file by its stamps, then reads forward to the
// I picture at or before the target. Every header is read by the shared
// system-layer core (common/mpeg_system.h, common/mpeg_audio_header.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_source.h"
#include "common/mpeg_audio_header.h"
#include "common/mpeg_system.h"
#include "dshow/dshow.h"

namespace orv::splitter {

enum class FileKind : uint32_t {
  kNone = 0,
  kSystemStream = 1,      // ISO/IEC 11172-1
  kProgramStream = 2,     // ISO/IEC 13818-1
  kVideoElementary = 3,   // MPEG-1 or MPEG-2 video
  kAudioElementary = 4,   // MPEG audio, Layer I or II
};

enum class OpenResult : uint32_t {
  kOpened = 0,
  kCannotRead = 1,   // no such file, or it cannot be read
  kNotMpeg = 2,      // none of the four kinds
  kNoStreams = 3,    // a system or program stream without a readable video or audio stream
};

enum StreamIndex : int { kVideo = 0, kAudio = 1, kStreams = 2 };

inline constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

struct VideoStream {
  bool present = false;
  uint8_t streamId = 0;  // 0 for an elementary stream
  bool mpeg2 = false;
  mpeg::SequenceHeader sequence{};
  mpeg::SequenceExtension extension{};  // MPEG-2
  // The first sequence header as it stands, matrices included, followed by
  // its sequence extension (MPEG-2).
  std::vector<uint8_t> headerBytes;
  uint32_t width = 0, height = 0;      // with the MPEG-2 size extensions
  uint32_t bitRate = 0;                // bit/s, 0 when variable
  mpeg::FrameRate rate{0, 1, 0};       // with the MPEG-2 rate extension
  REFERENCE_TIME timePerFrame = 0;
  uint32_t startTimeCode = 0;          // the first group's 25 bits
};

struct AudioStream {
  bool present = false;
  uint8_t streamId = 0;
  MpegAudioHeader header{};  // the first frame's
  uint32_t sampleRate = 0, channels = 0;
  uint32_t bitRate = 0;      // bit/s
  uint32_t frameBytes = 0;   // without the padding slot
  uint32_t frameSamples = 0;
  uint64_t firstPts = 0;     // 33 bits; 0 in an elementary stream
};

struct Unit {
  int stream = kVideo;
  std::vector<uint8_t> bytes;
  bool hasTime = false;
  REFERENCE_TIME time = 0;
  bool syncPoint = false;      // video: holds a sequence header or an I picture; audio: always
  bool discontinuity = false;  // the first after opening or seeking, or after damaged bytes
  uint64_t offset = 0;         // of the packet (or elementary unit) in the file
};

class Splitter {
 public:
  Splitter();
  ~Splitter();
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  OpenResult Open(std::unique_ptr<ByteSource> source);
  OpenResult OpenFile(const std::string& path);

  FileKind kind() const { return kind_; }
  const VideoStream& video() const { return video_; }
  const AudioStream& audio() const { return audio_; }

  // The next payload unit of either stream, in file order; false at the
  // end of the stream.
  bool Next(Unit* unit);

  // Restarts delivery so that video begins with the I picture at or before
  // `time` and audio with the unit at or before it (the first ones when
  // `time` lies before them).
  void Seek(REFERENCE_TIME time);
  // Seeks to the time of a frame (display order).
  void SeekFrame(int64_t frame) { Seek(FrameToTime(std::clamp<int64_t>(frame, 0, FrameCount()))); }

  // The end of the file on the time line of the units.
  REFERENCE_TIME Duration() const { return duration_; }
  // Pictures of the video stream (0 without video).
  int64_t FrameCount() const;
  // Frame numbers and times of the video stream: frame 0 is its first
  // picture in display order.
  REFERENCE_TIME FrameToTime(int64_t frame) const;
  int64_t TimeToFrame(REFERENCE_TIME time) const;

  // The most payload bytes one unit of the stream can hold: a whole packet
  // of a system or program stream, the elementary video unit's limit, or
  // the largest frame the audio stream's layer and frequency allow (0 for
  // a stream that is not there). What a filter sizes its buffers by.
  size_t MaxUnitBytes(int stream) const;

 private:
  struct Packet;
  struct Walk;

  OpenResult Recognise();
  void OpenSystem();
  void OpenVideoElementary();
  void OpenAudioElementary();
  void ScanSystemTail();
  void ScanVideoTail();

  bool NextPacket(Walk* walk, Packet* packet);
  bool NextSystemUnit(Unit* unit);
  bool NextVideoUnit(Walk* walk, Unit* unit);
  bool NextAudioUnit(Unit* unit);
  void SeekSystem(REFERENCE_TIME time);
  void SeekVideoElementary(REFERENCE_TIME time);
  void SeekAudioElementary(REFERENCE_TIME time);
  bool ProbeSystem(uint64_t offset, int64_t* ticks);
  bool ProbeVideo(uint64_t offset, int64_t* frame);
  bool AudioFrameAt(uint64_t offset, uint32_t* bytes);
  uint64_t NextAudioSync(uint64_t from);

  int64_t UnwrapTicks(int64_t* last, uint64_t pts) const;
  int64_t EstimateTicks(uint64_t offset) const;
  REFERENCE_TIME TicksToTime(int64_t ticks) const;
  int64_t FramesOfTimeCode(uint32_t timeCode) const;
  REFERENCE_TIME FramesToTime(int64_t frames) const;

  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<ByteWindow> window_;
  FileKind kind_ = FileKind::kNone;
  VideoStream video_;
  AudioStream audio_;
  uint64_t dataStart_ = 0;
  uint32_t byteRate_ = 0;   // bytes per second, for estimates
  uint64_t base_ = 0;       // the first stamp
  bool hasBase_ = false;
  int64_t videoFirstTicks_ = 0;  // first video stamp from the base
  int64_t firstGopFrames_ = -1;  // elementary video: the first group's frame number
  REFERENCE_TIME duration_ = 0;
  int64_t videoFrames_ = 0;

  // Delivery.
  std::unique_ptr<Walk> walk_;
};

}  // namespace orv::splitter
