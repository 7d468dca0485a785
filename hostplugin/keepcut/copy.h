// What the video and audio copies of a Keepcut job share: reading a
// source block by block (item by item for a program stream), the pictures
// or audio frames missing in a source by its time stamps, and the progress
// of a copied range.
#pragma once

#include <cstdint>
#include <string>

#include "common/divided_set.h"
#include "hostplugin/hostapi.h"
#include "hostplugin/keepcut/scan.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/log_texts.h"
#include "hostplugin/src/ps_parse.h"
#include "win32/types.h"

namespace hox {

// The job's codes of a source that cannot be read or parsed.
enum : DWORD { COPY_READ_FAILED = 36, COPY_ANALYSIS_FAILED = 80 };

inline bool IsVideoPacketCode(DWORD code) { return code >= CODE_VIDEO_FIRST && code <= CODE_VIDEO_LAST; }
inline bool IsAudioPacketCode(DWORD code) { return code >= CODE_AUDIO_FIRST && code <= CODE_AUDIO_LAST; }

// The job's analysis code of a parser's failure: 81 to 84 for the
// parser's 20 to 23, else 80.
DWORD AnalysisErrorOf(DWORD parserCode);

// One item of a walk: its bytes, its position in the source, its code and
// length. The answer is the number of bytes to move on (the item's length,
// or fewer to parse again from there), or a negative number to end the walk.
using CopyItemFn = int (*)(void* context, const BYTE* item, uint64_t position, DWORD code, DWORD length);
// One block of an elementary stream: false ends the reading.
using CopyBlockFn = bool (*)(void* context, const BYTE* data, DWORD bytes);

// Reads a source from a position up to a read end in blocks of the
// buffer's size.
class CopyReader {
 public:
  CopyReader(orv::DividedSet* set, const char* fileName, BYTE* buffer, DWORD bufferBytes, const char* function)
      : set_(set), fileName_(fileName), buffer_(buffer), bufferBytes_(bufferBytes), function_(function) {}

  // Walks a program stream item by item, never moving backwards; an item
  // cut by a block's end is read again from its start. 0 when the walk
  // ended (the read end, the data, or the item's answer), else the job's
  // code (36 read failure, 80 to 84 analysis failure), logged.
  DWORD Walk(uint64_t from, uint64_t readEnd, StreamParser& parser, CopyItemFn item, void* context);
  template <typename Item>
  DWORD Walk(uint64_t from, uint64_t readEnd, StreamParser& parser, Item& item) {
    return Walk(from, readEnd, parser,
                [](void* c, const BYTE* b, uint64_t at, DWORD code, DWORD length) {
                  return (*static_cast<Item*>(c))(b, at, code, length);
                },
                &item);
  }
  // Hands every block whole: 0, or 36 logged.
  DWORD Blocks(uint64_t from, uint64_t readEnd, CopyBlockFn block, void* context);
  template <typename Block>
  DWORD Blocks(uint64_t from, uint64_t readEnd, Block& block) {
    return Blocks(from, readEnd, [](void* c, const BYTE* b, DWORD n) { return (*static_cast<Block*>(c))(b, n); },
                  &block);
  }
  // Logs bytes that are no stream item (all zero, or not a header).
  void LogStray(const BYTE* data, uint64_t position, DWORD length, bool logZeros) const;

 private:
  bool ReadAt(uint64_t position, DWORD want, DWORD* got);

  orv::DividedSet* set_;
  const char* fileName_;
  BYTE* buffer_;
  DWORD bufferBytes_;
  const char* function_;
};

// The units (pictures or audio frames) missing before a packet: from its
// time stamp, against the units counted since the first stamped packet.
class StampCounter {
 protected:
  // The packet (whether it is stamped), the stamp of its first unit in the
  // order the units are counted, the units found in its payload, the ticks
  // of one unit (0: none is counted as missing) and whether the first unit
  // began in an earlier packet.
  DWORD Count(const PesHeaderInfo& packet, uint64_t stamp, int64_t units, double unitTicks, bool carried);
  bool Counting() const { return counted_ != 0; }

 private:
  bool stamped_ = false;
  uint64_t firstStamp_ = 0;
  int64_t counted_ = 0;
};

// The pictures missing before a video packet, by its decoding stamp (its
// presentation stamp when it carries no other).
class VideoStampCounter : StampCounter {
 public:
  explicit VideoStampCounter(DWORD frameRate) : frameRate_(frameRate) {}
  // The packet's stamp, the pictures the scanner found in its payload and
  // its straddle flag; counts them and the missing pictures.
  DWORD Missing(const PesHeaderInfo& packet, DWORD pictures, DWORD straddle);

 private:
  DWORD frameRate_;
};

// The audio frames missing before an audio packet, in frames of the
// stream's own duration.
class AudioStampCounter : StampCounter {
 public:
  // The packet's stamp, the frames the scanner found in its payload with
  // its carried flag and the fields of the last of them.
  DWORD Missing(const PesHeaderInfo& packet, const AudioScanTable& scan);

 private:
  double frameTicks_ = 0;
};

// The first header of an audio elementary stream that can serve as the
// reference of its frames (a frame length it knows): false when none.
bool FindReferenceAudioHeader(const BYTE* data, DWORD bytes, AudioHeaderFields* fields);
// The reference header of a program stream's audio, from its description:
// MPEG-1, its layer, no CRC, its sampling rate, its bit rate's index in
// the options' row of its channel count (the row's last when absent),
// single channel or stereo. 1.
int MakeAudioHeaderFromInfo(const HoxMpegFileInfo* info, AudioHeaderFields* out);

// The coding types ('I', 'P', 'B', '?') of up to `want` pictures of a
// source from a picture's packet and header positions on, read with a
// parser and scanners of its own; fewer at the source's end, none when it
// cannot be read.
std::string CodedPictureTypes(const char* fileName, bool programStream, uint64_t packetPosition,
                              uint64_t headerPosition, size_t want);

// The progress of a copied range, reported to the host as it passes.
class CopyProgress {
 public:
  CopyProgress(const JobScope& scope, EncodeJob* job, DWORD first, DWORD count, bool video)
      : scope_(scope), job_(job), first_(first), count_(count), video_(video), last_(first) {}
  // The pictures (or samples) passed on so far and the bytes handed over
  // since the last call: false when the host stopped the job.
  bool Reach(DWORD passed, uint64_t bytes);

 private:
  JobScope scope_;
  EncodeJob* job_;
  DWORD first_, count_;
  bool video_;
  DWORD last_;
  uint64_t bytes_ = 0;
};

// The transfer calls and texts of one stream's copies.
struct CopyStream {
  DWORD (*put)(const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing);
  DWORD (*count)(DWORD* passed);
  DWORD (*flush)(DWORD* passed);
  // What the source lacked at the range's end, made up before the flush
  // (null: nothing is).
  DWORD (*complete)();
  LogText updateFailed;  // of the code
  LogText flushFailed;   // of the code
  LogText dropped;       // of the file, scenes, units
  bool video;
};
extern const CopyStream kVideoCopy, kAudioCopy;

// One copied range of a source: its opening, the hand-overs to the
// transfer with their progress, the dropped units and the end.
class CopyRange {
 public:
  CopyRange(const JobScope& scope, EncodeJob* job, const CopyStream& stream, const char* function, const char* fileName, BYTE* buffer,
            DWORD bufferBytes, DWORD first, DWORD count);
  ~CopyRange();
  // Clears the buffer, describes the source and opens it: false with the
  // job's code 35 (logged) when it cannot be opened.
  bool Open();
  const HoxMpegFileInfo& Info() const { return info_; }
  orv::DividedSet* Set() const { return set_; }
  CopyReader& Reader() { return reader_; }
  // The read end within the source.
  uint64_t Clamp(uint64_t readEnd) const;
  // Hands bytes to the transfer with the units missing before them: false
  // when the range is done, failed or stopped.
  bool HandOver(const BYTE* data, DWORD bytes, DWORD missing);
  void Dropped(DWORD missing);
  // After the reading (its code): the units the source lacked at the
  // range's end when it ended first, the flush, the drop summary and the
  // result of the copy (1 success, 0 failure or stop with the job's code
  // set for a failure); the units and bytes sent.
  int Finish(DWORD walked, DWORD* sent, uint64_t* bytesSent);

 private:
  JobScope scope_;
  const CopyStream& stream_;
  const char* function_;
  const char* fileName_;
  BYTE* buffer_;
  DWORD bufferBytes_;
  HoxMpegFileInfo info_ = {};
  orv::DividedSet* set_ = nullptr;
  CopyReader reader_;
  CopyProgress progress_;
  DWORD failure_ = 0, passed_ = 0;
  bool stopped_ = false;
  uint64_t bytes_ = 0, dropScenes_ = 0, dropUnits_ = 0;
};

}  // namespace hox
