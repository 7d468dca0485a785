/*
 * Drives the audio encoding library through entry points looked up in its binder at each use. The
 * session's encoder lives in one static state: AudioEncodeOpenAll fills it, AudioEncode and
 * AudioEncodeFlush post jobs on it, and AudioEncodeCloseAll releases it, so there is one session
 * encoder at a time. A job is finished when its done event is set, and its result is then read
 * from a shared cell. Default parameters, format queries and silent audio use encoders of their
 * own, opened and closed within the call.
 */
#include "libraries/audio_calls.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "libraries/binding.h"
#include "base/build.h"
#include "params/rates.h"
#include "base/session_log.h"
#include "win32/win32.h"

namespace encfront {
namespace {

// Runs a call on a temporary encoder: openFailure when the encoder cannot
// be opened or closed (or no library is bound), else the call's answer.
template <class Call>
DWORD WithTemporaryAudioEncoder(DWORD openFailure, Call call) {
  const LibraryBinder& audio = Binding().audio;
  auto open = audio.Entry<PFN_QzAudioEncodeOpen>(AUDIO_OPEN);
  auto close = audio.Entry<PFN_QzAudioEncodeClose>(AUDIO_CLOSE);
  HQZAUDIO handle = open ? open() : nullptr;
  if (!handle) return openFailure;
  DWORD result = call(handle);
  if (close(handle) != MPA_OK) result = openFailure;
  return result;
}

}  // namespace

DWORD AudioGetDefaultParamTemp(ParamModel& m, AudioParamSet* block) {
  // The set points straight at the model's formats and the caller's block, so what the library
  // fills in needs no copying back.
  AudioEncodeParamSet set{&m.audioInput, &m.audioOutput, &block->param};
  return WithTemporaryAudioEncoder(ENC_LIBRARY_OPEN, [&](HQZAUDIO handle) -> DWORD {
    auto get = Binding().audio.Entry<PFN_QzAudioEncodeGetDefaultParam>(AUDIO_GET_DEFAULT_PARAM);
    return get ? DWORD(get(handle, &set)) : DWORD(ENC_INTERNAL);
  });
}

DWORD AudioQueryTemp(const PCMWAVEFORMAT& input, const PCMWAVEFORMAT& output,
                     const AudioParamSet& block) {
  // The set takes writable pointers, so the library is given copies and the caller's formats and
  // parameters cannot change. Every failure, a missing library included, comes back as
  // ENC_BAD_ARGUMENT.
  PCMWAVEFORMAT in = input, out = output;
  AudioParamSet copy = block;
  AudioEncodeParamSet set{&in, &out, &copy.param};
  return WithTemporaryAudioEncoder(ENC_BAD_ARGUMENT, [&](HQZAUDIO handle) -> DWORD {
    auto query = Binding().audio.Entry<PFN_QzAudioEncodeQuery>(AUDIO_QUERY);
    const LONG result = query ? query(handle, &set) : LONG(ENC_INTERNAL);
    return result == MPA_OK ? DWORD(ENC_OK) : DWORD(ENC_BAD_ARGUMENT);
  });
}

}  // namespace encfront

namespace encfront {
namespace {

constexpr LogText kAudioFailure = LOG_AUDIO_FAILURE;
constexpr DWORD kFrameSamples = 1152;
// In the order of the MPEG-1 sampling_frequency codes 0 to 2; SamplingRateOf answers 0 for any
// other index, which callers must not divide by.
constexpr DWORD kSamplingRates[3] = {44100, 48000, 32000};

// Static because the job holds the address of cell and is itself handed to the library by address:
// both must stay in place while its worker runs.
struct AudioLibraryState {
  HQZAUDIO handle = nullptr;
  LONG cell = 0;
  AudioEncodeJob job{};
  bool begun = false, flushed = false;
  std::atomic<bool> encoded{false};  // read by End while the worker runs
  PCMWAVEFORMAT input{}, output{};
  AudioParamSet params{};
};

AudioLibraryState& State() {
  static AudioLibraryState state;
  return state;
}

const LibraryBinder& Audio() { return Binding().audio; }

// Logs the library's own result but returns the session's code, so that a failing step can do both
// in one return statement.
DWORD Fail(const char* label, LONG result, DWORD code) {
  OutputLogString(label, kAudioFailure, static_cast<unsigned long>(result));
  return code;
}

DWORD SamplingRateOf(DWORD index) { return index < 3 ? kSamplingRates[index] : 0; }

// Posts a job and waits for its done event: the cell's answer mapped.
DWORD RunJob(PFN_QzAudioEncode call, AudioEncodeChunk& chunk, const char* label, const char* cellLabel) {
  AudioLibraryState& a = State();
  // A job can fail twice: here, when the library refuses to take it, or later through the cell,
  // when the coding itself goes wrong. The two labels keep these apart in the log.
  const LONG posted = call ? call(a.handle, &chunk) : LONG(ENC_INTERNAL);
  if (posted != MPA_OK) return Fail(label, posted, ENC_LIBRARY_CODING);
  // The cell belongs to the worker until the event is set, so it must not be read before this wait
  // succeeds.
  if (WaitForSingleObject(a.job.doneEvent, kLibraryHandshake) != WAIT_OBJECT_0)
    return Fail(cellLabel, LONG(WAIT_TIMEOUT), ENC_LIBRARY_CODING);
  if (a.cell == MPA_OK) return ENC_OK;
  // An output buffer that is too small keeps a code of its own, so the caller can tell it from a
  // coding error.
  return Fail(cellLabel, a.cell, a.cell == MPA_OUTPUT_TOO_SMALL ? ENC_OUTPUT_OVERFLOW : ENC_LIBRARY_CODING);
}

}  // namespace

// Turns true with the first chunk coded and stays so after closing, until the next open clears it.
bool AudioLibraryCoded() { return State().encoded; }

DWORD AudioEncodeOpenAll(const ParamModel& m, const PCMWAVEFORMAT& input) {
  AudioLibraryState& a = State();
  a.begun = a.encoded = a.flushed = false;
  auto open = Audio().Entry<PFN_QzAudioEncodeOpen>(AUDIO_OPEN);
  a.handle = open ? open() : nullptr;
  if (!a.handle) {
    OutputLogString("AudioEncodeOpen", LOG_AUDIO_LIBRARY_NOT_OPENED);
    return ENC_LIBRARY_OPEN;
  }
  // Each failure after the open leaves through here. Clearing the handle keeps AudioEncodeCloseAll
  // from closing it a second time.
  auto close = [&](DWORD code) {
    if (auto closeFn = Audio().Entry<PFN_QzAudioEncodeClose>(AUDIO_CLOSE)) closeFn(a.handle);
    a.handle = nullptr;
    return code;
  };
  a.input = input;
  a.output = m.audioOutput;
  a.params = m.sets.audio;
  AudioEncodeParamSet set{&a.input, &a.output, &a.params.param};
  auto query = Audio().Entry<PFN_QzAudioEncodeQuery>(AUDIO_QUERY);
  LONG r = query ? query(a.handle, &set) : LONG(ENC_INTERNAL);
  if (r != MPA_OK) return close(Fail("AudioEncodeQuery", r, ENC_LIBRARY_FORMAT));
  auto setParam = Audio().Entry<PFN_QzAudioEncodeSetParam>(AUDIO_SET_PARAM);
  r = setParam ? setParam(a.handle, &set) : LONG(ENC_INTERNAL);
  if (r != MPA_OK) return close(Fail("AudioEncodeSetParam", r, ENC_LIBRARY_FORMAT));
  a.cell = 0;
  // The event starts as null and is not set in this code: it comes from the begin call, so no job
  // can be waited for before that succeeds.
  a.job = AudioEncodeJob{nullptr, &a.cell};
  auto begin = Audio().Entry<PFN_QzAudioEncodeBegin>(AUDIO_BEGIN);
  r = begin ? begin(a.handle, &set, &a.job) : LONG(ENC_INTERNAL);
  if (r != MPA_OK) return close(Fail("AudioEncodeBegin", r, r == MPA_NO_RESOURCE ? ENC_NO_MEMORY : ENC_LIBRARY_OPEN));
  a.begun = true;
  return ENC_OK;
}

DWORD AudioPreEncode(const void* source, DWORD bytes, BYTE* destination, DWORD* placed) {
  AudioEncodeChunk chunk{source, bytes, destination, 0};
  auto pre = Audio().Entry<PFN_QzAudioPreEncode>(AUDIO_PRE_ENCODE);
  // Unlike the coding calls this waits for no event: the result and the byte count are taken as
  // soon as the call returns. A library error is passed on unmapped, and *placed is then left
  // alone.
  const LONG r = pre ? pre(State().handle, &chunk) : LONG(ENC_INTERNAL);
  if (r != MPA_OK) {
    OutputLogString("AudioPreEncode", kAudioFailure, static_cast<unsigned long>(r));
    return DWORD(r);
  }
  *placed = chunk.destinationBytes;
  return ENC_OK;
}

DWORD AudioEncode(AudioJob& job) {
  AudioLibraryState& a = State();
  job.produced = 0;
  // The last field goes in as the room in the output and is read back as the number of bytes
  // written.
  AudioEncodeChunk chunk{job.data, job.bytes, job.output, job.capacity};
  const DWORD r = RunJob(Audio().Entry<PFN_QzAudioEncode>(AUDIO_ENCODE), chunk, "AudioEncode", "AudioEncode lpErrorCode");
  if (r != ENC_OK) return r;
  // Set after a success only, since it is what lets AudioEncodeFlush do its work.
  a.encoded = true;
  job.produced = chunk.destinationBytes;
  return ENC_OK;
}

DWORD AudioEncodeFlush(AudioJob& job) {
  AudioLibraryState& a = State();
  job.produced = 0;
  // A flush with nothing coded, or a second one, is logged but answered with ENC_OK and 0 bytes,
  // so callers need not keep track.
  if (!a.encoded || a.flushed) {
    OutputLogString("AudioEncodeFlush",
                    !a.encoded ? LOG_FLUSH_BEFORE_CODING
                               : LOG_FLUSH_AGAIN);
    return ENC_OK;
  }
  AudioEncodeChunk chunk{nullptr, 0, job.output, job.capacity};
  const DWORD r = RunJob(Audio().Entry<PFN_QzAudioEncodeFlush>(AUDIO_FLUSH), chunk, "AudioEncodeFlush",
                         "AudioEncodeFlush lpErrorCode");
  if (r != ENC_OK) return r;
  // Not set when the flush fails, so it can be tried again.
  a.flushed = true;
  job.produced = chunk.destinationBytes;
  return ENC_OK;
}

DWORD AudioEncodeCloseAll() {
  // With no encoder open there is nothing to do, so closing twice or after a failed open is
  // harmless.
  AudioLibraryState& a = State();
  if (a.handle) {
    // A worker still coding a job answers busy and would go on reading the
    // session's buffers, which are freed after this: the job is stopped and
    // waited for.
    if (auto end = Audio().Entry<PFN_QzAudioEncodeEnd>(AUDIO_END))
      if (end(a.handle, 0) == MPA_BUSY) end(a.handle, 1);
    if (auto close = Audio().Entry<PFN_QzAudioEncodeClose>(AUDIO_CLOSE)) close(a.handle);
  }
  a.handle = nullptr;
  a.begun = false;
  return ENC_OK;
}

// Codes silence of the given length with an encoder of its own. *bytes holds the room on entry and
// the bytes produced on return; the answer is 1 or 0. The static job data is shared by all calls,
// so two must not run at once.
int MakeSilentFrames(BYTE* destination, DWORD* bytes, const SilenceHeader& header, DWORD milliseconds) {
  static PCMWAVEFORMAT input;
  static LONG cell;
  static AudioEncodeJob job;
  static AudioEncodeChunk chunk;
  const WORD channels = header.word[3] == AUDIO_SINGLE_CHANNEL ? 1 : 2;
  input = PCMWAVEFORMAT{};
  input.wf.wFormatTag = WAVE_FORMAT_PCM;
  input.wf.nChannels = channels;
  input.wf.nSamplesPerSec = SamplingRateOf(header.word[2]);
  // One byte a sample, so a block is as many bytes as there are channels.
  input.wBitsPerSample = 8;
  input.wf.nBlockAlign = channels;
  input.wf.nAvgBytesPerSec = channels * input.wf.nSamplesPerSec;
  // The product needs 64 bits: 48000 Hz stereo is 96000 bytes a second, and 60000 milliseconds of
  // it would overflow a DWORD before the division.
  DWORD length = DWORD(uint64_t(input.wf.nAvgBytesPerSec) * milliseconds / 1000);
  if (length == 0) length = input.wf.nBlockAlign;
  // At least one full frame of input: 10 milliseconds of 48000 Hz stereo are 960 bytes and are
  // raised to 2304.
  length = std::max<DWORD>(length, DWORD(channels) * kFrameSamples);
  // Unsigned 8-bit PCM has its zero level at 0x80; zero bytes would be the lowest level, not
  // silence.
  std::vector<BYTE> pcm(length, 0x80);

  const LibraryBinder& lib = Audio();
  auto open = lib.Entry<PFN_QzAudioEncodeOpen>(AUDIO_OPEN);
  auto close = lib.Entry<PFN_QzAudioEncodeClose>(AUDIO_CLOSE);
  HQZAUDIO handle = open ? open() : nullptr;
  if (!handle) return 0;
  PCMWAVEFORMAT output{};
  AudioParamSet params{};
  AudioEncodeParamSet set{&input, &output, &params.param};
  auto getDefault = lib.Entry<PFN_QzAudioEncodeGetDefaultParam>(AUDIO_GET_DEFAULT_PARAM);
  auto setParam = lib.Entry<PFN_QzAudioEncodeSetParam>(AUDIO_SET_PARAM);
  auto begin = lib.Entry<PFN_QzAudioEncodeBegin>(AUDIO_BEGIN);
  bool ok = getDefault(handle, &set) == MPA_OK;
  if (ok) {
    // Words 0 and 2 to 11 of the parameters from the record; the ID keeps
    // its default.
    LONG* w = &params.param.layer;
    w[0] = LONG(header.word[0]);
    // Shifted by one to pass over the ID in w[1]: word 1 goes to w[2] and word 10 to w[11]. This
    // relies on the parameters being consecutive LONGs from layer on.
    for (int i = 1; i < 11; ++i) w[i + 1] = LONG(header.word[i]);
    ok = setParam(handle, &set) == MPA_OK;
  }
  cell = 0;
  job = AudioEncodeJob{nullptr, &cell};
  if (ok) ok = begin(handle, &set, &job) == MPA_OK;
  if (!ok) {
    close(handle);
    return 0;
  }
  const DWORD capacity = *bytes;
  DWORD produced = 0;
  bool failed = false;
  // Each run writes after the bytes of the one before, into the room that is left. The order of
  // the tests matters: wait only for a job that was taken, read the cell only once the event is
  // set.
  auto run = [&](PFN_QzAudioEncode call, const void* source, DWORD sourceBytes) {
    chunk = AudioEncodeChunk{source, sourceBytes, destination + produced, capacity - produced};
    if (call(handle, &chunk) != MPA_OK || WaitForSingleObject(job.doneEvent, kLibraryHandshake) != WAIT_OBJECT_0 ||
        cell != MPA_OK) {
      failed = true;
      return;
    }
    produced += chunk.destinationBytes;
  };
  run(lib.Entry<PFN_QzAudioEncode>(AUDIO_ENCODE), pcm.data(), length);
  if (!failed) run(lib.Entry<PFN_QzAudioEncodeFlush>(AUDIO_FLUSH), nullptr, 0);
  // The worker is ended before pcm goes out of scope; after a failure the 1 stops a job that may
  // still be reading it.
  lib.Entry<PFN_QzAudioEncodeEnd>(AUDIO_END)(handle, failed ? 1 : 0);
  close(handle);
  *bytes = produced;
  return failed ? 0 : 1;
}

// Checks every byte offset rather than stepping by a computed frame length. The first sync word
// becomes the pattern, so FF FD A4 04 and a later FF FD A6 04, which differs in the padding bit
// alone, both count.
DWORD CountWholeFrames(const BYTE* data, DWORD bytes) {
  // Frame headers: a sync, and the first frame's header but for the
  // padding bit; each word read lies wholly inside the data.
  constexpr uint32_t kPadding = 0x00020000u;  // bit 1 of the third byte
  DWORD frames = 0;
  uint32_t first = 0;
  for (DWORD i = 0; i + 4 <= bytes;) {
    uint32_t word;
    std::memcpy(&word, data + i, 4);
    const bool sync = data[i] == 0xFF && (data[i + 1] & 0xF0) == 0xF0;
    if (sync && frames == 0) first = word;
    if (sync && (word & ~kPadding) == (first & ~kPadding)) {
      ++frames;
      i += 4;
    } else {
      ++i;
    }
  }
  return frames;
}

// *samples is the length wanted on entry and the length made on return, in whole frames, so
// callers must go on with the new value: 1000 samples at 44100 Hz become 22 milliseconds, which is
// less than a frame and is raised to one. On failure it is unchanged.
DWORD MakeSilentMPEGAudio(BYTE* destination, DWORD* bytes, const SilenceHeader& header, DWORD* samples) {
  const DWORD rate = SamplingRateOf(header.word[2]);
  // Also keeps the division below from dividing by zero.
  if (!rate) return ENC_INTERNAL;
  const DWORD milliseconds = DWORD(uint64_t(*samples) * 1000 / rate);
  if (!MakeSilentFrames(destination, bytes, header, milliseconds)) return ENC_INTERNAL;
  const DWORD frames = CountWholeFrames(destination, *bytes);
  *samples = frames * kFrameSamples;
  return ENC_OK;
}

}  // namespace encfront
