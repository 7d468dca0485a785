// The command-line stand-in for the video-editing host, as a library that
// the program and the tests share: it loads hoxwin32.dll and binds its
// exports by name, builds the HoxHostInfo record, keeps the options block
// in a file and answers the plug-in's HoxHostCallback from a Y4M file or
// the moving pattern and from a WAV file or the 1 kHz tone, with scripted
// answers for the tests.
#pragma once

#include <cstdint>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostplugin/hostapi.h"
#include "hosts/hoxhost/picture.h"
#include "hosts/pattern/media.h"
#include "win32/win32.h"

namespace hoxhost {

// The plug-in's exports, bound by name.
struct Plugin {
  HMODULE module = nullptr;
  decltype(&HOXDRIVER_Init) init = nullptr;
  decltype(&HOXDRIVER_UnInit) unInit = nullptr;
  decltype(&HOXEXTRA_Init) extraInit = nullptr;
  decltype(&HOXEXTRA_UnInit) extraUnInit = nullptr;
  decltype(&HOXDRIVER_GetCapability) getCapability = nullptr;
  decltype(&HOXDRIVER_GetOptions) getOptions = nullptr;
  decltype(&HOXDRIVER_SetOptions) setOptions = nullptr;
  decltype(&HOXDRIVER_PackOptions) packOptions = nullptr;
  decltype(&HOXDRIVER_UnpackOptions) unpackOptions = nullptr;
  decltype(&HOXDRIVER_FreeOptions) freeOptions = nullptr;
  decltype(&HOXDRIVER_GetPublicOptions) getPublicOptions = nullptr;
  decltype(&HOXDRIVER_SetPublicOptions) setPublicOptions = nullptr;
  decltype(&HOXEXTRA_InitOptions) extraInitOptions = nullptr;
  decltype(&HOXDRIVER_CheckFrameSize) checkFrameSize = nullptr;
  decltype(&HOXDRIVER_GetCreateVideoExtensionName) getCreateVideoExtensionName = nullptr;
  decltype(&HOXDRIVER_Write) write = nullptr;
  // Describing, reading and playing files.
  decltype(&HOXDRIVER_GetMPEGFileInfoEx) getMpegFileInfoEx = nullptr;
  decltype(&HOXDRIVER_GetFileInfo) getFileInfo = nullptr;
  decltype(&HOXDRIVER_ReadVideoBegin) readVideoBegin = nullptr;
  decltype(&HOXDRIVER_ReadVideo) readVideo = nullptr;
  decltype(&HOXDRIVER_ReadVideoEnd) readVideoEnd = nullptr;
  decltype(&HOXDRIVER_ReadAudioBegin) readAudioBegin = nullptr;
  decltype(&HOXDRIVER_ReadAudio) readAudio = nullptr;
  decltype(&HOXDRIVER_ReadAudioEnd) readAudioEnd = nullptr;
  decltype(&HOXDRIVER_PlayBegin) playBegin = nullptr;
  decltype(&HOXDRIVER_Play) play = nullptr;
  decltype(&HOXDRIVER_PlayStop) playStop = nullptr;
  decltype(&HOXDRIVER_PlayGoto) playGoto = nullptr;
  decltype(&HOXDRIVER_PlayGetCurrentPos) playGetCurrentPos = nullptr;
  decltype(&HOXDRIVER_PlaySetWindowSize) playSetWindowSize = nullptr;
  decltype(&HOXDRIVER_PlaySetStatus) playSetStatus = nullptr;
  decltype(&HOXDRIVER_PlayGetStatus) playGetStatus = nullptr;
  decltype(&HOXDRIVER_PlayEnd) playEnd = nullptr;
  decltype(&HOXDRIVER_PlayUpdate) playUpdate = nullptr;
  decltype(&HOXDRIVER_DisplayBegin) displayBegin = nullptr;
  decltype(&HOXDRIVER_Display) display = nullptr;
  decltype(&HOXDRIVER_DisplayFromFile) displayFromFile = nullptr;
  decltype(&HOXDRIVER_DisplayEnd) displayEnd = nullptr;

  // Loads the library (a bare name from the program's folder) and binds
  // every export; false with a message.
  bool Load(const std::string& path, std::string* error);
  void Unload();
  ~Plugin() { Unload(); }
};

// The pictures and audio the host hands over.
class Media {
 public:
  // A Y4M file of 4:2:0 samples, at most `limit` frames of it (0: all);
  // false with a message for anything else. "-" reads the standard input,
  // kept for the job in a file of `spoolFolder` that is removed at once.
  bool OpenVideo(const std::string& path, std::string* error, DWORD limit = 0, const std::string& spoolFolder = ".");
  // The encoder's Yuv Mode that the Y4M's pictures are converted for (0
  // until set).
  void SetYuvMode(unsigned yuvMode) { inverse_ = EncoderInverse(EncoderWeights(yuvMode)); }
  // The moving pattern: frames of width x height at the frame rate.
  void UsePattern(int width, int height, DWORD frames, DWORD frameRate);
  // A WAV file of 8- or 16-bit PCM; false with a message.
  bool OpenAudio(const std::string& path, std::string* error);
  // The tone, as many sample frames as cover `frames` at `frameRate`.
  void UseTone(DWORD frames, DWORD frameRate);
  // The audio at another rate and channel count (the WAV's through
  // libswresample, the tone made at that rate), as long as before; false
  // with a message.
  bool ConvertAudio(DWORD rate, WORD channels, std::string* error);

  bool HasVideo() const { return width_ > 0; }
  bool HasAudio() const { return format_.wf.nChannels > 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  DWORD FrameRate() const { return frameRate_; }
  DWORD FrameCount() const { return frameCount_; }
  DWORD SampleCount() const { return sampleCount_; }
  const PCMWAVEFORMAT& AudioFormat() const { return format_; }
  // The frame-type code of the video: the Y4M's interlace letter 't' gives
  // top field first, 'b' bottom field first, anything else frame based.
  DWORD FrameType() const;

  // Frame `index` as a packed 24-bit bottom-up DIB (header, then rows of
  // B, G, R padded to 4 bytes); false past the end.
  bool Picture(DWORD index, std::vector<uint8_t>* dib);
  // `count` sample frames from `first` in the audio format (silence past
  // the end).
  void Audio(DWORD first, DWORD count, std::vector<uint8_t>* pcm);

 private:
  std::unique_ptr<orv::media::Y4mReader> y4m_;
  std::vector<uint8_t> y4mFrame_;  // the frame read last, kept for its storage
  EncoderInverse inverse_{EncoderWeights(0)};
  int width_ = 0, height_ = 0;
  DWORD frameRate_ = 0, frameCount_ = 0, sampleCount_ = 0;
  char interlace_ = 'p';
  PCMWAVEFORMAT format_ = {};
  std::vector<uint8_t> pcm_;  // empty: the tone
};

// The plug-in's dwYuvMode, read from its option key as its write jobs
// read it (the second host mode's key with `secondHostMode`): 0 when
// absent.
DWORD PluginYuvMode(bool secondHostMode);

// Answers scripted for the tests.
struct Script {
  std::set<DWORD> repeatFrames;   // command 1 for these frames answers HOX_ASK_AGAIN
  std::set<DWORD> repeatChunks;   // the n-th command 2 (from 0) answers HOX_ASK_AGAIN
  long stopFrame = -1;            // commands 1 and 5 for this frame answer stopAnswer
  long stopProgress = -1;         // the n-th progress command (3 or 4, from 0) answers stopAnswer
  int stopAnswer = 0;             // 0 stop, -1 cancel
  bool secondHostMode = false;    // HOXEXTRA_* instead of HOXDRIVER_Init
  FILE* progress = nullptr;       // where the progress line goes (null: nowhere)
};

// One callback as the host received it.
struct Call {
  DWORD command, a, b;
  int answer;
};

class Host {
 public:
  Host(Media* media, Script script) : media_(media), script_(std::move(script)) {}

  // The record for the plug-in, with this host's callback and the options.
  HoxHostInfo Info(HoxOptions* options) const;
  int Answer(DWORD command, DWORD a, DWORD b, void* out);
  static int HOXCALLBACK Callback(void* host, DWORD command, DWORD a, DWORD b, void* out);

  const std::vector<Call>& Calls() const { return calls_; }
  // Pictures taken by the plug-in (progress commands 3) and the audio
  // position it reported last.
  DWORD FramesSent() const { return framesSent_; }
  DWORD AudioPosition() const { return audioPosition_; }
  // The end of the audio handed over: the last sample frame asked for, + 1.
  uint64_t AudioDelivered() const { return audioDelivered_; }
  uint64_t VideoBytes() const { return videoBytes_; }
  // Ends the progress line (with a line break on a terminal).
  void EndProgress();
  // A test of the job run at the plug-in's first callback, when it has
  // written the job's options into the host's record: false stops the job
  // (every picture, audio and progress command is then answered with a
  // stop).
  void CheckAtFirstCall(std::function<bool()> check) { check_ = std::move(check); }
  // Set from anywhere (a signal handler): the next picture, audio or
  // progress command is answered with a stop, and so is every one after.
  static void RequestStop() { stopRequested_.store(true); }
  static bool StopRequested() { return stopRequested_.load(); }
  // Whether the host stopped the job (its check or a stop request).
  bool Stopped() const { return stopped_; }
  const Script& script() const { return script_; }

 private:
  int AnswerOf(DWORD command, DWORD a, DWORD b, void* out);

  Media* media_;
  Script script_;
  std::vector<Call> calls_;
  std::vector<uint8_t> picture_;  // valid until the next call
  std::vector<uint8_t> audio_;
  DWORD audioCalls_ = 0, progressCalls_ = 0;
  uint64_t videoBytes_ = 0;
  DWORD audioPosition_ = 0;
  uint64_t audioDelivered_ = 0;
  DWORD framesSent_ = 0;
  uint64_t startNs_ = 0, lastLineNs_ = 0;
  bool lineOpen_ = false;
  std::function<bool()> check_;
  bool checked_ = false, stopped_ = false;
  static std::atomic<bool> stopRequested_;
  void ShowProgress(bool last = false);
};

// The options block kept between runs: read whole (false when missing or
// not HOX_OPTIONS_BYTES long), written whole.
bool LoadOptionsBlock(const std::string& path, std::vector<BYTE>* block);
bool SaveOptionsBlock(const std::string& path, const std::vector<BYTE>& block);

// Format codes by name ("mpeg1", "mpeg2", "vcd-ntsc", "vcd-pal",
// "dvd-ntsc", "dvd-pal", "svcd-ntsc", "svcd-pal").
bool FormatCodeByName(const std::string& name, DWORD* code);
const std::vector<std::pair<std::string, DWORD>>& FormatNames();

}  // namespace hoxhost
