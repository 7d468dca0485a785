// Sessions on scripted stand-ins of the video library and the multiplexer
// (fake_library.cpp) beside the system's own audio encoder.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "session_client.h"
#include "slowdown.h"

namespace encfront_test {

inline std::vector<Placement> ScriptedLibraries() { return {{"Qz2Audio.dll", "Qz2Audio.dll"}}; }

// The named event the scripted video library waits for on "h".
class FakeGate {
 public:
  FakeGate() : event_(CreateEventA(nullptr, TRUE, FALSE, "EncFrontFakeGate")) { ResetEvent(event_); }
  ~FakeGate() {
    SetEvent(event_);
    CloseHandle(event_);
  }
  FakeGate(const FakeGate&) = delete;
  FakeGate& operator=(const FakeGate&) = delete;
  void Open() { SetEvent(event_); }

 private:
  HANDLE event_;
};

// The scripts of the stand-ins for one test (null: the default).
struct Script {
  const char* cells = nullptr;
  const char* flush = nullptr;
  const char* muxVideo = nullptr;
  const char* muxAudio = nullptr;
};
class ScopedScript {
 public:
  explicit ScopedScript(const Script& s)
      : cells_("ENCFRONT_FAKE_VIDEO_CELLS", s.cells),
        flush_("ENCFRONT_FAKE_VIDEO_FLUSH", s.flush),
        video_("ENCFRONT_FAKE_MUX_VIDEO", s.muxVideo),
        audio_("ENCFRONT_FAKE_MUX_AUDIO", s.muxAudio) {}

 private:
  orv::test::ScopedEnv cells_, flush_, video_, audio_;
};

// The multiplexer's calls and the system worker's steps, in their order:
// one entry per QzSystemEncode ('v' or 'a', bytes, answer) and one per
// message 40 ('M', 0, status), as the test's recorder adds them.
struct MuxStep {
  char kind;
  DWORD bytes;
  DWORD answer;
};
inline std::vector<MuxStep> MuxSteps(const LibraryFolder& folder) {
  std::vector<MuxStep> steps;
  for (const std::string& line : folder.Log()) {
    std::istringstream in(line);
    std::string file, entry, stream;
    DWORD bytes = 0, answer = 0;
    if (line.rfind("M ", 0) == 0) {
      in >> entry >> answer;
      steps.push_back({'M', 0, answer});
    } else if (in >> file >> entry >> stream >> bytes >> answer && entry == "QzSystemEncode") {
      steps.push_back({stream == "video" ? 'v' : 'a', bytes, answer});
    }
  }
  return steps;
}
// Makes the recorder add its 40s to the folder's log.
inline void LogSystemSteps(Recorder& r, const LibraryFolder& folder) {
  r.onMessage = [&folder](const Message& m) {
    if (m.id == ID_MPEG_FILESYSTEM) folder.AppendLog("M " + std::to_string(m.status));
  };
}
// Calls of one entry point in the log.
inline size_t LoggedCalls(const LibraryFolder& folder, const std::string& entry) {
  size_t n = 0;
  for (const std::string& line : folder.Log())
    if (line.size() > entry.size() && line.compare(line.size() - entry.size(), entry.size(), entry) == 0 &&
        line[line.size() - entry.size() - 1] == ' ')
      ++n;
  return n;
}

// The setup of a scripted session: 720 x 480 (MPEG-2 row), no standard. The
// usual wait for a slot is 50 ms, longer in a sanitized build: its audio
// worker may hold every slot of the ring that long while the multiplexer
// needs audio, and the session would give up (65).
inline SessionSetup ScriptedSetup(WORD channels = 2, DWORD handOffTimeout = 50 * orv::test::kSlowdown,
                                  DWORD pictures = 300) {
  SessionSetup setup;
  setup.channels = channels;
  setup.standard = -1;
  setup.handOffTimeout = handOffTimeout;
  setup.pictures = pictures;
  return setup;
}

inline auto Pattern(LONG width = 720, LONG height = 480) {
  return [width, height](int i, std::vector<BYTE>* p) { PatternPicture(i, width, height, p); };
}

// Pictures fed one at a time, each waited for until its worker reported
// it: 0, or the first refusal (64 is asked again).
inline DWORD PicturesCoded(Session& s, int pictures) {
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  for (int i = 0; i < pictures; ++i) {
    DWORD r;
    while ((r = s.Picture(p)) == ENC_NO_FREE_SLOT) {
    }
    if (r != ENC_OK) return r;
    s.recorder().WaitFor(ID_MPEG_FILEENCVIDEO, size_t(i) + 1);
  }
  return ENC_OK;
}

// A session of 30 pictures whose video ends early: the pictures with two
// seconds of their audio, the video's flush, then audio on, a chunk at a
// time, until `enough` holds, the audio is spent or a call gives up. The
// last answer; *fed the audio bytes fed.
inline DWORD FeedAudioPastTheVideo(Session& s, double seconds, const std::function<bool()>& enough,
                                   size_t* fed = nullptr) {
  const std::vector<int16_t> pcm = Tone(DWORD(44100 * seconds), 2, 44100);
  const std::vector<int16_t> first(pcm.begin(), pcm.begin() + 44100 * 2 * 2);
  if (const DWORD r = s.FeedAll(Pattern(), first, 30, 0, false)) return r;
  if (const DWORD r = s.VideoFlush()) return r;
  size_t at = first.size() * 2;
  DWORD r = ENC_OK;
  while (!enough() && at + s.ChunkBytes() <= pcm.size() * 2 && r != ENC_GIVEN_UP) {
    r = s.Pcm(reinterpret_cast<const BYTE*>(pcm.data()) + at, s.ChunkBytes());
    if (r == ENC_OK) at += s.ChunkBytes();
  }
  if (fed) *fed = at;
  return r;
}

}  // namespace encfront_test
