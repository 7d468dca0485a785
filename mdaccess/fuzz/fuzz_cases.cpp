#include "fuzz_cases.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <initializer_list>
#include <random>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/probe.h"
#include "mdaccess/src/slots.h"
#include "mdaccess/src/stream_syntax.h"
#include "mdaccess/src/video_position.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/modules.h"

namespace mdfuzz {

namespace {

constexpr int kMaxParts = 4;
constexpr int kMaxPackets = 4000;
// Where the control word says which call a target that runs one of
// several makes.
constexpr int kKindShift = 52;
// The frames the video reader reads lie below these: a whole file's, or,
// for the fuzz target's inputs of a few KiB, a little beyond their
// last pictures (a frame past the end is searched by halving, positioning
// once a halving).
constexpr uint32_t kWholeFileFrames = 600;
constexpr uint32_t kBoundedInputFrames = 32;
// The pictures the video reader decodes for one input of the fuzz target
// before it makes no further read: decoding is most of a read's work, and
// a read that positions decodes a group of pictures from its I-picture (a
// read past the end more than once). The first read is always made.
constexpr uint32_t kBoundedInputPictures = 24;
constexpr uint32_t kAnyPictures = UINT32_MAX;

// A folder of this process for the sets, removed with them at exit: under
// TMPDIR when it is set, else in memory (/dev/shm) where there is such a
// folder, else under /tmp.
class Scratch {
 public:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    const std::string parent = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder_ = parent + "/mdfuzz.XXXXXX";
    if (!mkdtemp(folder_.data())) std::abort();
  }
  ~Scratch() {
    for (int i = 0; i < kMaxParts; ++i) std::remove(PartPath(i).c_str());
    std::remove((folder_ + "/registry").c_str());
    std::remove((folder_ + "/registry.lock").c_str());
    rmdir(folder_.c_str());
  }
  const std::string& Folder() const { return folder_; }
  std::string PartPath(int number) const {
    char name[32];
    if (number == 0) std::snprintf(name, sizeof name, "/in.mpg");
    else std::snprintf(name, sizeof name, "/in.%03d.mpg", number);
    return folder_ + name;
  }

 private:
  std::string folder_;
};

const Scratch& TheScratch() {
  static const Scratch scratch;
  return scratch;
}

std::string PartPath(int number) { return TheScratch().PartPath(number); }

std::string ScratchFolder() { return TheScratch().Folder(); }

}  // namespace

void BoundTarget(int* argc, char*** argv, size_t maxLength) {
  static std::vector<std::string> added;  // kept to the end of the process
  static std::vector<char*> arguments;
  bool bounded = false;
  for (int i = 1; i < *argc; ++i) bounded = bounded || std::strncmp((*argv)[i], "-max_len=", 9) == 0;
  const char* registry = getenv("ORV_REGISTRY");
  if (!registry || !*registry) setenv("ORV_REGISTRY", (ScratchFolder() + "/registry").c_str(), 1);
  if (bounded) return;
  added.push_back("-max_len=" + std::to_string(maxLength));
  arguments.assign(*argv, *argv + *argc);
  // libFuzzer's flags come before the corpus folders.
  arguments.insert(arguments.begin() + 1, added.back().data());
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
}

WrittenSet& LastSetWritten() {
  static WrittenSet* set = new WrittenSet;  // kept to the end of the process
  return *set;
}

uint64_t Control(const uint8_t* data, size_t size) {
  uint64_t c = 0;
  for (size_t i = 0; i < kControlBytes && i < size; ++i) c |= uint64_t(data[i]) << (8 * i);
  return c;
}

// Writes the file bytes as a set of 1 to 4 parts cut where the control
// word says (a part may be empty); the path of part 0. A part file of the
// input before is written over in place; parts the set does not have are
// removed.
std::string WriteSet(const uint8_t* data, size_t size) {
  static bool written[kMaxParts] = {};
  WrittenSet& set = LastSetWritten();
  set.parts.resize(kMaxParts + 1);
  ++set.number;
  const uint64_t control = Control(data, size);
  const uint8_t* file = data + (size < kControlBytes ? size : kControlBytes);
  const size_t bytes = size < kControlBytes ? 0 : size - kControlBytes;
  const int parts = 1 + int(control & 3);
  size_t at = 0;
  for (int i = 0; i < kMaxParts; ++i) {
    set.parts[i].path = PartPath(i);
    if (i >= parts) {
      if (written[i]) std::remove(PartPath(i).c_str());
      written[i] = false;
      set.parts[i].present = false;
      set.parts[i].bytes.clear();
      continue;
    }
    written[i] = true;
    // Each cut takes a share (in 1/256) of what is left.
    const size_t share = i + 1 == parts ? 256 : size_t((control >> (8 + 8 * i)) & 0xFF);
    const size_t n = i + 1 == parts ? bytes - at : (bytes - at) * share / 256;
    FILE* f = std::fopen(PartPath(i).c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(file + at, 1, n, f) != n) std::abort();
    std::fclose(f);
    set.parts[i].present = true;
    set.parts[i].bytes.assign(file + at, file + at + n);
    at += n;
  }
  // The first name after the set's parts, which a reader asks for to learn
  // that the set ends.
  set.parts[kMaxParts] = {PartPath(kMaxParts), {}, false};
  return PartPath(0);
}

namespace {

// A reader on a set, as a slot holds it.
struct SetReader {
  explicit SetReader(const std::string& path) : reader(std::make_unique<md::SegmentReader>()), block(md::kReadBlockBytes) {
    *reader = md::SegmentReader{};
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    md::ResetReaderIfChanged(reader.get(), path.c_str(), h == INVALID_HANDLE_VALUE ? nullptr : h);
  }
  ~SetReader() { md::CloseReader(reader.get()); }
  std::unique_ptr<md::SegmentReader> reader;
  std::vector<uint8_t> block;
};

uint32_t StreamOf(uint64_t control) { return (control >> 7) & 1 ? md::kAudioStreamCode : md::kVideoStreamCode; }

// True when the set holds the stream's start code at a position.
bool StartsPacket(SetReader& s, uint64_t position, uint32_t stream) {
  uint8_t code[4];
  uint32_t count = sizeof code;
  return md::ReadAt(s.reader.get(), code, &count, position) == md::kReadDone && count == 4 &&
         md::IsStartCodePrefix(code) && (0x100u | code[3]) == stream;
}

}  // namespace

namespace {

// Zeroes the first `bytes` of a buffer (at most `size`).
void ZeroFront(uint8_t* buffer, size_t size, size_t bytes) { std::memset(buffer, 0, bytes < size ? bytes : size); }

// A video and an audio slot for the probe, with their buffers, made once:
// allocating and zeroing their megabytes anew took most of an input's time.
// Each input gets the slots zeroed as a begin call zeroes them, and of the
// buffers the probe reads the file into (the ring, the coded-audio buffer)
// as much as the input fills and a little beyond.
class ProbeSlots {
 public:
  ProbeSlots() : video_(std::make_unique<md::MdVideoSlot>()), audio_(std::make_unique<md::MdAudioSlot>()) {
    *video_ = md::MdVideoSlot{};
    *audio_ = md::MdAudioSlot{};
    if (!md::AllocateVideoBuffers(video_.get()) || !md::AllocateAudioBuffers(audio_.get())) std::abort();
    videoBuffers_ = *video_;
    audioBuffers_ = *audio_;
    if (HMODULE decoder = LoadLibraryA("KxVideo.dll")) {
      open_ = reinterpret_cast<PFN_VideoOpen>(reinterpret_cast<void*>(GetProcAddress(decoder, "VideoOpen")));
      close_ = reinterpret_cast<PFN_VideoClose>(reinterpret_cast<void*>(GetProcAddress(decoder, "VideoClose")));
    }
  }
  void Reset(size_t inputBytes) {
    const size_t reach = inputBytes + 64;
    *video_ = md::MdVideoSlot{};
    video_->ringMemory = videoBuffers_.ringMemory;
    video_->blockMemory = videoBuffers_.blockMemory;
    video_->context.ringBase = videoBuffers_.context.ringBase;
    video_->context.ringSize = videoBuffers_.context.ringSize;
    video_->readBlock = videoBuffers_.readBlock;
    video_->decoder.open = open_;
    video_->decoder.close = close_;
    ZeroFront(video_->context.ringBase, md::kRingBytes, reach);
    *audio_ = md::MdAudioSlot{};
    audio_->codedMemory = audioBuffers_.codedMemory;
    audio_->outputMemory = audioBuffers_.outputMemory;
    audio_->workMemory = audioBuffers_.workMemory;
    audio_->blockMemory = audioBuffers_.blockMemory;
    audio_->stream.coded = audioBuffers_.stream.coded;
    audio_->stream.bufferSize = audioBuffers_.stream.bufferSize;
    audio_->stream.header = &audio_->header;
    audio_->output = audioBuffers_.output;
    audio_->work = audioBuffers_.work;
    audio_->readBlock = audioBuffers_.readBlock;
    ZeroFront(audio_->stream.coded, md::kCodedAudioBytes, reach);
  }
  md::MdVideoSlot* video() { return video_.get(); }
  md::MdAudioSlot* audio() { return audio_.get(); }

 private:
  std::unique_ptr<md::MdVideoSlot> video_;
  std::unique_ptr<md::MdAudioSlot> audio_;
  md::MdVideoSlot videoBuffers_;
  md::MdAudioSlot audioBuffers_;
  PFN_VideoOpen open_ = nullptr;
  PFN_VideoClose close_ = nullptr;
};

}  // namespace

bool RunProbe(const uint8_t* data, size_t size) {
  static ProbeSlots* slots = new ProbeSlots;  // kept to the end of the process
  const std::string path = WriteSet(data, size);
  slots->Reset(size);
  md::MdVideoSlot* video = slots->video();
  md::MdAudioSlot* audio = slots->audio();
  bool held = true;
  for (bool isAudio : {false, true}) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    (isAudio ? audio->file : video->file) = h;
    const int result = md::ProbeStreamType(isAudio, video, audio);
    CloseHandle(h);
    const uint32_t kind = isAudio ? audio->programStream : video->programStream;
    held = held && (result == 0 || result == 1) && kind <= md::kProgramStream;
    if (!isAudio && result && kind == md::kProgramStream)
      held = held && (video->packKind == md::kPackMpeg1 || video->packKind == md::kPackMpeg2);
    if (!isAudio && result && kind == md::kElementaryStream) held = held && video->context.readOffset == 0;
  }
  return held;
}

bool RunPacketWalk(const uint8_t* data, size_t size) {
  const uint64_t control = Control(data, size);
  SetReader s(WriteSet(data, size));
  uint32_t packKind = md::kPackUnknown;
  md::NextPackKind(s.reader.get(), s.block.data(), md::kReadBlockBytes, 0, &packKind);
  const uint32_t stream = StreamOf(control);
  const uint64_t total = md::TotalSize(s.reader.get());
  bool held = true;
  uint64_t from = 0, stamp = 0, position = 0, previous = 0;
  for (int i = 0; i < kMaxPackets && md::NextStampedPacket(s.reader.get(), s.block.data(), md::kReadBlockBytes, from,
                                                           stream, &stamp, &position, false, md::kNoLimit,
                                                           &packKind) == md::kSearchFound;
       ++i) {
    held = held && position < total && (i == 0 || position > previous) && StartsPacket(s, position, stream);
    previous = position;
    from = position + 1;
  }
  if (md::LastStampBefore(s.reader.get(), s.block.data(), md::kReadBlockBytes, total, stream, &stamp, &position, 0,
                          &packKind) == md::kSearchFound)
    held = held && position <= total && StartsPacket(s, position, stream);
  if (md::NextStampedPacket(s.reader.get(), s.block.data(), md::kReadBlockBytes, total / 3, stream, &stamp, &position,
                            true, total / 2, &packKind) == md::kSearchFound)
    held = held && position >= total / 3 && position < total / 2 && StartsPacket(s, position, stream);
  return held;
}

bool RunTimeSearch(const uint8_t* data, size_t size) {
  const uint64_t control = Control(data, size);
  SetReader s(WriteSet(data, size));
  uint32_t packKind = md::kPackUnknown;
  const uint64_t low = (control >> 16) & 0xFFFFFF, width = (control >> 40) & 0xFFFF;
  bool held = true;
  // Twice: finding the stream's ends, then with them known.
  for (const auto& [from, to] : {std::pair{low, low + width}, std::pair{low / 3, low / 3 + 3600}}) {
    uint64_t relative = 0, position = 0;
    const int code = md::TimeSearch(s.reader.get(), s.block.data(), md::kReadBlockBytes, StreamOf(control), from, to,
                                    &relative, &position, &packKind);
    held = held && (code == md::kSearchFound || code == md::kSearchFailed || code == md::kSearchNone ||
                    code == md::kReadEndOfData || code == md::kReadError);
    if (code == md::kSearchFound)
      held = held && relative >= from && relative <= to && position < s.reader->totalSize &&
             StartsPacket(s, position, StreamOf(control));
  }
  return held;
}

namespace {

bool IsQueryAnswer(int32_t answer) {
  return answer == MD_QUERY_ANSWERED || answer == MD_QUERY_END_OF_DATA || answer == MD_QUERY_FAILED;
}

bool IsReadAnswer(int32_t answer) {
  return answer == MD_READ_DONE || answer == MD_READ_END || answer == MD_READ_FAILED;
}

bool NoSlotInUse() {
  for (int32_t n = 0; n < kMdSlots; ++n)
    if (md::VideoSlotInUse(n) || md::AudioSlotInUse(n)) return false;
  return true;
}

enum QueryKind { kFrameQuery, kKeepcutQuery, kAudioQuery, kIPictureCalls };

bool RunQueryKinds(const uint8_t* data, size_t size, std::initializer_list<QueryKind> kinds) {
  const uint64_t control = Control(data, size);
  const std::string path = WriteSet(data, size);
  // The set is written again under the same names: nothing learnt of the
  // input before may carry over.
  md::ClearStartTimeCache();
  SetReader s(path);
  const uint64_t total = md::TotalSize(s.reader.get());
  const int32_t first = int32_t((control >> 16) & 0x1FF), count = int32_t((control >> 25) & 0x3F);
  bool held = true;
  for (const QueryKind kind : kinds) {
    uint64_t packet = 0, header = 0;
    int32_t answer;
    switch (kind) {
      case kFrameQuery:
        answer = mdGetVideoFrameInfo(path.c_str(), first, &packet, &header);
        held = held && IsQueryAnswer(answer);
        if (answer == MD_QUERY_ANSWERED) held = held && packet <= header && header < total;
        break;
      case kKeepcutQuery: {
        uint32_t frames = 0;
        answer = mdGetKeepcutInfo(path.c_str(), first, count, &frames, &packet, &header);
        held = held && IsQueryAnswer(answer);
        if (answer == MD_QUERY_ANSWERED) held = held && frames > uint32_t(count) && packet <= header && header < total;
        break;
      }
      case kAudioQuery: {
        uint32_t frameStart = 0;
        answer = mdGetAudioSampleInfo(path.c_str(), uint32_t(first) * 1152 + uint32_t(count), &packet, &header,
                                      &frameStart);
        held = held && IsQueryAnswer(answer);
        if (answer == MD_QUERY_ANSWERED) held = held && packet <= header && header < total;
        break;
      }
      case kIPictureCalls: {
        const int32_t slot = mdReadVideoGetIPictureBegin(path.c_str(), nullptr, 0);
        if (slot == MD_BEGIN_FAILED) break;
        const uint64_t at = total ? ((control >> 31) & 0xFFFF) * total / 0x10000 : 0;
        void* picture = nullptr;
        answer = mdReadVideoGetIPicture(slot, uint32_t(at), uint32_t(at >> 32), &picture, 0);
        held = held && IsReadAnswer(answer) && (answer != MD_READ_DONE || picture);
        int32_t found = 0;
        answer = mdReadVideoSearchIPicture(slot, first, &found, int32_t((control >> 47) & 1));
        held = held && IsReadAnswer(answer) && (answer != MD_READ_DONE || found >= 0) &&
               (answer != MD_READ_END || found == -1);
        mdReadVideoGetIPictureEnd(slot);
        break;
      }
    }
  }
  return held && NoSlotInUse();
}

enum ReaderKind { kVideoReader, kAudioReader };

// The pictures a video reader's decoder decodes, counted through the
// entry points its slot calls it by, which pass every call on unchanged.
struct PictureCount {
  PFN_VideoDecodeField field = nullptr;
  PFN_VideoDecodeStartField startField = nullptr;
  uint32_t pictures = 0;
};
PictureCount gPictureCount;

int32_t WINAPI CountedField(VideoStreamContext* context, VideoFieldRequest* request) {
  ++gPictureCount.pictures;
  return gPictureCount.field(context, request);
}

int32_t WINAPI CountedStartField(VideoStreamContext* context, VideoFieldRequest* request) {
  ++gPictureCount.pictures;
  return gPictureCount.startField(context, request);
}

// Counts the pictures of a video reader's slot from now on.
void CountPictures(int32_t slot) {
  md::MdVideoSlot* s = md::VideoSlotInUse(slot);
  gPictureCount = {s->decoder.decodeField, s->decoder.decodeStartField, 0};
  s->decoder.decodeField = CountedField;
  s->decoder.decodeStartField = CountedStartField;
}

// Reads frames below `frames` (random ones, and the frames after them); the
// video reader's reads stop once its decoder decoded `pictures` pictures
// (every read that starts runs to its end).
bool RunReaderKinds(const uint8_t* data, size_t size, std::initializer_list<ReaderKind> kinds, uint32_t frames,
                    uint32_t pictures) {
  constexpr int kReads = 6;
  const uint64_t control = Control(data, size);
  const std::string path = WriteSet(data, size);
  md::ClearStartTimeCache();  // as for the queries
  std::mt19937_64 random(control);
  bool held = true;
  for (const ReaderKind kind : kinds) {
    if (kind == kVideoReader) {
      BITMAPINFOHEADER header{};
      const int32_t video = mdReadVideoBegin(path.c_str(), &header, 0);
      held = held && video >= MD_BEGIN_FAILED && video < kMdSlots;
      if (video < 0) continue;
      CountPictures(video);
      int32_t frame = 0;
      // A frame past the stream's end is the costliest read (the stream is
      // decoded to its end, and its last picture searched): once a read
      // said that a frame lies past the end, the frames read after it are
      // drawn below that one, and the read after it is not the next frame.
      uint32_t below = frames;
      bool ended = false;
      for (int i = 0; i < kReads && gPictureCount.pictures < pictures; ++i) {
        // Random frames, and the frames after them read on.
        frame = i % 2 && !ended ? frame + 1 : int32_t(random() % below);
        void* picture = nullptr;
        const int32_t r = mdReadVideo(video, frame, &picture, 0);
        held = held && r >= MD_READ_FAILED && r <= MD_READ_END;
        ended = r == MD_READ_END;
        if (ended && frame > 0 && uint32_t(frame) < below) below = uint32_t(frame);
        if (r != MD_READ_FAILED) {
          BITMAPINFOHEADER got;
          std::memcpy(&got, picture, sizeof got);
          held = held && got.biWidth == header.biWidth && got.biHeight == header.biHeight && got.biBitCount == 32;
        }
      }
      mdReadVideoEnd(video);
    } else {
      WAVEFORMATEX format{};
      const int32_t audio = mdReadAudioBegin(path.c_str(), &format, 0);
      held = held && audio >= MD_BEGIN_FAILED && audio < kMdSlots;
      if (audio < 0) continue;
      held = held && (format.nChannels == 1 || format.nChannels == 2);
      uint32_t first = 0;
      for (int i = 0; i < kReads; ++i) {
        const uint32_t count = 1 + uint32_t(random() % 6000);
        if (i % 2 == 0) first = uint32_t(random() % 300000);
        void* pcm = nullptr;
        const int32_t r = mdReadAudio(audio, first, count, &pcm, 0);
        held = held && r >= MD_READ_FAILED && r <= MD_READ_END && (r == MD_READ_FAILED || pcm);
        first += count;
      }
      mdReadAudioEnd(audio);
    }
  }
  return held;
}

}  // namespace

bool RunQueries(const uint8_t* data, size_t size) {
  return RunQueryKinds(data, size, {kFrameQuery, kKeepcutQuery, kAudioQuery, kIPictureCalls});
}

bool RunOneQuery(const uint8_t* data, size_t size) {
  return RunQueryKinds(data, size, {QueryKind((Control(data, size) >> kKindShift) & 3)});
}

bool RunReads(const uint8_t* data, size_t size) {
  return RunReaderKinds(data, size, {kVideoReader, kAudioReader}, kWholeFileFrames, kAnyPictures);
}

bool RunOneReader(const uint8_t* data, size_t size) {
  return RunReaderKinds(data, size, {ReaderKind((Control(data, size) >> kKindShift) & 1)}, kBoundedInputFrames,
                        kBoundedInputPictures);
}

}  // namespace mdfuzz
