// orvencode's main road: the encoder front end (EncFront.dll) loaded with
// the platform's LoadLibrary and driven as the host plug-in drives it:
// Open, Configure without a dialog, the standard, the flat record, Begin
// writing the file, pictures and PCM fed in step, both flushes, End, Close.
// RunFrontEnd takes these steps in turn: open (the inputs, the library and
// an instance), begin (the session's formats and options, MPEGEncodeBegin),
// feed (pictures and PCM, the flushes) and report (End, Close, the summary).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encfront/encfront.h"
#include "hosts/orvencode/options.h"
#include "win32/win32.h"

namespace orvencode {
namespace {

using Clock = std::chrono::steady_clock;

// The front end beside orvencode, loaded as a client loads it.
class FrontEndLibrary {
 public:
  bool Load() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    module_ = LoadLibraryA((std::string(OrvPathFolder(path)) + "EncFront.dll").c_str());
    return module_ != nullptr;
  }
  ~FrontEndLibrary() {
    if (module_) FreeLibrary(module_);
  }
  template <class T>
  T Entry(const char* name) const {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_ = nullptr;
};

// The progress the callback sees, on one line of stderr.
struct Progress {
  std::mutex lock;
  bool tty = false;
  bool video = false, audio = false, system = false;
  uint64_t planned = 0;         // pictures
  uint64_t plannedSamples = 0;  // audio alone
  uint64_t pictures = 0, samples = 0, bytes = 0;
  Clock::time_point start, last;
  bool printed = false;

  int Percent() const {
    if (video) return planned ? int(std::min<uint64_t>(100, pictures * 100 / planned)) : 0;
    return plannedSamples ? int(std::min<uint64_t>(100, samples * 100 / plannedSamples)) : 0;
  }
  void Print(bool last) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char line[160];
    if (video) {
      std::snprintf(line, sizeof line, "%llu/%llu pictures (%d%%), %llu bytes, %.1f s, %.1f pictures/s",
                    static_cast<unsigned long long>(pictures), static_cast<unsigned long long>(planned), Percent(),
                    static_cast<unsigned long long>(bytes), seconds, seconds > 0 ? pictures / seconds : 0.0);
    } else {
      std::snprintf(line, sizeof line, "%llu/%llu samples (%d%%), %llu bytes, %.1f s",
                    static_cast<unsigned long long>(samples), static_cast<unsigned long long>(plannedSamples),
                    Percent(), static_cast<unsigned long long>(bytes), seconds);
    }
    if (tty) std::fprintf(stderr, "\r%-78s%s", line, last ? "\n" : "");
    else std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    printed = true;
  }
  void Take(DWORD message, const MpegCodeData& d) {
    std::lock_guard<std::mutex> hold(lock);
    switch (message) {
      case ID_MPEG_FILEENCVIDEO:
      case ID_MPEG_FILEENCVIDEO_FLUSH:
        pictures += d.units;
        if (!system) bytes = d.streamTotal;
        break;
      case ID_MPEG_FILEENCAUDIO:
      case ID_MPEG_FILEENCAUDIO_FLUSH:
        samples += d.units;
        if (!system && !video) bytes = d.streamTotal;
        break;
      case ID_MPEG_FILESYSTEM:
      case ID_MPEG_FILESYSTEM_FLUSH:
        bytes = d.streamTotal;
        break;
      default:
        return;
    }
    const auto now = Clock::now();
    if (now - last >= (tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000))) {
      last = now;
      Print(false);
    }
  }
} g_progress;

std::atomic<DWORD> g_chunkBytes{0};

DWORD WINAPI OnMessage(HANDLE, DWORD message, ULONG_PTR parameter, DWORD) {
  if (message == ID_MPEG_BEGIN) g_chunkBytes = DWORD(parameter);
  else if (message != ID_MPEG_END && parameter) g_progress.Take(message, *reinterpret_cast<const MpegCodeData*>(parameter));
  return 0;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

int Failed(const char* call, DWORD result) {
  std::fprintf(stderr, "orvencode: %s failed: result %lu\n", call, static_cast<unsigned long>(result));
  return 1;
}

// The changes the options make to the standard's record.
void EditRecord(const Options& o, EncodeParamRecord& r) {
  EncodeVideoFields& v = r.video;
  if (o.bitRate) {
    v.bitRate = o.bitRate;
    // The system rate follows the streams.
    if (r.streamMode == 7 && v.bitRateMode == 0) r.systemRate = 2147483647u;
  }
  if (o.gop) {
    v.maxGroupInterval = DWORD(o.gop);
    v.maxFrameInterval = o.gop > 2 ? 2 : 0;
  }
  if (o.rateCode) v.pictureRate = DWORD(o.rateCode);
  if (o.interlaced) v.progressiveSequence = 0;
  if (o.fieldPrediction >= 0) v.fieldPrediction = DWORD(o.fieldPrediction);
  if (o.yuvMode >= 0) v.yuvMode = DWORD(o.yuvMode);
  if (o.preFilter >= 0) v.preFilter = DWORD(o.preFilter);
}

// The entry points orvencode calls.
struct FrontEndCalls {
  PFN_MPEGEncodeOpen open = nullptr;
  PFN_MPEGEncodeClose close = nullptr;
  PFN_MPEGEncodeConfigure configure = nullptr;
  PFN_MPEGEncodeSetWord setStandard = nullptr;
  PFN_MPEGEncodeRecord getParam = nullptr, setParam = nullptr;
  PFN_MPEGEncodeBegin begin = nullptr;
  PFN_MPEGEncodeEnd end = nullptr;
  PFN_MPEGFileEncode video = nullptr, audio = nullptr, videoFlush = nullptr, audioFlush = nullptr;

  FrontEndCalls() = default;
  explicit FrontEndCalls(const FrontEndLibrary& library)
      : open(library.Entry<PFN_MPEGEncodeOpen>("MPEGEncodeOpen")),
        close(library.Entry<PFN_MPEGEncodeClose>("MPEGEncodeClose")),
        configure(library.Entry<PFN_MPEGEncodeConfigure>("MPEGEncodeConfigure")),
        setStandard(library.Entry<PFN_MPEGEncodeSetWord>("MPEGEncodeSetStandard")),
        getParam(library.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeGetParam")),
        setParam(library.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeSetParam")),
        begin(library.Entry<PFN_MPEGEncodeBegin>("MPEGEncodeBegin")),
        end(library.Entry<PFN_MPEGEncodeEnd>("MPEGEncodeEnd")),
        video(library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeVideo")),
        audio(library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeAudio")),
        videoFlush(library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeVideoFlush")),
        audioFlush(library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeAudioFlush")) {}
};

// One session of the front end, from its inputs to the summary line.
struct FrontEndRun {
  explicit FrontEndRun(Options& options) : o(options) {}

  Options& o;
  bool videoOnly = false, audioOnly = false;
  // The pictures (none for an audio-only session) and their rate.
  std::unique_ptr<FrameSource> source;
  int rateNum = 0, rateDen = 1;
  double inputRate = 0;
  // A WAV file's PCM, read whole; the tone is made a chunk at a time as it
  // is fed (pcm.samples stays empty).
  PcmAudio pcm;
  bool tone = false;
  size_t toneFrames = 0, frameBytes = 0;

  FrontEndLibrary library;
  HANDLE h = nullptr;
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } picture{};
  PCMWAVEFORMAT wave{};
  EncodeTypeBlock type{};
  EncodeParamSet set{};
  EncodeParamRecord record{};
};

// The pictures and the PCM; false with a message.
bool OpenInputs(FrontEndRun& run) {
  Options& o = run.o;
  run.videoOnly = EndsWith(o.output, ".m2v") || EndsWith(o.output, ".m1v");
  run.audioOnly = EndsWith(o.output, ".mp2");
  if (!run.audioOnly) {
    run.source = OpenFrames(&o);
    if (!run.source) return false;
  } else if (o.frames <= 0) {
    o.frames = 300;
  }
  // The input rate: the file's, else the code given, else 29.97.
  run.rateNum = run.source ? run.source->RateNum() : 0;
  run.rateDen = run.source ? run.source->RateDen() : 1;
  if (!RateCodeFor(run.rateNum, run.rateDen)) {
    const int code = o.rateCode ? o.rateCode : 4;
    static const int kNum[9] = {30000, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static const int kDen[9] = {1001, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    run.rateNum = kNum[code];
    run.rateDen = kDen[code];
  }
  run.inputRate = double(run.rateNum) / run.rateDen;
  run.tone = !run.videoOnly && o.audio.empty();
  if (run.tone) {
    run.pcm.rate = orv::media::kToneRate;
    run.pcm.channels = orv::media::kToneChannels;
    run.toneFrames = orv::media::ToneFrames(o.frames / run.inputRate);
  } else if (!run.videoOnly) {
    std::string error;
    if (!ReadWavFile(o.audio, &run.pcm, &error)) {
      std::fprintf(stderr, "orvencode: %s\n", error.c_str());
      return false;
    }
  }
  run.frameBytes = size_t(run.pcm.channels) * 2;
  return true;
}

// EncFront.dll loaded and an instance of it opened; false with a message.
bool OpenFrontEnd(FrontEndRun& run, FrontEndCalls* calls) {
  if (!run.library.Load()) {
    std::fprintf(stderr, "orvencode: cannot load EncFront.dll\n");
    return false;
  }
  *calls = FrontEndCalls(run.library);
  run.h = calls->open ? calls->open() : nullptr;
  if (!run.h) {
    std::fprintf(stderr, "orvencode: MPEGEncodeOpen failed\n");
    return false;
  }
  return true;
}

// The session's formats, the standard and the options' record, the
// progress planned, then MPEGEncodeBegin writing the file. False with a
// message, the instance closed.
bool Begin(FrontEndRun& run, const FrontEndCalls& f) {
  Options& o = run.o;
  run.type = EncodeTypeBlock{DWORD(run.rateDen), DWORD(run.rateNum), DWORD(o.frames), 0};
  if (run.source) {
    run.picture.header = FrameFormat(run.source->Format(), run.source->Width(), run.source->Height());
    run.set.videoFormat = reinterpret_cast<BITMAPINFO*>(&run.picture);
    run.type.encodeType |= ENCODE_TYPE_VIDEO;
  }
  if (!run.videoOnly) {
    PCMWAVEFORMAT& wave = run.wave;
    wave.wf.wFormatTag = WAVE_FORMAT_PCM;
    wave.wf.nChannels = run.pcm.channels;
    wave.wf.nSamplesPerSec = run.pcm.rate;
    wave.wBitsPerSample = 16;
    wave.wf.nBlockAlign = WORD(run.pcm.channels * 2);
    wave.wf.nAvgBytesPerSec = run.pcm.rate * run.pcm.channels * 2;
    run.set.audioFormat = &wave;
    run.type.encodeType |= ENCODE_TYPE_AUDIO;
  }
  if (run.source && !run.videoOnly) run.type.encodeType |= ENCODE_TYPE_SYSTEM;
  run.set.typeBlock = &run.type;
  run.set.handOffTimeout = 10000;
  std::snprintf(run.set.outputName, sizeof run.set.outputName, "%s", o.output.c_str());

  const HANDLE h = run.h;
  auto fail = [&](const char* call, DWORD result) {
    f.close(h);
    Failed(call, result);
    return false;
  };
  DWORD r = f.configure(nullptr, h, &run.set, 4);
  if (r != ENC_OK) return fail("MPEGEncodeConfigure", r);
  if (run.source && (r = f.setStandard(h, DWORD(o.standard))) != ENC_OK) return fail("MPEGEncodeSetStandard", r);
  f.getParam(h, &run.record);
  EditRecord(o, run.record);
  if ((r = f.setParam(h, &run.record)) != ENC_OK) return fail("MPEGEncodeSetParam", r);
  f.getParam(h, &run.record);

  // The pictures the front end plans: the input's, converted to the coded
  // picture rate.
  const double ratio = PicturesPerSecond(int(run.record.video.pictureRate)) / run.inputRate;
  const double offset = ratio < 1.0 ? double(int(1.0 / ratio + 1e-8)) : 0.0;
  Progress& p = g_progress;
  p.tty = isatty(STDERR_FILENO) != 0;
  p.video = run.source != nullptr;
  p.audio = !run.videoOnly;
  p.system = (run.type.encodeType & ENCODE_TYPE_SYSTEM) != 0;
  p.planned = run.source ? uint64_t((o.frames + offset) * ratio) : 0;
  p.plannedSamples = run.tone ? run.toneFrames : run.pcm.channels ? run.pcm.samples.size() / run.pcm.channels : 0;
  p.start = p.last = Clock::now();

  EncodeCallBackInfo info{&OnMessage, nullptr, nullptr};
  if ((r = f.begin(h, &run.set, 1, &info)) != ENC_OK) return fail("MPEGEncodeBegin", r);
  return true;
}

// Pictures and PCM in step, then both flushes. False with a message when a
// feeding call fails (the session ended and the instance closed); a failed
// flush is reported and the session goes on to its end.
bool Feed(FrontEndRun& run, const FrontEndCalls& f) {
  const Options& o = run.o;
  const HANDLE h = run.h;
  // The other stream first on ENC_FEED_OTHER_FIRST, the same call again on
  // ENC_NO_FREE_SLOT.
  std::vector<uint8_t> pixels;
  const size_t total = run.tone ? run.toneFrames * run.frameBytes : run.pcm.samples.size() * 2;
  // The n bytes of PCM from byte `at` on (the tone's valid until the next call).
  std::vector<int16_t> toneChunk;
  auto pcmBytes = [&](size_t at, size_t n) -> const BYTE* {
    if (!run.tone) return reinterpret_cast<const BYTE*>(run.pcm.samples.data()) + at;
    const size_t first = at / run.frameBytes, last = (at + n + run.frameBytes - 1) / run.frameBytes;
    toneChunk.resize((last - first) * run.pcm.channels);
    orv::media::ToneSamples(first, last - first, toneChunk.data());
    return reinterpret_cast<const BYTE*>(toneChunk.data()) + at % run.frameBytes;
  };
  const DWORD chunk = g_chunkBytes ? g_chunkBytes.load() : 4096;
  int v = 0;
  size_t a = 0;
  bool audioFirst = false, more = run.source != nullptr;
  if (more) more = run.source->Next(&pixels);
  DWORD r = ENC_OK;
  while ((more && v < o.frames) || a < total) {
    const bool audioTurn = a < total && (!more || v >= o.frames || audioFirst);
    EncodeFeedData d{};
    if (audioTurn) {
      const DWORD n = DWORD(std::min<size_t>(chunk, total - a));
      d.word2 = ULONG_PTR(pcmBytes(a, n));
      d.word3 = n;
      r = f.audio(h, &d);
      if (r == ENC_OK) a += n;
    } else {
      d.word1 = ULONG_PTR(&run.picture.header);
      d.word2 = ULONG_PTR(pixels.data());
      r = f.video(h, &d);
      if (r == ENC_OK && ++v < o.frames) more = run.source->Next(&pixels);
    }
    if (r == ENC_FEED_OTHER_FIRST) {
      audioFirst = !audioTurn;
      if ((audioTurn && !more) || (!audioTurn && a >= total)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (r != ENC_OK && r != ENC_NO_FREE_SLOT) {
      break;
    }
  }
  if (r != ENC_OK) {
    f.end(h, 1);
    f.close(h);
    Failed(audioFirst ? "MPEGFileEncodeVideo" : "MPEGFileEncodeAudio", r);
    return false;
  }
  auto flush = [&](PFN_MPEGFileEncode call) {
    DWORD result;
    do {
      EncodeFeedData d{};
      result = call(h, &d);
    } while (result == ENC_NO_FREE_SLOT || result == ENC_FEED_OTHER_FIRST);
    return result;
  };
  if (run.source && (r = flush(f.videoFlush)) != ENC_OK) Failed("MPEGFileEncodeVideoFlush", r);
  if (total && (r = flush(f.audioFlush)) != ENC_OK) Failed("MPEGFileEncodeAudioFlush", r);
  return true;
}

// MPEGEncodeEnd and MPEGEncodeClose, then the summary line on success:
// the program's exit status.
int Report(FrontEndRun& run, const FrontEndCalls& f) {
  const DWORD r = f.end(run.h, 0);
  f.close(run.h);
  if (r != ENC_OK) return Failed("MPEGEncodeEnd", r);

  Progress& p = g_progress;
  const double seconds = std::chrono::duration<double>(Clock::now() - p.start).count();
  p.Print(true);
  const FrameSource* source = run.source.get();
  const double duration = source ? double(p.pictures) / PicturesPerSecond(int(run.record.video.pictureRate))
                                 : double(p.samples) / std::max<DWORD>(1, run.pcm.rate);
  std::string what = source ? std::to_string(p.pictures) + " frames " + std::to_string(source->Width()) + "x" +
                                  std::to_string(source->Height()) + " (" + PixelFormatName(source->Format()) + ")"
                            : std::string();
  if (!run.videoOnly)
    what += std::string(source ? " with " : "") + std::to_string(run.pcm.rate) + " Hz " +
            (run.pcm.channels == 1 ? "mono" : "stereo") + " audio";
  std::printf("%s: %s, %llu bytes, %.0f bit/s, %.2f s (%.1f frames/s)\n", run.o.output.c_str(), what.c_str(),
              static_cast<unsigned long long>(p.bytes), duration > 0 ? p.bytes * 8.0 / duration : 0.0, seconds,
              seconds > 0 ? p.pictures / seconds : 0.0);
  return 0;
}

}  // namespace

int RunFrontEnd(Options& o) {
  FrontEndRun run(o);
  if (!OpenInputs(run)) return 1;
  FrontEndCalls calls;
  if (!OpenFrontEnd(run, &calls) || !Begin(run, calls) || !Feed(run, calls)) return 1;
  return Report(run, calls);
}

}  // namespace orvencode
