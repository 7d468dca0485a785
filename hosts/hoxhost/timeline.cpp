/*
 * Turns a text timeline of video and audio scenes into the answers a plug-in gets from its host
 * through one callback. Parsing gives each scene a position among those of its kind, and an asked
 * frame or sample is mapped back through that position to a place in a source. The host fetches it
 * through a reader opened on first use and hands out pointers to buffers it owns, which a later
 * question may overwrite. It keeps only a pointer to the timeline, which must outlive it.
 */
#include "hosts/hoxhost/timeline.h"

#include "hostplay/hostplay.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hoxhost {
namespace {

constexpr WORD kDibBits24 = 24, kDibBits32 = 32;
constexpr DWORD kReaderFlags = 0;
constexpr const char* kPlaybackFile = "HoxMPEG.dll";

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

size_t RowBytes(int width, int bits) { return (size_t(width) * bits / 8 + 3) & ~size_t{3}; }

}  // namespace

// ---------------------------------------------------------------------
// The timeline.

bool Timeline::Parse(const std::string& text, std::string* error) {
  // Starting from nothing lets one object be parsed again. After a failure the scenes before the
  // bad line remain, so a timeline is for use only when this returned true.
  scenes_.clear();
  frames_ = samples_ = 0;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream words(line);
    std::string kind, source, rest;
    // Read as 64 bits so that an end such as 4294967296 arrives whole and can be refused before it
    // is narrowed to a DWORD.
    long long first = -1, end = -1;
    if (!(words >> kind >> source >> first >> end) || (words >> rest) || (kind != "video" && kind != "audio") ||
        first < 0 || end <= first || end > 0xFFFFFFFFll) {
      *error = "timeline line " + std::to_string(number) + ": expected \"video|audio SOURCE|- FIRST END\"";
      return false;
    }
    TimelineScene s;
    s.video = kind == "video";
    s.source = source == "-" ? "" : source;
    s.first = DWORD(first);
    s.end = DWORD(end);
    DWORD& total = s.video ? frames_ : samples_;
    s.position = total;
    // The sum is taken in 64 bits before the total changes, so the positions of a kind never wrap.
    if (uint64_t(total) + s.Length() > 0xFFFFFFFFull) {
      *error = "timeline line " + std::to_string(number) + ": the timeline is too long";
      return false;
    }
    total += s.Length();
    scenes_.push_back(s);
  }
  if (scenes_.empty()) {
    *error = "the timeline has no scene";
    return false;
  }
  return true;
}

bool Timeline::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), error);
}

// Scenes of one kind lie end to end, so at most one matches. Testing position >= s.position first
// keeps the unsigned subtraction from wrapping. The pointer leads into scenes_ and is good until
// the next Parse.
const TimelineScene* Timeline::SceneAt(bool video, DWORD position) const {
  for (const TimelineScene& s : scenes_)
    if (s.video == video && position >= s.position && position - s.position < s.Length()) return &s;
  return nullptr;
}

const TimelineScene* Timeline::FirstSource(bool video) const {
  for (const TimelineScene& s : scenes_)
    if (s.video == video && !s.source.empty()) return &s;
  return nullptr;
}

// ---------------------------------------------------------------------
// Pictures and ranges.

std::vector<uint8_t> Dib24FromDib(const void* picture) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, picture, sizeof h);
  // The header must be the plain BITMAPINFOHEADER because the pixels are taken to follow it
  // directly. Anything refused comes back as an empty vector, which Picture reports as a problem.
  if (h.biSize != sizeof h || (h.biBitCount != kDibBits24 && h.biBitCount != kDibBits32) || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biCompression != BI_RGB)
    return {};
  // A negative height marks a top-down picture. The sign stays in the output header and the rows
  // are copied in the order they have, so the picture is not flipped.
  const int width = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const size_t from = RowBytes(width, h.biBitCount), to = RowBytes(width, kDibBits24);
  const size_t step = h.biBitCount / 8;
  BITMAPINFOHEADER out = h;
  out.biBitCount = kDibBits24;
  out.biSizeImage = DWORD(to * rows);
  out.biClrUsed = 0;
  std::vector<uint8_t> dib(sizeof out + out.biSizeImage, 0);
  std::memcpy(dib.data(), &out, sizeof out);
  const uint8_t* src = static_cast<const uint8_t*>(picture) + sizeof h;
  uint8_t* dst = dib.data() + sizeof out;
  // Three bytes of each pixel are copied, and the fourth byte of a 32-bit pixel is skipped.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) std::memcpy(dst + y * to + 3 * size_t(x), src + y * from + step * x, 3);
  return dib;
}

// ranges_ maps a first member to an exclusive end, and its ranges never overlap or touch. Add
// keeps that by merging: with 0 to 5, 10 to 20 and 30 to 31 held, Add(4, 31) grows to 0 to 31 and
// erases all three.
void RangeSet::Add(DWORD first, DWORD end) {
  if (end <= first) return;
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin() && std::prev(it)->second >= first) {
    --it;
    first = it->first;
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  while (it != ranges_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_[first] = end;
}

// No member lies in two ranges, so the lengths simply add up.
DWORD RangeSet::Count() const {
  DWORD n = 0;
  for (const auto& [first, end] : ranges_) n += end - first;
  return n;
}

std::string RangeSet::Text() const {
  if (ranges_.empty()) return "none";
  std::string text;
  for (const auto& [first, end] : ranges_) {
    if (!text.empty()) text += ' ';
    text += std::to_string(first) + "-" + std::to_string(end - 1);
  }
  return text;
}

// ---------------------------------------------------------------------
// The readers.

namespace {

// The playback module's readers, which the plug-in's own forward to, for
// a plug-in built without them. The host holds their readers under the
// plug-in's reader types; the lambdas have exactly the plug-in's types and
// call the module's readers through exactly theirs.
struct ModuleReaders {
  PFN_HOXMPEG_ReadVideoBegin videoBegin = nullptr;
  PFN_HOXMPEG_ReadVideo video = nullptr;
  PFN_HOXMPEG_ReadVideoEnd videoEnd = nullptr;
  PFN_HOXMPEG_ReadAudioBegin audioBegin = nullptr;
  PFN_HOXMPEG_ReadAudio audio = nullptr;
  PFN_HOXMPEG_ReadAudioEnd audioEnd = nullptr;
} g_module;

// Lambdas without captures turn into plain function pointers but carry no state, so they reach the
// module through g_module. Binding another module later therefore also redirects readers handed
// out before. If one export is absent, the result has none of them set.
SourceReaders ModuleReadersOf(HMODULE playback) {
  Bind(playback, "HOXMPEG_ReadVideoBegin", &g_module.videoBegin);
  Bind(playback, "HOXMPEG_ReadVideo", &g_module.video);
  Bind(playback, "HOXMPEG_ReadVideoEnd", &g_module.videoEnd);
  Bind(playback, "HOXMPEG_ReadAudioBegin", &g_module.audioBegin);
  Bind(playback, "HOXMPEG_ReadAudio", &g_module.audio);
  Bind(playback, "HOXMPEG_ReadAudioEnd", &g_module.audioEnd);
  SourceReaders r;
  if (!g_module.videoBegin || !g_module.video || !g_module.videoEnd || !g_module.audioBegin || !g_module.audio ||
      !g_module.audioEnd)
    return r;
  r.videoBegin = [](const char* name, BITMAPINFOHEADER* h, DWORD flags) -> HoxVideoReader* {
    return reinterpret_cast<HoxVideoReader*>(g_module.videoBegin(name, h, flags));
  };
  r.video = [](HoxVideoReader* reader, DWORD frame, void** out, DWORD flags) -> DWORD {
    return DWORD(g_module.video(reinterpret_cast<HoxMpegReader*>(reader), int32_t(frame), out, flags));
  };
  r.videoEnd = [](HoxVideoReader* reader) -> DWORD {
    g_module.videoEnd(reinterpret_cast<HoxMpegReader*>(reader));
    return 0;
  };
  r.audioBegin = [](const char* name, WAVEFORMATEX* f, DWORD flags) -> HoxAudioReader* {
    return reinterpret_cast<HoxAudioReader*>(g_module.audioBegin(name, f, flags));
  };
  r.audio = [](HoxAudioReader* reader, DWORD first, DWORD count, void** out, DWORD flags) -> DWORD {
    return DWORD(g_module.audio(reinterpret_cast<HoxMpegReader*>(reader), first, count, out, flags));
  };
  r.audioEnd = [](HoxAudioReader* reader) -> DWORD {
    g_module.audioEnd(reinterpret_cast<HoxMpegReader*>(reader));
    return 0;
  };
  return r;
}

}  // namespace

// The readers come as a whole set from the plug-in or from the playback module, never mixed,
// because a handle has to go back to the set of functions that opened it.
SourceReaders BindSourceReaders(HMODULE module) {
  SourceReaders r;
  Bind(module, "HOXDRIVER_ReadVideoBegin", &r.videoBegin);
  Bind(module, "HOXDRIVER_ReadVideo", &r.video);
  Bind(module, "HOXDRIVER_ReadVideoEnd", &r.videoEnd);
  Bind(module, "HOXDRIVER_ReadAudioBegin", &r.audioBegin);
  Bind(module, "HOXDRIVER_ReadAudio", &r.audio);
  Bind(module, "HOXDRIVER_ReadAudioEnd", &r.audioEnd);
  if (r.Complete()) return r;
  // This finds the module only if it is already loaded and takes no reference to it, so it has to
  // stay loaded as long as the readers are used.
  HMODULE playback = GetModuleHandleA(kPlaybackFile);
  return playback ? ModuleReadersOf(playback) : SourceReaders{};
}

// ---------------------------------------------------------------------
// The host.

TimelineHost::TimelineHost(const Timeline* timeline, SourceReaders readers, int width, int height,
                           DWORD frameRate, const PCMWAVEFORMAT& format, Script script)
    : timeline_(timeline),
      readers_(readers),
      plain_(&media_, std::move(script)),
      width_(width),
      height_(height),
      frameRate_(frameRate),
      format_(format) {
  media_.UsePattern(width, height, timeline->FrameCount(), frameRate);
  // The tone's count stands for the audio's in the progress line.
  const DWORD rate = format.wf.nSamplesPerSec ? format.wf.nSamplesPerSec : 1;
  // frameRate counts thousandths of a frame per second. For audio alone, 44100 samples at 44100 Hz
  // and 29970 give 29 whole frames, and the 1 added covers the part left over.
  const uint64_t frames = timeline->HasVideo() ? timeline->FrameCount()
                                               : uint64_t(timeline->SampleCount()) * frameRate / 1000 / rate + 1;
  if (timeline->HasAudio()) media_.UseTone(DWORD(frames), frameRate);
}

TimelineHost::~TimelineHost() {
  for (auto& [name, reader] : videoReaders_)
    if (reader) readers_.videoEnd(reader);
  for (auto& [name, reader] : audioReaders_)
    if (reader.first) readers_.audioEnd(reader.first);
}

HoxHostInfo TimelineHost::Info(HoxOptions* options) const {
  HoxHostInfo h = {};
  if (timeline_->HasVideo()) {
    h.bVideo = 1;
    h.dwFrameRate = frameRate_;
    h.dwWidth = DWORD(width_);
    h.dwHeight = DWORD(height_);
    h.dwFrameCount = timeline_->FrameCount();
  }
  if (timeline_->HasAudio()) {
    h.bAudio = 1;
    h.audio = format_;
    h.dwSampleCount = timeline_->SampleCount();
  }
  h.callback = &TimelineHost::Callback;
  h.options = options;
  h.dwFrameType = HOX_FRAME_PROGRESSIVE;
  return h;
}

// host has to point to the TimelineHost itself, as the cast cannot check it.
int HOXCALLBACK TimelineHost::Callback(void* host, DWORD command, DWORD a, DWORD b, void* out) {
  return static_cast<TimelineHost*>(host)->Answer(command, a, b, out);
}

int TimelineHost::Answer(DWORD command, DWORD a, DWORD b, void* out) {
  switch (command) {
    case HOX_VIDEO_SCENE:
    case HOX_AUDIO_SCENE: {
      const TimelineScene* s = timeline_->SceneAt(command == HOX_VIDEO_SCENE, a);
      if (!s || !out || b != HOX_SCENE_QUERY || (command == HOX_AUDIO_SCENE && hideAudioScenes_)) return 0;
      // The scene is told from the asked position on: frame 12 in a title placed at 10 starts at 0
      // + 2. fileName points into the timeline's own string, and video and audio questions share
      // scene_, so the next scene answer replaces this one.
      scene_.fileName = s->source.empty() ? nullptr : s->source.c_str();
      scene_.start = s->first + (a - s->position);
      scene_.end = s->end;
      *static_cast<HoxScene**>(out) = &scene_;
      return 1;
    }
    case HOX_PICTURE:
    case HOX_PICTURE_AGAIN: {
      // The scripted answers (a stop, a repeat) come first.
      const Script& script = plain_.script();
      // The stop and the repeat return before the frame is recorded or read, so framesAsked_
      // leaves them out. The repeat applies to HOX_PICTURE alone, or a plug-in that asks again as
      // told would never get the frame.
      if (long(a) == script.stopFrame) return script.stopAnswer;
      if (command == HOX_PICTURE && script.repeatFrames.count(a)) return HOX_ASK_AGAIN;
      framesAsked_.Add(a, a + 1);
      if (!out || !Picture(a)) return 0;
      *static_cast<void**>(out) = hostPicture_.data();
      return 1;
    }
    case HOX_AUDIO:
    case HOX_AUDIO_AGAIN: {
      samplesAsked_.Add(a, a + b);
      if (!out || !Audio(a, b)) return 0;
      *static_cast<void**>(out) = pcm_.data();
      return 1;
    }
    default:
      return plain_.Answer(command, a, b, out);
  }
}

HoxVideoReader* TimelineHost::VideoReader(const std::string& source) {
  auto it = videoReaders_.find(source);
  if (it != videoReaders_.end()) return it->second;
  BITMAPINFOHEADER header = {};
  HoxVideoReader* reader = readers_.videoBegin ? readers_.videoBegin(source.c_str(), &header, kReaderFlags) : nullptr;
  // A null reader is kept too, so a source that failed to open is not tried again for every frame.
  videoReaders_[source] = reader;
  return reader;
}

// The format is kept beside the reader because it is filled in only on opening, while Audio checks
// it on each use.
HoxAudioReader* TimelineHost::AudioReader(const std::string& source, WAVEFORMATEX* format) {
  auto it = audioReaders_.find(source);
  if (it == audioReaders_.end()) {
    WAVEFORMATEX f = {};
    HoxAudioReader* reader = readers_.audioBegin ? readers_.audioBegin(source.c_str(), &f, kReaderFlags) : nullptr;
    it = audioReaders_.emplace(source, std::make_pair(reader, f)).first;
  }
  *format = it->second.second;
  return it->second.first;
}

bool TimelineHost::Picture(DWORD frame) {
  problem_.clear();
  const TimelineScene* s = timeline_->SceneAt(true, frame);
  if (!s) {
    problem_ = "no video scene at frame " + std::to_string(frame);
    return false;
  }
  if (s->source.empty()) {
    // A title counts its pattern from its own first frame.
    return media_.Picture(frame - s->position, &hostPicture_);
  }
  HoxVideoReader* reader = VideoReader(s->source);
  void* picture = nullptr;
  if (!reader || !readers_.video(reader, s->first + (frame - s->position), &picture, kReaderFlags) || !picture) {
    problem_ = "cannot read frame " + std::to_string(s->first + (frame - s->position)) + " of " + s->source;
    return false;
  }
  // The converted copy belongs to the host, so the reader may reuse its own buffer on the next
  // read.
  hostPicture_ = Dib24FromDib(picture);
  if (hostPicture_.empty()) problem_ = "a picture of " + s->source + " is not a 24- or 32-bit DIB";
  return !hostPicture_.empty();
}

bool TimelineHost::Audio(DWORD first, DWORD count) {
  problem_.clear();
  const size_t align = format_.wf.nBlockAlign;
  // Zeros are what silent scenes and the stretch past the timeline's end deliver; only scenes with
  // a source are written over them.
  pcm_.assign(size_t(count) * align, 0);
  for (DWORD done = 0; done < count;) {
    const DWORD position = first + done;
    const TimelineScene* s = timeline_->SceneAt(false, position);
    if (!s) break;  // past the timeline: silence
    // Each pass stays within one scene: 40 samples from 90, with a scene ending at 100, are taken
    // as 10 and then 30. position lies inside the scene, so n is at least 1 and the loop moves on.
    const DWORD n = std::min(count - done, s->Length() - (position - s->position));
    if (!s->source.empty()) {
      WAVEFORMATEX f = {};
      HoxAudioReader* reader = AudioReader(s->source, &f);
      void* pcm = nullptr;
      // The copy below counts n * align bytes, so a source with another block size is refused
      // before it is read.
      if (!reader || f.nBlockAlign != align ||
          !readers_.audio(reader, s->first + (position - s->position), n, &pcm, kReaderFlags) || !pcm) {
        problem_ = "cannot read the audio of " + s->source + " in the timeline's format";
        return false;
      }
      std::memcpy(pcm_.data() + size_t(done) * align, pcm, size_t(n) * align);
    }
    done += n;
  }
  return true;
}

}  // namespace hoxhost
