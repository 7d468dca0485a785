// orvencode's main road: the encoder front end (EncFront.dll) loaded with
// the platform's LoadLibrary and driven as the host plug-in drives it:
// Open, Configure without a dialog, the standard, the flat record, Begin
// writing the file, pictures and PCM fed in step, both flushes, End, Close.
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

}  // namespace

int RunFrontEnd(Options& o) {
  const bool videoOnly = EndsWith(o.output, ".m2v") || EndsWith(o.output, ".m1v");
  const bool audioOnly = EndsWith(o.output, ".mp2");
  std::unique_ptr<FrameSource> source;
  if (!audioOnly) {
    source = OpenFrames(&o);
    if (!source) return 1;
  } else if (o.frames <= 0) {
    o.frames = 300;
  }
  // The input rate: the file's, else the code given, else 29.97.
  int rateNum = source ? source->RateNum() : 0, rateDen = source ? source->RateDen() : 1;
  if (!RateCodeFor(rateNum, rateDen)) {
    const int code = o.rateCode ? o.rateCode : 4;
    static const int kNum[9] = {30000, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static const int kDen[9] = {1001, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    rateNum = kNum[code];
    rateDen = kDen[code];
  }
  const double inputRate = double(rateNum) / rateDen;
  // A WAV file's PCM, read whole; the tone is made a chunk at a time as it
  // is fed (pcm.samples stays empty).
  PcmAudio pcm;
  const bool tone = !videoOnly && o.audio.empty();
  size_t toneFrames = 0;
  if (tone) {
    pcm.rate = orv::media::kToneRate;
    pcm.channels = orv::media::kToneChannels;
    toneFrames = orv::media::ToneFrames(o.frames / inputRate);
  } else if (!videoOnly) {
    std::string error;
    if (!ReadWavFile(o.audio, &pcm, &error)) {
      std::fprintf(stderr, "orvencode: %s\n", error.c_str());
      return 1;
    }
  }
  const size_t frameBytes = size_t(pcm.channels) * 2;

  FrontEndLibrary library;
  if (!library.Load()) {
    std::fprintf(stderr, "orvencode: cannot load EncFront.dll\n");
    return 1;
  }
  auto open = library.Entry<PFN_MPEGEncodeOpen>("MPEGEncodeOpen");
  auto close = library.Entry<PFN_MPEGEncodeClose>("MPEGEncodeClose");
  auto configure = library.Entry<PFN_MPEGEncodeConfigure>("MPEGEncodeConfigure");
  auto setStandard = library.Entry<PFN_MPEGEncodeSetWord>("MPEGEncodeSetStandard");
  auto getParam = library.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeGetParam");
  auto setParam = library.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeSetParam");
  auto begin = library.Entry<PFN_MPEGEncodeBegin>("MPEGEncodeBegin");
  auto end = library.Entry<PFN_MPEGEncodeEnd>("MPEGEncodeEnd");
  auto video = library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeVideo");
  auto audio = library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeAudio");
  auto videoFlush = library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeVideoFlush");
  auto audioFlush = library.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeAudioFlush");
  HANDLE h = open ? open() : nullptr;
  if (!h) {
    std::fprintf(stderr, "orvencode: MPEGEncodeOpen failed\n");
    return 1;
  }

  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } picture{};
  PCMWAVEFORMAT wave{};
  EncodeTypeBlock type{DWORD(rateDen), DWORD(rateNum), DWORD(o.frames), 0};
  EncodeParamSet set{};
  if (source) {
    picture.header = FrameFormat(source->Format(), source->Width(), source->Height());
    set.videoFormat = reinterpret_cast<BITMAPINFO*>(&picture);
    type.encodeType |= ENCODE_TYPE_VIDEO;
  }
  if (!videoOnly) {
    wave.wf.wFormatTag = WAVE_FORMAT_PCM;
    wave.wf.nChannels = pcm.channels;
    wave.wf.nSamplesPerSec = pcm.rate;
    wave.wBitsPerSample = 16;
    wave.wf.nBlockAlign = WORD(pcm.channels * 2);
    wave.wf.nAvgBytesPerSec = pcm.rate * pcm.channels * 2;
    set.audioFormat = &wave;
    type.encodeType |= ENCODE_TYPE_AUDIO;
  }
  if (source && !videoOnly) type.encodeType |= ENCODE_TYPE_SYSTEM;
  set.typeBlock = &type;
  set.handOffTimeout = 10000;
  std::snprintf(set.outputName, sizeof set.outputName, "%s", o.output.c_str());

  int status = 1;
  DWORD r = configure(nullptr, h, &set, 4);
  if (r != ENC_OK) return close(h), Failed("MPEGEncodeConfigure", r);
  if (source && (r = setStandard(h, DWORD(o.standard))) != ENC_OK) return close(h), Failed("MPEGEncodeSetStandard", r);
  EncodeParamRecord record{};
  getParam(h, &record);
  EditRecord(o, record);
  if ((r = setParam(h, &record)) != ENC_OK) return close(h), Failed("MPEGEncodeSetParam", r);
  getParam(h, &record);

  // The pictures the front end plans: the input's, converted to the coded
  // picture rate.
  const double ratio = PicturesPerSecond(int(record.video.pictureRate)) / inputRate;
  const double offset = ratio < 1.0 ? double(int(1.0 / ratio + 1e-8)) : 0.0;
  Progress& p = g_progress;
  p.tty = isatty(STDERR_FILENO) != 0;
  p.video = source != nullptr;
  p.audio = !videoOnly;
  p.system = (type.encodeType & ENCODE_TYPE_SYSTEM) != 0;
  p.planned = source ? uint64_t((o.frames + offset) * ratio) : 0;
  p.plannedSamples = tone ? toneFrames : pcm.channels ? pcm.samples.size() / pcm.channels : 0;
  p.start = p.last = Clock::now();

  EncodeCallBackInfo info{&OnMessage, nullptr, nullptr};
  if ((r = begin(h, &set, 1, &info)) != ENC_OK) return close(h), Failed("MPEGEncodeBegin", r);

  // Pictures and PCM in step: the other stream first on ENC_FEED_OTHER_FIRST,
  // the same call again on ENC_NO_FREE_SLOT.
  std::vector<uint8_t> pixels;
  const size_t total = tone ? toneFrames * frameBytes : pcm.samples.size() * 2;
  // The n bytes of PCM from byte `at` on (the tone's valid until the next call).
  std::vector<int16_t> toneChunk;
  auto pcmBytes = [&](size_t at, size_t n) -> const BYTE* {
    if (!tone) return reinterpret_cast<const BYTE*>(pcm.samples.data()) + at;
    const size_t first = at / frameBytes, last = (at + n + frameBytes - 1) / frameBytes;
    toneChunk.resize((last - first) * pcm.channels);
    orv::media::ToneSamples(first, last - first, toneChunk.data());
    return reinterpret_cast<const BYTE*>(toneChunk.data()) + at % frameBytes;
  };
  const DWORD chunk = g_chunkBytes ? g_chunkBytes.load() : 4096;
  int v = 0;
  size_t a = 0;
  bool audioFirst = false, more = source != nullptr;
  if (more) more = source->Next(&pixels);
  r = ENC_OK;
  while ((more && v < o.frames) || a < total) {
    const bool audioTurn = a < total && (!more || v >= o.frames || audioFirst);
    EncodeFeedData d{};
    if (audioTurn) {
      const DWORD n = DWORD(std::min<size_t>(chunk, total - a));
      d.word2 = ULONG_PTR(pcmBytes(a, n));
      d.word3 = n;
      r = audio(h, &d);
      if (r == ENC_OK) a += n;
    } else {
      d.word1 = ULONG_PTR(&picture.header);
      d.word2 = ULONG_PTR(pixels.data());
      r = video(h, &d);
      if (r == ENC_OK && ++v < o.frames) more = source->Next(&pixels);
    }
    if (r == ENC_FEED_OTHER_FIRST) {
      audioFirst = !audioTurn;
      if ((audioTurn && !more) || (!audioTurn && a >= total)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (r != ENC_OK && r != ENC_NO_FREE_SLOT) {
      break;
    }
  }
  if (r != ENC_OK) {
    end(h, 1);
    close(h);
    return Failed(audioFirst ? "MPEGFileEncodeVideo" : "MPEGFileEncodeAudio", r);
  }
  auto flush = [&](PFN_MPEGFileEncode call) {
    DWORD f;
    do {
      EncodeFeedData d{};
      f = call(h, &d);
    } while (f == ENC_NO_FREE_SLOT || f == ENC_FEED_OTHER_FIRST);
    return f;
  };
  if (source && (r = flush(videoFlush)) != ENC_OK) Failed("MPEGFileEncodeVideoFlush", r);
  if (total && (r = flush(audioFlush)) != ENC_OK) Failed("MPEGFileEncodeAudioFlush", r);
  r = end(h, 0);
  close(h);
  if (r != ENC_OK) return Failed("MPEGEncodeEnd", r);
  status = 0;

  const double seconds = std::chrono::duration<double>(Clock::now() - p.start).count();
  p.Print(true);
  const double duration = source ? double(p.pictures) / PicturesPerSecond(int(record.video.pictureRate))
                                 : double(p.samples) / std::max<DWORD>(1, pcm.rate);
  std::string what = source ? std::to_string(p.pictures) + " frames " + std::to_string(source->Width()) + "x" +
                                  std::to_string(source->Height()) + " (" + PixelFormatName(source->Format()) + ")"
                            : std::string();
  if (!videoOnly)
    what += std::string(source ? " with " : "") + std::to_string(pcm.rate) + " Hz " +
            (pcm.channels == 1 ? "mono" : "stereo") + " audio";
  std::printf("%s: %s, %llu bytes, %.0f bit/s, %.2f s (%.1f frames/s)\n", o.output.c_str(), what.c_str(),
              static_cast<unsigned long long>(p.bytes), duration > 0 ? p.bytes * 8.0 / duration : 0.0, seconds,
              seconds > 0 ? p.pictures / seconds : 0.0);
  return status;
}

}  // namespace orvencode
