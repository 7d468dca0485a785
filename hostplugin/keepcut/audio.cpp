/*
 * Produces the coded audio of a job in two stages. AudioDTR_Write goes through the host's audio
 * scenes in timeline order, has each one copied by dmxDemuxAudio or re-encoded by
 * CompAudioDTR_Write, and tops the result up with coded silence; the sample counts written and
 * owed live in one static record that these steps share. AudioCode_Func runs as a thread routine,
 * reads the job's audio file block by block and hands the bytes on until the file ends, a stop is
 * requested or the other stream is done. It finds its job through the link in the shared job
 * state, and marks audio as finished there however it ends.
 */
#include "hostplugin/keepcut/audio.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "common/divided_set.h"
#include "encfront/encfront.h"
#include "hostplugin/encode/pipeline.h"
#include "hostplugin/src/file_info.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/keepcut/copy.h"
#include "hostplugin/keepcut/feeder.h"
#include "hostplugin/keepcut/job.h"
#include "hostplugin/keepcut/rules.h"
#include "hostplugin/keepcut/scan.h"
#include "hostplugin/keepcut/checks.h"
#include "hostplugin/src/ps_parse.h"
#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "mdaccess/mdaccess.h"
#include "win32/win32.h"

namespace hox {
namespace {

constexpr const char* kFunction = "AudioDTR_Write";
constexpr const char* kFeederFunction = "AudioCode_Func";

// Stores the code and yields the 0 that means failure here, so a caller can do both in one return
// statement.
int Fail(JobValues& jv, DWORD code) {
  jv.errorCode = code;
  return 0;
}

// The first session runs on a copy of the host record that carries audio
// only; the job's own record comes back when the session has ended.
class AudioOnlyHost {
 public:
  // The initialiser saves the whole record before the body changes the two flags, so saved_ holds
  // the host's own values.
  explicit AudioOnlyHost(EncodeJob* job) : job_(job), saved_(job->hostInfo) {
    job_->hostInfo.bVideo = 0;
    job_->hostInfo.bAudio = 1;
  }
  // Puts back the whole record, so other changes made to it during the object's life are dropped
  // too. In AudioDTR_Write this runs after EndFirstSession, because the return value is computed
  // before locals are destroyed.
  ~AudioOnlyHost() { job_->hostInfo = saved_; }

 private:
  EncodeJob* job_;
  HoxHostInfo saved_;
};

// What the first session has written and owes the timeline.
struct AudioSide {
  // Both count samples over the whole job. The difference written - expected is the drift that the
  // next scene has to make up for.
  uint64_t written = 0;
  uint64_t expected = 0;
  // The session's coded silent frame: its bytes and samples.
  struct {
    const BYTE* data = nullptr;
    DWORD bytes = 0, samples = 0;
  } silence;
};
// Outlives a job, so AudioDTR_Write clears it first. SilentWrite reads the silent frame from here
// and therefore depends on AudioDTR_Write having fetched it.
AudioSide& Side() {
  static AudioSide side;
  return side;
}

// Ends the session even when the work has failed, so `succeeded` only affects the result. In
// second host mode a requested stop also turns a completed run into 0.
int EndFirstSession(const JobScope& scope, EncodeJob* job, bool succeeded) {
  DtrJob().audioFinished = 1;
  if (!fnMpegEncodeEnd(scope, job) || !succeeded) return 0;
  return scope.plugin.secondHostMode && JobStopRequested() ? 0 : 1;
}

// True for a stop that is not a cancel: the scene loop is then left normally and the stop is still
// sent to the encoder, instead of the session ending at once.
bool MayGoOnAfterFailure(const PluginState& plugin) {
  return plugin.secondHostMode && JobStopRequested() && !JobCancelRequested();
}

// One scene: copied when its source allows it, else re-encoded. `last`:
// no scene follows; `timeline`: the host's samples.
int WriteAudioScene(const JobScope& scope, EncodeJob* job, const DtrScene& scene, bool usable, int64_t drift, bool last, DWORD timeline) {
  AudioSide& side = Side();
  const DWORD perFrame = side.silence.samples;
  if (usable) {
    // A copy counts in the source's samples, so its range starts at dwFileStart. The re-encode
    // below takes host samples and starts at dwPos.
    const AudioRange r = CompensateAudioDrift(scene.dwFileStart, scene.dwLength, drift);
    uint64_t packet = 0, frame = 0;
    uint32_t frameStart = 0;
    const int32_t q = mdGetAudioSampleInfo(scene.szFileName, uint32_t(r.from), &packet, &frame, &frameStart);
    // A failed lookup does not fail the job. It is logged, and control falls out of this block to
    // the re-encode of the same scene.
    if (q != 0) {
      OutputLogFormat(kFunction, LOG_AUDIO_SAMPLE_INFO_FAILED, static_cast<unsigned long>(q));
    } else {
      if (frame < packet) OutputLogFile(kFunction, LOG_AUDIO_SAMPLE_INFO_INVALID);
      DWORD sent = 0;
      uint64_t bytes = 0;
      const int ok = dmxDemuxAudio(scope, job, scene.szFileName, packet, frame, kNoReadEnd, DWORD(r.from),
                                   DWORD(r.to - r.from), &sent, &bytes);
      // Added before the result is returned, so samples reported as sent count even when the copy
      // failed.
      side.written += sent;
      return ok;
    }
  }
  const AudioRange r = CompensateAudioDrift(scene.dwPos, scene.dwLength, drift);
  // What is written is what the coded frames hold: the front end pads the
  // host's samples to whole chunks and frames. A host without a sample
  // count sets no limit.
  const int64_t room = timeline ? int64_t(timeline) - r.from : std::numeric_limits<int64_t>::max();
  const AudioReencode plan = PlanAudioReencode(r.to - r.from, room, AudioChunkSamples(), perFrame, last);
  // Having nothing to encode counts as success. The caller's SilentWrite then fills whatever the
  // timeline is still owed.
  if (plan.samples == 0) return 1;
  if (!CompAudioDTR_Write(scope, job, DWORD(r.from), DWORD(r.from + plan.samples))) return 0;
  // Adds the samples the coded frames hold, not those requested from the host, so padding shows up
  // in the drift.
  side.written += uint64_t(plan.coded);
  return 1;
}

}  // namespace

// Works out the number of frames once, then sends the same coded frame that many times. The total
// moves in whole frames, so it need not land exactly on the target: with 1152 samples a frame,
// three frames add 3456. It is raised only after a successful send, so on failure it still tells
// what went out.
int SilentWrite(JobValues& jv, DWORD, uint64_t* samplesWritten, uint64_t target) {
  const auto& silence = Side().silence;
  for (DWORD n = SilenceFramesFor(int64_t(*samplesWritten), int64_t(target), silence.samples); n > 0; --n) {
    const DWORD r = AudioCodeSend(silence.samples, silence.data, silence.bytes);
    if (r != 0) {
      OutputLogFormat("SilentWrite", LOG_SILENCE_FAILED, r);
      return Fail(jv, r);
    }
    *samplesWritten += silence.samples;
  }
  return 1;
}

// Restarts the audio side of the session before each range. If that fails, nothing of the range is
// encoded and the code is left in the job's values.
int CompAudioDTR_Write(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end) {
  const DWORD r = MPEGFileTransCodeAudioReStart(scope.plugin.session);
  if (r != 0) {
    OutputLogFormat("CompAudioDTR_Write", LOG_AUDIO_RESTART_FAILED, r);
    return Fail(scope.values, r);
  }
  return EncodeAudioRange(scope, job, first, end);
}

// Once the session has begun, each way out goes through EndFirstSession, so a new early return
// must do the same or the session stays open.
int AudioDTR_Write(const JobScope& scope, EncodeJob* job, const char* audioFileName, const HoxHostInfo* host, void*) {
  AudioSide& side = Side();
  side = {};
  int64_t drift = 0;
  AudioOnlyHost audioOnly(job);
  if (!fnMpegEncodeBegin(scope, job, audioFileName)) return 0;
  CodedSilentFrame(&side.silence.data, &side.silence.bytes, &side.silence.samples);
  // The silence count and the re-encode plan both reckon in this frame's samples, so the job
  // cannot go on without them.
  if (!side.silence.data || side.silence.samples == 0) {
    OutputLogFile(kFunction, LOG_NO_SILENT_FRAME);
    Fail(scope.values, DTR_FAILED);
    return EndFirstSession(scope, job, false);
  }
  ResetAudioCodeOutput(CODE_OUTPUT_NEW, kNoSampleLimit);

  DtrScene scene = {};
  bool succeeded = true;
  // With no scene at position 0 the whole timeline becomes silence. Its length comes from the
  // video: dwFrameRate is in thousandths, so 300 frames at 29970 with 44100 Hz give 441441
  // samples, the fraction being cut off.
  if (!GetHostAudioScene(job->host, host, 0, &scene)) {
    side.expected = uint64_t(double(host->audio.wf.nSamplesPerSec) * double(host->dwFrameCount) /
                             (double(host->dwFrameRate) / 1000.0));
    succeeded = SilentWrite(scope.values, 0, &side.written, side.expected) != 0;
  } else {
    for (;;) {
      // Tested once for a whole run of joined scenes, which holds because joining requires the
      // same file name.
      const bool usable = scene.szFileName[0] && IsAudioSceneUsable(scope, host, scene.szFileName);
      DtrScene next = {};
      bool more = GetHostAudioScene(job->host, host, scene.dwPos + scene.dwLength, &next);
      // Neighbours that continue the same source without a gap become one scene, so there is no
      // cut between them. File start 0 with length 1000, followed by file start 1000 with length
      // 500, becomes one scene of 1500. The next lookup starts from the lengthened end.
      while (more && std::strcmp(next.szFileName, scene.szFileName) == 0 &&
             scene.dwFileStart + scene.dwLength == next.dwFileStart) {
        OutputLogFormat(kFunction, LOG_AUDIO_SCENES_JOINED,
                        long(scene.dwFileStart), long(scene.dwLength), long(next.dwFileStart));
        scene.dwLength += next.dwLength;
        more = GetHostAudioScene(job->host, host, scene.dwPos + scene.dwLength, &next);
      }
      side.expected += scene.dwLength;
      if (!WriteAudioScene(scope, job, scene, usable, drift, !more, host->dwSampleCount)) {
        if (MayGoOnAfterFailure(scope.plugin)) break;
        return EndFirstSession(scope, job, false);
      }
      if (!SilentWrite(scope.values, 0, &side.written, side.expected)) return EndFirstSession(scope, job, false);
      // Measured after the silence, and positive when too much was written. If 10000 samples were
      // owed and nine frames of 1152 went out, the drift is 368, and it is passed on to the range
      // of the next scene.
      drift = int64_t(side.written) - int64_t(side.expected);
      if (!more) break;
      scene = next;
    }
  }
  // Reached after a stop that left the loop early as well, but not after failed silence.
  if (succeeded) {
    const DWORD r = AudioCodeSendStop();
    if (r != 0) {
      OutputLogFormat(kFunction, LOG_AUDIO_SEND_STOP_FAILED, r);
      Fail(scope.values, r);
      succeeded = false;
    }
  }
  return EndFirstSession(scope, job, succeeded);
}

namespace {

constexpr const char* kDemuxFunction = "dmxDemuxAudio";

// The reference that a transfer keeps to the frames of its stream.
void SetReference(AudioScanner& scanner, const AudioHeaderFields& fields) {
  // The frame size is derived from the fields, so the two must be set together.
  scanner.sync.reference = fields;
  scanner.sync.frameSize = CalcAudioFrameSize(fields);
}

// A source whose audio lies in packs: it has video or a mux rate.
bool IsMultiplexed(const HoxMpegFileInfo& info) { return info.dwMuxRate > 0 || info.dwFrameRate > 0; }

}  // namespace

// Has two ways to read. A multiplexed source is walked packet by packet from packetPosition, and
// only audio payload is handed over; a plain audio file is read in blocks from framePosition, and
// packetPosition is not used. In both, CopyRange takes the bytes and gives the final result.
int dmxDemuxAudio(const JobScope& scope, EncodeJob* job, const char* fileName, uint64_t packetPosition, uint64_t framePosition,
                  uint64_t readEnd, DWORD firstSample, DWORD count, DWORD* samplesSent, uint64_t* bytesSent) {
  DtrJobState& state = DtrJob();
  *samplesSent = 0;
  *bytesSent = 0;
  BYTE* buffer = state.audioAnalysis.data;
  const DWORD bufferBytes = state.audioAnalysis.bytes;
  CopyRange copy(scope, job, kAudioCopy, kDemuxFunction, fileName, buffer, bufferBytes, firstSample, count);
  if (!copy.Open()) return 0;
  // AudioDTR_Write passes kNoReadEnd, so the end that bounds its walk comes from this clamp.
  readEnd = copy.Clamp(readEnd);
  const HoxMpegFileInfo& info = copy.Info();
  AudioScanner& scanner = ProcessAudioScanner();
  ScanVideoStartCodes(nullptr, 0, SCAN_DISABLE);
  ScanAudioFrames(nullptr, 0, SCAN_RESET);
  // The output is limited to `count` samples for this copy, whereas AudioDTR_Write starts out
  // without a limit.
  ResetAudioCodeOutput(CODE_OUTPUT_RANGE, int32_t(count));
  DWORD walked = 0;
  if (IsMultiplexed(info)) {
    AudioHeaderFields reference = {};
    MakeAudioHeaderFromInfo(&info, &reference);
    SetReference(scanner, reference);
    StreamParser& parser = ProcessStreamParser();
    parser.pack.kind = info.dwMpegType == HOX_MPEG2 ? PACK_MPEG2 : PACK_MPEG1;
    AudioStampCounter stamps;
    // Returns the bytes dealt with, which is the full length for items that are passed over, or -1
    // when the hand-over was refused.
    auto item = [&](const BYTE* data, uint64_t at, DWORD code, DWORD length) -> int {
      if (code == kNotAnItem) {
        copy.Reader().LogStray(data, at, length, !state.videoCdOutput);
        return int(length);
      }
      if (!IsAudioPacketCode(code)) return int(length);
      const PesHeaderInfo& pes = parser.audio;
      // Asked for each audio packet, before any bytes are skipped, so packets ahead of the first
      // wanted frame also pass through the stamp counter.
      const DWORD missing = stamps.Missing(pes, scanner.table);
      copy.Dropped(missing);
      // Nothing before the first frame's header is sent.
      uint64_t from = at + pes.payloadOffset;
      // For a packet at 1000 of 2048 bytes with its payload at 14, a framePosition of 1500 gives a
      // skip of 500 and hands over 1548 bytes. With framePosition 5000, `from` stops at the
      // packet's end, 3048, and the packet is passed over whole.
      if (from < framePosition) from = std::min<uint64_t>(framePosition, at + length);
      const DWORD skip = DWORD(from - at);
      if (skip >= length) return int(length);
      return copy.HandOver(data + skip, length - skip, missing) ? int(length) : -1;
    };
    walked = copy.Reader().Walk(packetPosition, readEnd, parser, item);
  } else {
    DWORD got = 0;
    AudioHeaderFields reference = {};
    orv::DividedSet* set = copy.Set();
    // The reference header is looked for at the start of the file, not at framePosition. If none
    // is found the copy goes on without setting one.
    if (orv::DividedSetSeek(set, 0, orv::kSetFromStart) == 0 && orv::DividedSetRead(set, buffer, bufferBytes, &got) &&
        FindReferenceAudioHeader(buffer, got, &reference))
      SetReference(scanner, reference);
    auto block = [&](const BYTE* data, DWORD bytes) { return copy.HandOver(data, bytes, 0); };
    walked = copy.Reader().Blocks(framePosition, readEnd, block);
  }
  return copy.Finish(walked, samplesSent, bytesSent);
}

// ---------------------------------------------------------------------
// The feeder: the temporary audio file handed to the second session beside
// the video, on a scanner and a transfer of its own.

namespace {

// The transfer points to the scanner beside it, so the object must not move while the thread runs;
// the static in FeederState sees to that.
struct Feeder {
  AudioScanner scanner = {};
  AudioTransfer transfer;
};
Feeder& FeederState() {
  static Feeder feeder;
  return feeder;
}

bool VideoHasEnded() { return DtrJob().videoFinished != 0; }

// Each way out of the thread ends here, so audioFinished is set after failures too. `set` is null
// when the file never opened and there is nothing to close.
DWORD FeederEnd(orv::DividedSet* set, bool failed) {
  DtrJob().audioFinished = 1;
  if (set) orv::CloseDividedSet(set);
  return failed ? DWORD(-1) : 0;
}

}  // namespace

DWORD WINAPI AudioCode_Func(void*) {
  DtrJobState& state = DtrJob();
  // The job this thread works for: linked by the job's thread before it
  // started the feeder.
  const TransferJob job = state.link;
  auto keep = [&job](DWORD code) {
    if (job.values) job.values->errorCode = code;
  };
  Feeder& f = FeederState();
  BYTE* buffer = state.audioAnalysis.data;
  const DWORD bufferBytes = state.audioAnalysis.bytes;
  std::memset(buffer, 0, bufferBytes);
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(state.audioFileName, orv::kNoSizeLimit, &error);
  // A failed open is told by a special value, not by null, so null is passed on to keep that value
  // from being closed.
  if (set == orv::DividedSetFailed()) {
    OutputLogFormat(kFeederFunction, LOG_AUDIO_FILE_OPEN_FAILED, state.audioFileName,
                    static_cast<unsigned long>(error));
    keep(DTR_CANNOT_OPEN);
    return FeederEnd(nullptr, true);
  }
  // The transfer is static, so it is built afresh to drop what an earlier run left in it.
  f.transfer = AudioTransfer{};
  f.transfer.buffer = state.audioCode.data;
  f.transfer.capacity = state.audioCode.bytes;
  f.transfer.scanner = &f.scanner;
  f.transfer.job = job;
  f.transfer.otherStreamEnded = VideoHasEnded;
  f.transfer.stopRequested = AudioFeederStopRequested;
  ScanAudioFrames(f.scanner, nullptr, 0, SCAN_RESET);
  ResetAudioCodeOutput(f.transfer, CODE_OUTPUT_NEW, kNoSampleLimit);

  auto readFailed = [&] {
    OutputLogFormat(kFeederFunction, LOG_AUDIO_FILE_READ_FAILED, state.audioFileName);
    keep(DTR_CANNOT_READ);
    return FeederEnd(set, true);
  };
  DWORD got = 0;
  // This read serves only to find the reference header. The loop below starts again at position 0,
  // so these bytes are sent from there.
  if (orv::DividedSetSeek(set, 0, orv::kSetFromStart) != 0 || !orv::DividedSetRead(set, buffer, kDtrReadBytes, &got))
    return readFailed();
  AudioHeaderFields reference = {};
  if (FindReferenceAudioHeader(buffer, got, &reference)) SetReference(f.scanner, reference);

  WaitFirstVideo();
  // Stays true at the end of the file and on a stop request, when the transfer is still flushed.
  // It is cleared when the other stream has ended or must be fed first, and the flush is then left
  // out. The send stop follows in both cases.
  bool toStop = true;
  for (uint64_t position = 0;;) {
    if (AudioFeederStopRequested()) break;
    // The seek returns the position it reached, and any other value than the one asked for counts
    // as a read failure.
    if (orv::DividedSetSeek(set, int64_t(position), orv::kSetFromStart) != position ||
        !orv::DividedSetRead(set, buffer, kDtrReadBytes, &got))
      return readFailed();
    if (got == 0) break;
    DWORD consumed = 0;
    const DWORD r = PutAudioCode(f.transfer, buffer, got, &consumed, 0);
    if (r == TRANSFER_STOPPED) break;
    if (r == TRANSFER_OTHER_ENDED) {
      OutputLogFile(kFeederFunction, LOG_STOP_REQUESTED);
      toStop = false;
      break;
    }
    // Not treated as a failure: it is logged, no code is kept, and the thread can still return 0.
    if (r == ENC_FEED_OTHER_FIRST) {
      OutputLogFile(kFeederFunction, LOG_AUDIO_CODE_TOO_MUCH);
      toStop = false;
      break;
    }
    if (r != 0) {
      OutputLogFormat(kFeederFunction, LOG_AUDIO_CODE_UPDATE_FAILED, r);
      keep(r);
      return FeederEnd(set, true);
    }
    position += got;
  }
  if (toStop) {
    DWORD passed = 0;
    const DWORD r = UpdateAudioCodeFlush(f.transfer, &passed);
    if (r == ENC_FEED_OTHER_FIRST) {
      OutputLogFile(kFeederFunction, LOG_AUDIO_CODE_TOO_MUCH);
    } else if (r != 0 && r != TRANSFER_STOPPED) {
      OutputLogFormat(kFeederFunction, LOG_AUDIO_CODE_FLUSH_FAILED, r);
      keep(r);
      return FeederEnd(set, true);
    }
  }
  const DWORD r = AudioCodeSendStop(f.transfer);
  if (r != 0 && r != TRANSFER_STOPPED) {
    OutputLogFormat(kFeederFunction, LOG_AUDIO_SEND_STOP_FAILED, r);
    keep(r);
    return FeederEnd(set, true);
  }
  return FeederEnd(set, false);
}

}  // namespace hox
