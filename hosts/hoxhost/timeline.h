// The host's timeline for Keepcut rendering: video and audio scenes laid
// end to end, each from an MPEG source (a range of its frames or samples)
// or from nothing (a title of the moving pattern, or silence). The host
// answers the plug-in's scene questions from it, and its pictures and
// samples through readers of the sources; it records what the plug-in
// asked for, so that copied and re-encoded frames can be told apart.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostplugin/hostapi.h"
#include "hosts/hoxhost/host.h"
#include "win32/win32.h"

namespace hoxhost {

struct TimelineScene {
  bool video = true;
  std::string source;  // empty: a title (video) or silence (audio)
  DWORD first = 0;     // in the source: frames or samples
  DWORD end = 0;       // exclusive
  DWORD position = 0;  // on the timeline
  DWORD Length() const { return end - first; }
};

class Timeline {
 public:
  // One scene per line: "video" or "audio", the source or "-", the first
  // and the end frame (or sample) in the source. Blank lines and lines
  // starting with '#' are skipped. False with a message.
  bool Parse(const std::string& text, std::string* error);
  bool Load(const std::string& path, std::string* error);

  const std::vector<TimelineScene>& Scenes() const { return scenes_; }
  DWORD FrameCount() const { return frames_; }
  DWORD SampleCount() const { return samples_; }
  bool HasVideo() const { return frames_ > 0; }
  bool HasAudio() const { return samples_ > 0; }
  // The scene of a kind that holds a timeline position, or null.
  const TimelineScene* SceneAt(bool video, DWORD position) const;
  // The first scene of a kind with a source, or null.
  const TimelineScene* FirstSource(bool video) const;

 private:
  std::vector<TimelineScene> scenes_;
  DWORD frames_ = 0, samples_ = 0;
};

// Reading the sources: the plug-in's readers, bound by name and called
// through pointers of exactly the exports' types.
struct SourceReaders {
  decltype(&HOXDRIVER_ReadVideoBegin) videoBegin = nullptr;
  decltype(&HOXDRIVER_ReadVideo) video = nullptr;
  decltype(&HOXDRIVER_ReadVideoEnd) videoEnd = nullptr;
  decltype(&HOXDRIVER_ReadAudioBegin) audioBegin = nullptr;
  decltype(&HOXDRIVER_ReadAudio) audio = nullptr;
  decltype(&HOXDRIVER_ReadAudioEnd) audioEnd = nullptr;
  bool Complete() const { return videoBegin && video && videoEnd && audioBegin && audio && audioEnd; }
};

// The plug-in's readers (HOXDRIVER_Read*), else those of the playback
// module it has loaded, which its own forward to.
SourceReaders BindSourceReaders(HMODULE plugin);

// A packed 24-bit DIB of a packed 24- or 32-bit DIB (the same row order);
// empty for any other picture.
std::vector<uint8_t> Dib24FromDib(const void* picture);

// Ranges of numbers asked for, merged where they touch.
class RangeSet {
 public:
  void Add(DWORD first, DWORD end);
  const std::map<DWORD, DWORD>& Ranges() const { return ranges_; }  // first -> end
  DWORD Count() const;
  // "a-b c-d" with inclusive ends; "none" when empty.
  std::string Text() const;

 private:
  std::map<DWORD, DWORD> ranges_;
};

// The host of a Keepcut render: commands 7 and 8 from the timeline, 1 and
// 2 from the sources, the pattern and silence; progress, the encode begin
// and the scripted stops through the plain host.
class TimelineHost {
 public:
  // The title pattern's size and rate; audio in `format`.
  TimelineHost(const Timeline* timeline, SourceReaders readers, int width, int height, DWORD frameRate,
               const PCMWAVEFORMAT& format, Script script);
  ~TimelineHost();

  HoxHostInfo Info(HoxOptions* options) const;
  int Answer(DWORD command, DWORD a, DWORD b, void* out);
  static int HOXCALLBACK Callback(void* host, DWORD command, DWORD a, DWORD b, void* out);

  const RangeSet& FramesAsked() const { return framesAsked_; }
  const RangeSet& SamplesAsked() const { return samplesAsked_; }
  Host& Plain() { return plain_; }
  // From now on command 8 names no scene (the audio still comes).
  void HideAudioScenes() { hideAudioScenes_ = true; }
  // Why the last picture or audio could not be given (empty when it could).
  const std::string& Problem() const { return problem_; }

 private:
  bool Picture(DWORD frame);
  bool Audio(DWORD first, DWORD count);
  HoxVideoReader* VideoReader(const std::string& source);
  HoxAudioReader* AudioReader(const std::string& source, WAVEFORMATEX* format);

  const Timeline* timeline_;
  SourceReaders readers_;
  Media media_;  // the title pattern and the progress totals
  Host plain_;
  int width_, height_;
  DWORD frameRate_;
  PCMWAVEFORMAT format_;
  std::map<std::string, HoxVideoReader*> videoReaders_;
  std::map<std::string, std::pair<HoxAudioReader*, WAVEFORMATEX>> audioReaders_;
  std::vector<uint8_t> picture_, pcm_;
  std::vector<uint8_t> hostPicture_;
  RangeSet framesAsked_, samplesAsked_;
  HoxScene scene_ = {};
  std::string problem_;
  bool hideAudioScenes_ = false;
};

}  // namespace hoxhost
