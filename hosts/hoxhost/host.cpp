/*
 * Loads the plug-in library, prepares the pictures and sound it will encode, and answers its
 * callback while it works. Media is filled first, from a Y4M stream or the pattern and from a WAV
 * file or the tone; Host::Info then copies its sizes, rates and counts into the record, so later
 * changes to Media do not reach a record already built. During the job the plug-in pulls data
 * through Callback, Answer and AnswerOf, which hand out pointers into buffers the Host owns and
 * reuses. The static stop flag is shared by every Host and by the reading of standard input.
 */
#include "hosts/hoxhost/host.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cerrno>

#include "common/registry_dword.h"
#include "hosts/hoxhost/resample.h"
#include "hosts/pattern/pattern.h"

namespace hoxhost {
namespace {

// The sample width of the tone and of whatever ConvertAudio produces; a WAV that is not converted
// keeps its own.
constexpr DWORD kPcmBits = 16;

// The plug-in's option keys under HKEY_CURRENT_USER, by host mode.
constexpr const char* kOptionKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Option";
constexpr const char* kSecondHostOptionKey = "Software\\Orv\\MPEG2Plugin\\Option";

}  // namespace

// ---------------------------------------------------------------------
// The plug-in.

bool Plugin::Load(const std::string& path, std::string* error) {
  module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  bool all = true;
  // Takes the pointer type from the member it fills, so a new export needs only a member and one
  // bind line. A missing name does not end the binding: the rest are still looked up, and the
  // message names the last one missing.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn) {
      *error = path + " lacks " + name;
      all = false;
    }
  };
  bind(init, "HOXDRIVER_Init");
  bind(unInit, "HOXDRIVER_UnInit");
  bind(extraInit, "HOXEXTRA_Init");
  bind(extraUnInit, "HOXEXTRA_UnInit");
  bind(getCapability, "HOXDRIVER_GetCapability");
  bind(getOptions, "HOXDRIVER_GetOptions");
  bind(setOptions, "HOXDRIVER_SetOptions");
  bind(packOptions, "HOXDRIVER_PackOptions");
  bind(unpackOptions, "HOXDRIVER_UnpackOptions");
  bind(freeOptions, "HOXDRIVER_FreeOptions");
  bind(getPublicOptions, "HOXDRIVER_GetPublicOptions");
  bind(setPublicOptions, "HOXDRIVER_SetPublicOptions");
  bind(extraInitOptions, "HOXEXTRA_InitOptions");
  bind(checkFrameSize, "HOXDRIVER_CheckFrameSize");
  bind(getCreateVideoExtensionName, "HOXDRIVER_GetCreateVideoExtensionName");
  bind(write, "HOXDRIVER_Write");
  bind(getMpegFileInfoEx, "HOXDRIVER_GetMPEGFileInfoEx");
  bind(getFileInfo, "HOXDRIVER_GetFileInfo");
  bind(readVideoBegin, "HOXDRIVER_ReadVideoBegin");
  bind(readVideo, "HOXDRIVER_ReadVideo");
  bind(readVideoEnd, "HOXDRIVER_ReadVideoEnd");
  bind(readAudioBegin, "HOXDRIVER_ReadAudioBegin");
  bind(readAudio, "HOXDRIVER_ReadAudio");
  bind(readAudioEnd, "HOXDRIVER_ReadAudioEnd");
  bind(playBegin, "HOXDRIVER_PlayBegin");
  bind(play, "HOXDRIVER_Play");
  bind(playStop, "HOXDRIVER_PlayStop");
  bind(playGoto, "HOXDRIVER_PlayGoto");
  bind(playGetCurrentPos, "HOXDRIVER_PlayGetCurrentPos");
  bind(playSetWindowSize, "HOXDRIVER_PlaySetWindowSize");
  bind(playSetStatus, "HOXDRIVER_PlaySetStatus");
  bind(playGetStatus, "HOXDRIVER_PlayGetStatus");
  bind(playEnd, "HOXDRIVER_PlayEnd");
  bind(playUpdate, "HOXDRIVER_PlayUpdate");
  bind(displayBegin, "HOXDRIVER_DisplayBegin");
  bind(display, "HOXDRIVER_Display");
  bind(displayFromFile, "HOXDRIVER_DisplayFromFile");
  bind(displayEnd, "HOXDRIVER_DisplayEnd");
  // All or nothing: a library that lacks even one export is released again, so a true result means
  // that every pointer is set.
  if (!all) Unload();
  return all;
}

void Plugin::Unload() {
  if (module) FreeLibrary(module);
  // The handle is cleared because the destructor calls Unload too, and a second call must not free
  // the library twice.
  module = nullptr;
}

// ---------------------------------------------------------------------
// Media.

namespace {

// A temporary file removed when it goes out of scope.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// Y4M from `in` into the file `out`: the header, then at most `limit`
// frames (0: all there are); false with a message.
bool SpoolY4m(FILE* in, const std::string& out, DWORD limit, std::string* error) {
  FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) {
    *error = "cannot write " + out + ": " + std::strerror(errno);
    return false;
  }
  // Closes the file on every return below, so the caller can open it by name once this function is
  // done.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  // Reads one line without its line break. It gives up at the end of the input, even after a
  // partial line, and on a line that grows past 4096 characters, so input without line breaks
  // cannot fill the memory.
  auto line = [&](std::string* text) {
    text->clear();
    for (int c; (c = std::fgetc(in)) != EOF;) {
      if (c == '\n') return true;
      if (text->size() > 4096) return false;
      text->push_back(char(c));
    }
    return false;
  };
  std::string header;
  if (!line(&header)) {
    *error = "standard input: not a YUV4MPEG2 stream";
    return false;
  }
  std::fprintf(file, "%s\n", header.c_str());
  // The reader below opens the same file by its name, so the header has to leave this stream's
  // buffer first.
  std::fflush(file);
  // The header checked on its own gives the size of a frame.
  orv::media::Y4mReader check;
  if (!check.Open(out, error)) {
    // The reader's message starts with the name of the temporary file, which means nothing to the
    // user; that prefix is replaced by the real source.
    if (error->rfind(out, 0) == 0) *error = "standard input" + error->substr(out.size());
    return false;
  }
  std::vector<uint8_t> frame(check.FrameBytes());
  std::string frameLine;
  // The limit is tested before a line is read, so with a limit of 10 nothing after the tenth frame
  // is taken from the input. A stop request is seen between frames, not within one.
  for (DWORD n = 0; (limit == 0 || n < limit) && !Host::StopRequested() && line(&frameLine); ++n) {
    // A line that is not a frame header, or a frame cut short, ends the copy without an error; the
    // whole frames before it are kept. Parameters after the word FRAME are dropped, as the file
    // gets a bare frame line.
    if (frameLine.rfind("FRAME", 0) != 0 || std::fread(frame.data(), 1, frame.size(), in) != frame.size()) break;
    if (std::fprintf(file, "FRAME\n") < 0 || std::fwrite(frame.data(), 1, frame.size(), file) != frame.size()) {
      *error = "cannot write " + out + ": " + std::strerror(errno);
      return false;
    }
  }
  // Flushed here rather than left to the closer, whose fclose result nobody looks at: a full disk
  // would otherwise go unnoticed.
  if (std::fflush(file) != 0) {
    *error = "cannot write " + out + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool Media::OpenVideo(const std::string& path, std::string* error, DWORD limit, const std::string& spoolFolder) {
  auto reader = std::make_unique<orv::media::Y4mReader>();
  if (path == "-") {
    // The host hands the plug-in the length up front: the stream is kept
    // in a file of the output's folder, removed once open (the reader
    // keeps it open), so that nothing stays behind in any case.
    TemporaryFile spool;
    std::string name = (spoolFolder.empty() ? std::string(".") : spoolFolder) + "/hoxhost-stdin-XXXXXX";
    // mkstemp replaces the X's in place, so from here on name holds the real file name.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      *error = "cannot make a file in " + spoolFolder + " for the standard input: " + std::strerror(errno);
      return false;
    }
    // Only the name is needed, since SpoolY4m opens the file again by itself. The path goes to
    // spool only now that the file exists, and from then on each return removes it.
    close(fd);
    spool.path = name;
    if (!SpoolY4m(stdin, name, limit, error) || !reader->Open(name, error)) return false;
    // A stop ends the copy early but leaves a well-formed file, so it has to be told apart here
    // from a short stream that simply ended.
    if (Host::StopRequested()) {
      *error = "stopped while reading the standard input";
      return false;
    }
  } else if (!reader->Open(path, error)) {
    return false;
  }
  width_ = reader->Width();
  height_ = reader->Height();
  // Rates are in frames per 1000 seconds, rounded to the nearest: 30000/1001 gives 29970 and 25/1
  // gives 25000.
  frameRate_ = DWORD(std::lround(reader->RateNum() * 1000.0 / reader->RateDen()));
  frameCount_ = DWORD(reader->FrameCount());
  // A named file is cut to the limit here; standard input was already cut while it was copied.
  if (limit) frameCount_ = std::min(frameCount_, limit);
  if (frameCount_ == 0) {
    *error = (path == "-" ? std::string("standard input") : path) + ": no frame";
    return false;
  }
  interlace_ = reader->Interlace();
  y4m_ = std::move(reader);
  return true;
}

void Media::UsePattern(int width, int height, DWORD frames, DWORD frameRate) {
  // Picture draws the pattern whenever there is no reader, so dropping an earlier one is what
  // switches the source.
  y4m_.reset();
  width_ = width;
  height_ = height;
  frameCount_ = frames;
  frameRate_ = frameRate;
  interlace_ = 'p';
}

bool Media::OpenAudio(const std::string& path, std::string* error) {
  orv::media::WavAudio wav;
  if (!orv::media::ReadWavFile(path, &wav, error)) return false;
  format_ = {};
  format_.wf.wFormatTag = WAVE_FORMAT_PCM;
  format_.wf.nChannels = wav.channels;
  format_.wf.nSamplesPerSec = wav.rate;
  // Bytes in one sample frame over all channels: stereo at 16 bits gives 2 * 16 / 8 = 4.
  format_.wf.nBlockAlign = WORD(wav.channels * wav.bits / 8);
  format_.wf.nAvgBytesPerSec = wav.rate * format_.wf.nBlockAlign;
  format_.wBitsPerSample = wav.bits;
  // The division drops an incomplete sample frame at the end of the data.
  sampleCount_ = DWORD(wav.bytes.size() / format_.wf.nBlockAlign);
  pcm_ = std::move(wav.bytes);
  return true;
}

bool Media::ConvertAudio(DWORD rate, WORD channels, std::string* error) {
  if (!HasAudio()) return true;
  // Audio that already fits is left untouched, which spares it a needless pass through the
  // resampler.
  if (rate == format_.wf.nSamplesPerSec && channels == format_.wf.nChannels && format_.wBitsPerSample == kPcmBits)
    return true;
  std::vector<uint8_t> converted;
  // The result goes into a buffer of its own, so a failure leaves the old samples and their format
  // as they were. The tone has no stored samples and skips this step.
  if (!pcm_.empty() && !ResamplePcm(pcm_, format_.wBitsPerSample, format_.wf.nChannels, int(format_.wf.nSamplesPerSec),
                                    channels, int(rate), &converted, error))
    return false;
  // The length in sample frames at the new rate, worked out in 64 bits: 44100 frames at 44100 Hz
  // become 48000 at 48000 Hz. The record holds a 32-bit count, hence the check that follows.
  const uint64_t frames = uint64_t(sampleCount_) * rate / format_.wf.nSamplesPerSec;
  if (frames > 0xffffffffu) {
    *error = "too much audio";
    return false;
  }
  format_.wf.nChannels = channels;
  format_.wf.nSamplesPerSec = rate;
  format_.wf.nBlockAlign = WORD(channels * kPcmBits / 8);
  format_.wf.nAvgBytesPerSec = rate * format_.wf.nBlockAlign;
  format_.wBitsPerSample = kPcmBits;
  // For stored samples the count comes from what the resampler really returned, which may differ
  // from the computed length; for the tone the computed length is all there is.
  if (!pcm_.empty()) {
    pcm_ = std::move(converted);
    sampleCount_ = DWORD(pcm_.size() / format_.wf.nBlockAlign);
  } else {
    sampleCount_ = DWORD(frames);
  }
  return true;
}

void Media::UseTone(DWORD frames, DWORD frameRate) {
  format_ = {};
  format_.wf.wFormatTag = WAVE_FORMAT_PCM;
  format_.wf.nChannels = orv::media::kToneChannels;
  format_.wf.nSamplesPerSec = orv::media::kToneRate;
  format_.wf.nBlockAlign = WORD(orv::media::kToneChannels * kPcmBits / 8);
  format_.wf.nAvgBytesPerSec = orv::media::kToneRate * format_.wf.nBlockAlign;
  format_.wBitsPerSample = kPcmBits;
  // Frames * 1000 / frameRate is the length in seconds, so 2997 frames at 29970 last 100 s and
  // need 100 times the tone's rate. The product is formed in 64 bits before the division, and a
  // zero rate gives no samples.
  sampleCount_ = frameRate ? DWORD(uint64_t(frames) * 1000 * orv::media::kToneRate / frameRate) : 0;
  // An empty buffer is the mark by which Audio and ConvertAudio know the tone, so samples of an
  // earlier WAV have to go.
  pcm_.clear();
}

DWORD Media::FrameType() const {
  if (interlace_ == 't') return HOX_FRAME_TOP_FIRST;
  if (interlace_ == 'b') return HOX_FRAME_BOTTOM_FIRST;
  return HOX_FRAME_PROGRESSIVE;
}

bool Media::Picture(DWORD index, std::vector<uint8_t>* dib) {
  if (!HasVideo() || index >= frameCount_) return false;
  if (y4m_) {
    if (!y4m_->Read(int(index), &y4mFrame_)) return false;
    DibFromYuv420(inverse_, y4mFrame_.data(), width_, height_, dib);
    return true;
  }
  const orv::pattern::PatternFrame pattern(int(index), width_, height_);
  const BITMAPINFOHEADER header = DibHeader(width_, height_);
  dib->resize(sizeof header + header.biSizeImage);
  std::memcpy(dib->data(), &header, sizeof header);
  const size_t rowBytes = DibRowBytes(width_);
  for (int y = 0; y < height_; ++y) {
    // The DIB is stored bottom row first: with a height of 480, picture row 0 is written to stored
    // row 479.
    uint8_t* row = dib->data() + sizeof header + size_t(height_ - 1 - y) * rowBytes;
    pattern.BgrRow(y, row, 3);
    // The caller's vector is reused and resize keeps old bytes, so the padding is cleared by hand.
    // A width of 5 takes 15 bytes of a 16-byte row and leaves one to clear.
    std::fill(row + 3 * size_t(width_), row + rowBytes, uint8_t{0});
  }
  return true;
}

void Media::Audio(DWORD first, DWORD count, std::vector<uint8_t>* pcm) {
  const size_t align = format_.wf.nBlockAlign;
  // 8-bit PCM is unsigned with its middle at 0x80, while 16-bit PCM is signed and silent at 0.
  const uint8_t silence = format_.wBitsPerSample == 8 ? 0x80 : 0;
  pcm->assign(size_t(count) * align, silence);
  // Must come before the subtraction below, which would wrap around for a start past the end. With
  // 100 samples, a request for 20 from 90 gets 10 real ones and 10 of silence.
  if (first >= sampleCount_) return;
  const size_t frames = std::min<size_t>(count, sampleCount_ - first);
  if (!pcm_.empty()) {
    std::memcpy(pcm->data(), pcm_.data() + size_t(first) * align, frames * align);
    return;
  }
  for (size_t i = 0; i < frames; ++i) {
    // The sample is computed from its absolute position, so chunks asked for separately join
    // without a jump. Each channel gets the same 16-bit value.
    const int16_t v = orv::media::ToneSample(first + i, format_.wf.nSamplesPerSec);
    for (int c = 0; c < format_.wf.nChannels; ++c) std::memcpy(pcm->data() + i * align + 2 * c, &v, 2);
  }
}

DWORD PluginYuvMode(bool secondHostMode) {
  DWORD mode = 0;
  orv::ReadRegistryDword(secondHostMode ? kSecondHostOptionKey : kOptionKey, "dwYuvMode", &mode);
  return mode;
}

// ---------------------------------------------------------------------
// The host.

HoxHostInfo Host::Info(HoxOptions* options) const {
  // Starts from zeros, so a missing picture or sound leaves its flag and all its fields at 0.
  HoxHostInfo h = {};
  if (media_->HasVideo()) {
    h.bVideo = 1;
    h.dwFrameRate = media_->FrameRate();
    h.dwWidth = DWORD(media_->Width());
    h.dwHeight = DWORD(media_->Height());
    h.dwFrameCount = media_->FrameCount();
  }
  if (media_->HasAudio()) {
    h.bAudio = 1;
    h.audio = media_->AudioFormat();
    h.dwSampleCount = media_->SampleCount();
  }
  h.callback = &Host::Callback;
  h.options = options;
  h.dwFrameType = media_->FrameType();
  return h;
}

// The plug-in returns the host as a bare pointer and the cast checks nothing, so it must be the
// address of a Host.
int HOXCALLBACK Host::Callback(void* host, DWORD command, DWORD a, DWORD b, void* out) {
  return static_cast<Host*>(host)->Answer(command, a, b, out);
}

std::atomic<bool> Host::stopRequested_{false};

int Host::Answer(DWORD command, DWORD a, DWORD b, void* out) {
  if (!checked_) {
    // Marked before the check runs, so it runs at most once. A failed check only sets stopped_;
    // the command at hand is still answered normally if it is not one that takes a stop.
    checked_ = true;
    if (check_ && !check_()) stopped_ = true;
  }
  // Commands 1 to 6 take a stop; the scene and begin commands go on.
  const bool stoppable = command >= HOX_PICTURE && command <= HOX_AUDIO_AGAIN;
  if (stoppable && (stopped_ || StopRequested())) {
    // The stop is kept in this host, so all later stoppable commands get 0 as well. They are
    // logged but never reach AnswerOf, so neither the script nor the progress counters see them.
    stopped_ = true;
    calls_.push_back({command, a, b, 0});
    return 0;
  }
  const int answer = AnswerOf(command, a, b, out);
  calls_.push_back({command, a, b, answer});
  return answer;
}

int Host::AnswerOf(DWORD command, DWORD a, DWORD b, void* out) {
  switch (command) {
    case HOX_PICTURE:
    case HOX_PICTURE_AGAIN: {
      if (long(a) == script_.stopFrame) return script_.stopAnswer;
      // Only the first form of the question is put off; the repeated form for the same frame falls
      // through and gets the picture.
      if (command == HOX_PICTURE && script_.repeatFrames.count(a)) return HOX_ASK_AGAIN;
      // The plug-in gets a pointer into picture_, not a copy, so the next picture request
      // overwrites or moves what it points to.
      if (!out || !media_->Picture(a, &picture_)) return 0;
      *static_cast<void**>(out) = picture_.data();
      return 1;
    }
    case HOX_AUDIO:
    case HOX_AUDIO_AGAIN: {
      // The counter moves only for HOX_AUDIO, as the test on the command comes first. With
      // repeatChunks holding 2, the third such command is put off, and its repetition does not
      // shift the numbering.
      if (command == HOX_AUDIO && script_.repeatChunks.count(audioCalls_++)) return HOX_ASK_AGAIN;
      if (!out || !media_->HasAudio()) return 0;
      media_->Audio(a, b, &audio_);
      *static_cast<void**>(out) = audio_.data();
      // Kept as a maximum because a range may be asked for again; the sum is made in 64 bits so
      // that it cannot wrap. Silence handed over past the end counts too.
      audioDelivered_ = std::max(audioDelivered_, uint64_t(a) + b);
      return 1;
    }
    case HOX_VIDEO_PROGRESS:
    case HOX_AUDIO_PROGRESS: {
      // Picture and sound reports share one count. The report that gets the scripted answer adds
      // nothing to the totals below.
      if (long(progressCalls_++) == script_.stopProgress) return script_.stopAnswer;
      if (command == HOX_VIDEO_PROGRESS) {
        // For pictures a is a number of bytes to add up, one report per frame; for sound it is the
        // position reached, which replaces the one before.
        videoBytes_ += a;
        ++framesSent_;
      } else {
        audioPosition_ = a;
      }
      ShowProgress();
      return 1;
    }
    case HOX_VIDEO_SCENE:
    case HOX_AUDIO_SCENE:
      // No timeline is given: no scene.
      if (out) *static_cast<void**>(out) = nullptr;
      return 0;
    case HOX_ENCODE_BEGIN:
      if (!out) return 0;
      *static_cast<DWORD*>(out) = media_->FrameType();
      return 1;
    default:
      return 0;
  }
}

namespace {
uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
// A terminal's line is rewritten at most four times a second; plain lines
// come once a second.
constexpr uint64_t kLineIntervalNs = 250'000'000, kPlainLineIntervalNs = 1'000'000'000;
}  // namespace

void Host::ShowProgress(bool last) {
  if (!script_.progress) return;
  const uint64_t now = NowNs();
  // Time runs from the first report rather than from the start of the job, so the first line shows
  // a rate of 0.
  if (startNs_ == 0) startNs_ = now;
  const bool tty = isatty(fileno(script_.progress)) != 0;
  // Lines that come too soon are skipped, except the last one, which must show the final counts.
  if (!last && lastLineNs_ != 0 && now - lastLineNs_ < (tty ? kLineIntervalNs : kPlainLineIntervalNs)) return;
  lastLineNs_ = now;
  // Frames for a job with pictures, else samples.
  const bool video = media_->HasVideo();
  const double done = video ? framesSent_ : audioPosition_;
  const double total = video ? media_->FrameCount() : media_->SampleCount();
  const double elapsed = double(now - startNs_) / 1e9;
  // Held at 1 so that sound reported past its end cannot show more than 100 % or a negative
  // remaining time; an empty job counts as done.
  const double fraction = total > 0 ? std::min(1.0, done / total) : 1.0;
  const double rate = elapsed > 0 ? done / elapsed : 0.0;
  // Assumes the pace so far goes on: 10 s for a quarter of the job gives 10 * 0.75 / 0.25 = 30 s
  // to go.
  const double remaining = fraction > 0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
  std::fprintf(script_.progress, "%s%s %lu/%lu %5.1f%% %7.1f/s elapsed %5.1fs remaining %5.1fs%s",
               tty ? "\r" : "", video ? "frames" : "samples", static_cast<unsigned long>(done),
               static_cast<unsigned long>(total), 100.0 * fraction, rate, elapsed, remaining, tty ? "" : "\n");
  std::fflush(script_.progress);
  lineOpen_ = tty;
}

void Host::EndProgress() {
  // Repeats the line with the final figures, which the interval may have held back; a job that
  // never showed a line stays silent.
  if (lastLineNs_ != 0) ShowProgress(true);
  if (script_.progress && lineOpen_) std::fputc('\n', script_.progress);
  lineOpen_ = false;
}

// ---------------------------------------------------------------------
// Options blocks and names.

bool LoadOptionsBlock(const std::string& path, std::vector<BYTE>* block) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  block->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The block is filled even when the length is wrong, so its contents count only when the result
  // is true.
  return block->size() == HOX_OPTIONS_BYTES;
}

bool SaveOptionsBlock(const std::string& path, const std::vector<BYTE>& block) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  return bool(out);
}

const std::vector<std::pair<std::string, DWORD>>& FormatNames() {
  // Built at the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::pair<std::string, DWORD>> names = {
      {"mpeg1", HOX_FORMAT_MPEG1},         {"mpeg2", HOX_FORMAT_MPEG2},
      {"vcd-ntsc", HOX_FORMAT_VIDEO_CD_NTSC}, {"vcd-pal", HOX_FORMAT_VIDEO_CD_PAL},
      {"dvd-ntsc", HOX_FORMAT_DVD_NTSC},   {"dvd-pal", HOX_FORMAT_DVD_PAL},
      {"svcd-ntsc", HOX_FORMAT_SVCD_NTSC}, {"svcd-pal", HOX_FORMAT_SVCD_PAL},
  };
  return names;
}

bool FormatCodeByName(const std::string& name, DWORD* code) {
  // The name must match exactly, case included; an unknown one leaves the code untouched.
  for (const auto& [n, c] : FormatNames())
    if (n == name) {
      *code = c;
      return true;
    }
  return false;
}

}  // namespace hoxhost
