#include "hostplugin/keepcut/video.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/divided_set.h"
#include "common/start_codes.h"
#include "encfront/encfront.h"
#include "hostplugin/encode/params.h"
#include "hostplugin/encode/pipeline.h"
#include "hostplugin/src/file_info.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/keepcut/audio.h"
#include "hostplugin/keepcut/copy.h"
#include "hostplugin/keepcut/feeder.h"
#include "hostplugin/keepcut/job.h"
#include "hostplugin/keepcut/rules.h"
#include "hostplugin/keepcut/scan.h"
#include "hostplugin/keepcut/checks.h"
#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "hostplugin/src/ps_parse.h"
#include "mdaccess/mdaccess.h"
#include "win32/win32.h"

namespace hox {
namespace {

constexpr const char* kFunction = "VideoDTR_Write";
constexpr const char* kDemuxFunction = "dmxDemuxVideo";
// The answer of the position queries when the data ended first.
constexpr int32_t kQueryEndOfData = 8;
constexpr BYTE kSequenceEndCode[] = {0x00, 0x00, 0x01, 0xB7};
// The GOP flags of a range whose first GOP header stays as it is.
constexpr DWORD kGopAsIs = 0;

int Fail(JobValues& jv, DWORD code) {
  jv.errorCode = code;
  return 0;
}

// The second session runs on a copy of the host record with video, and
// with audio when the host has it.
class VideoSessionHost {
 public:
  explicit VideoSessionHost(EncodeJob* job) : job_(job), saved_(job->hostInfo) {
    job_->hostInfo.bVideo = 1;
    job_->hostInfo.bAudio = saved_.bAudio ? 1 : 0;
  }
  ~VideoSessionHost() { job_->hostInfo = saved_; }

 private:
  EncodeJob* job_;
  HoxHostInfo saved_;
};

// Whether a copy that failed lets the scene loop end normally: in the
// second host mode, a stop without a cancel keeps what was written.
bool MayEndNormally(const PluginState& plugin) {
  return plugin.secondHostMode && JobStopRequested() && !JobCancelRequested();
}

// A source whose file description shows a multiplex (audio, or a mux
// rate); a video elementary stream otherwise.
bool IsProgramStream(const HoxMpegFileInfo& info) { return info.dwSamplingRate > 0 || info.dwMuxRate > 0; }

bool IsProgramStreamFile(const char* fileName) {
  HoxMpegFileInfo info = {};
  return DescribeMpegFile(fileName, &info) && IsProgramStream(info);
}

// The video copies of one scene after its cut: the held cut picture, then
// the rest of the scene.
struct Cut {
  DWORD frames;  // leading frames re-encoded
  uint64_t packet, header;
};

int CopyFrames(const JobScope& scope, EncodeJob* job, const DtrScene& s, uint64_t packet, uint64_t header, DWORD first, DWORD count,
               DWORD gopFlags) {
  DWORD sent = 0;
  uint64_t bytes = 0;
  // The pictures copied are counted as the transfer hands them to the
  // session (a held cut picture goes with the range after it).
  return dmxDemuxVideo(scope, job, s.szFileName, packet, header, kNoReadEnd, first, count, &sent, &bytes, gopFlags);
}

// The scene's last timeline frames that are re-encoded after its copy
// instead of copied: those of a group the copy would cut (its anchor would
// show a later frame in their place). `firstCopied` is the file frame of
// the copy's first picture.
DWORD TailToReencode(const DtrScene& s, DWORD firstCopied) {
  // B-pictures of a group lie within this many pictures of their anchor.
  constexpr DWORD kLookBack = 8;
  const DWORD last = s.dwFileStart + s.dwLength - 1;
  // The pictures of an elementary stream are only estimated by position:
  // they are counted from its start (where its copies start).
  const bool programStream = IsProgramStreamFile(s.szFileName);
  const DWORD from = programStream ? std::max(firstCopied, last >= kLookBack ? last - kLookBack : 0) : 0;
  uint64_t packet = 0, header = 0;
  if (mdGetVideoFrameInfo(s.szFileName, int32_t(from), &packet, &header) != 0) return 0;
  const std::string types = CodedPictureTypes(s.szFileName, programStream, packet, header, last - from + 2);
  return UncopyableTail(types.data(), types.size(), from > firstCopied ? 0 : firstCopied - from, last - from);
}

// A copy of `count` timeline frames from `first` in a transfer mode, whose
// last `tail` frames are re-encoded after it.
int CopyWithTail(const JobScope& scope, EncodeJob* job, const DtrScene& s, uint64_t packet, uint64_t header, DWORD first, DWORD count,
                 DWORD tail, DWORD gopFlags, DWORD mode) {
  SetVideoCodeMode(mode);
  const int copied = CopyFrames(scope, job, s, packet, header, first, count - tail, gopFlags);
  SetVideoCodeMode(VIDEO_CODE_NORMAL);
  if (!copied) return 0;
  if (tail == 0) return 1;
  if (!CompVideoDTR_Write(scope, job, first + count - tail, first + count)) return 0;
  DtrJob().framesWritten += tail;
  return 1;
}

int CopyAfterCut(const JobScope& scope, EncodeJob* job, const DtrScene& s, const Cut& cut) {
  if (cut.frames >= s.dwLength) return 1;
  SetVideoCodeMode(VIDEO_CODE_HOLD_CUT);
  const int held = CopyFrames(scope, job, s, cut.packet, cut.header, s.dwPos + cut.frames, 1, CODE_GOP_CLOSED);
  SetVideoCodeMode(VIDEO_CODE_NORMAL);
  if (!held) return 0;
  if (cut.frames + 1 >= s.dwLength) return 1;
  uint64_t packet = 0, header = 0;
  const int32_t frame = int32_t(s.dwFileStart + cut.frames + 1);
  const int32_t r = mdGetVideoFrameInfo(s.szFileName, frame, &packet, &header);
  if (r != 0) {
    OutputLogFormat(kFunction, LOG_VIDEO_FRAME_INFO_FAILED, static_cast<unsigned long>(r),
                    long(frame));
    return Fail(scope.values, DTR_FAILED);
  }
  return CopyWithTail(scope, job, s, packet, header, s.dwPos + cut.frames + 1, s.dwLength - cut.frames - 1,
                      TailToReencode(s, DWORD(frame)), kGopAsIs, VIDEO_CODE_AFTER_CUT);
}

// Where copying of a scene inside its file can start: false when the
// scene cannot be cut (it is re-encoded then).
bool FindCut(const DtrScene& s, Cut* cut, LogText failText) {
  // A cut inside an elementary stream is not trusted: its frames are only
  // estimated by the queries.
  if (!IsProgramStreamFile(s.szFileName)) {
    OutputLogFormat(kFunction, failText, 0xFFFFFFFFul, long(s.dwFileStart));
    return false;
  }
  uint32_t frames = 0;
  const int32_t r = mdGetKeepcutInfo(s.szFileName, int32_t(s.dwFileStart), kCutSearchFrames, &frames, &cut->packet,
                                     &cut->header);
  if (r != 0) {
    OutputLogFormat(kFunction, failText, static_cast<unsigned long>(r), long(s.dwFileStart));
    return false;
  }
  cut->frames = frames;
  return true;
}

bool FetchScene(EncodeJob* job, const HoxHostInfo* host, DWORD position, DtrScene* scene) {
  return GetHostVideoScene(job->host, host, position, scene) != 0;
}

// The scene loop: 1 when every scene was written, 0 on a failure.
int WriteScenes(const JobScope& scope, EncodeJob* job, const HoxHostInfo* host, DtrScene current) {
  DtrJobState& state = DtrJob();
  for (;;) {
    const bool usable = current.szFileName[0] && IsVideoSceneUsable(scope, host, current.szFileName);
    DtrScene next = {};
    bool more = FetchScene(job, host, current.dwPos + current.dwLength, &next);
    while (more && std::strcmp(next.szFileName, current.szFileName) == 0 &&
           current.dwFileStart + current.dwLength == next.dwFileStart) {
      OutputLogFormat(kFunction, LOG_VIDEO_SCENES_JOINED,
                      long(current.dwFileStart), long(current.dwLength), long(next.dwFileStart));
      current.dwLength += next.dwLength;
      more = FetchScene(job, host, current.dwPos + current.dwLength, &next);
    }

    bool reencode = !usable;
    if (usable && current.dwFileStart == 0) {
      uint64_t packet = 0, header = 0;
      const int32_t r = mdGetVideoFrameInfo(current.szFileName, 0, &packet, &header);
      if (r == kQueryEndOfData) {
        // The query left no positions to copy from.
        OutputLogFormat(kFunction, LOG_VIDEO_FRAME_INFO_FAILED, static_cast<unsigned long>(r), 0l);
        reencode = true;
      } else if (r != 0) {
        OutputLogFormat(kFunction, LOG_VIDEO_FRAME_INFO_FAILED, static_cast<unsigned long>(r), 0l);
        return Fail(scope.values, DTR_FAILED);
      } else if (!CopyWithTail(scope, job, current, packet, header, current.dwPos, current.dwLength,
                               TailToReencode(current, 0), CODE_GOP_BROKEN, VIDEO_CODE_NORMAL)) {
        return 0;
      }
    } else if (usable) {
      Cut cut = {};
      if (!FindCut(current, &cut, LOG_CUT_INFO_REENCODE) ||
          cut.frames + 1 >= current.dwLength) {
        reencode = true;
      } else {
        if (!CompVideoDTR_Write(scope, job, current.dwPos, current.dwPos + cut.frames)) return 0;
        state.framesWritten += cut.frames;
        if (!CopyAfterCut(scope, job, current, cut)) return 0;
      }
    }

    if (reencode) {
      // The frames of the next scene before its cut go with this range.
      Cut cut = {};
      bool reach = more && next.szFileName[0] && next.dwFileStart != 0 && IsVideoSceneUsable(scope, host, next.szFileName) &&
                   FindCut(next, &cut, LOG_NEXT_CUT_INFO_FAILED);
      if (reach && cut.frames + 1 > next.dwLength) cut.frames = next.dwLength;
      const DWORD reached = reach ? cut.frames : 0;
      if (!CompVideoDTR_Write(scope, job, current.dwPos, current.dwPos + current.dwLength + reached)) return 0;
      state.framesWritten += current.dwLength + reached;
      if (reach) {
        current = next;
        more = FetchScene(job, host, current.dwPos + current.dwLength, &next);
        if (!CopyAfterCut(scope, job, current, cut)) return 0;
      }
    }
    if (!more) return 1;
    current = next;
  }
}

// The end of the coded video, of the feeder and of the session.
int FinishVideo(const JobScope& scope, EncodeJob* job) {
  DtrJobState& state = DtrJob();
  JobValues& jv = scope.values;
  // The re-encoded frames were counted as they were asked for; the copied
  // and skipped pictures are those the transfer handed over.
  state.framesWritten += ProcessVideoTransfer().sent;
  DWORD r = VideoCodeSendFlush(0, kSequenceEndCode, sizeof kSequenceEndCode);
  if (r != 0) {
    OutputLogFormat(kFunction, LOG_SEQUENCE_END_FAILED, r);
    return Fail(jv, r);
  }
  if ((r = VideoCodeSendStop()) != 0) {
    OutputLogFormat(kFunction, LOG_VIDEO_SEND_STOP_FAILED, r);
    return Fail(jv, r);
  }
  state.videoFinished = 1;
  if (state.hasAudio) {
    SignalFirstVideo();
    WaitAudioFeeder();
    if (const DWORD status = EncodeStatusIsError(SessionAudioStatus())) {
      OutputLogFormat(kFunction, LOG_AUDIO_STATUS_FAILED, status);
      return Fail(jv, status);
    }
  }
  if (SessionOutputKind() & ENCODE_TYPE_SYSTEM) {
    WaitSystemFlush();
    if (const DWORD status = EncodeStatusIsError(SessionSystemStatus())) {
      OutputLogFormat(kFunction, LOG_SYSTEM_CALLBACK_FAILED, status);
      return Fail(jv, ENC_GIVEN_UP);
    }
  }
  if (!fnMpegEncodeEnd(scope, job)) return 0;
  return scope.plugin.secondHostMode && JobStopRequested() ? 0 : 1;
}

int VideoFailed(const JobScope& scope, EncodeJob* job) {
  DtrJob().videoFinished = 1;
  StopAudioFeeder(SignalFirstVideo);
  fnMpegEncodeEnd(scope, job);
  return 0;
}

}  // namespace

void ResetKeepcutSources() { ProcessFirstSequenceHeader().length = 0; }

int CompVideoDTR_Write(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end) {
  if (end <= first) return 1;
  const DWORD r = MPEGFileTransCodeVideoReStart(scope.plugin.session);
  if (r != 0) {
    OutputLogFormat("CompVideoDTR_Write", LOG_VIDEO_RESTART_FAILED, r);
    return Fail(scope.values, r);
  }
  return EncodePictureRange(scope, job, first, end);
}

int VideoDTR_Write(const JobScope& scope, EncodeJob* job, const char* outputName, const HoxHostInfo* host, void*) {
  DtrJobState& state = DtrJob();
  state.framesWritten = 0;
  VideoSessionHost session(job);
  // Skipped pictures take the copied scenes' size; a timeline of one
  // scene copied whole is checked picture for picture.
  VideoTransfer& transfer = ProcessVideoTransfer();
  const KeepcutReference& reference = KeepcutRef();
  const DWORD kind = scope.values.jobKind;
  transfer.referenceWidth = reference.width;
  transfer.referenceHeight = reference.height;
  transfer.checkConsistency = reference.videoScenes == 1 && (kind & DTR_VIDEO_USABLE) &&
                              !(kind & (DTR_VIDEO_PARTIAL | DTR_VIDEO_ENCODED));
  if (!fnMpegEncodeBegin(scope, job, outputName)) return 0;
  if (state.hasAudio) {
    state.audioFinished = 0;
    if (!StartAudioFeeder(scope.values, AudioCode_Func)) return VideoFailed(scope, job);
  }

  int ok = 1;
  const DWORD frames = host->dwFrameCount;
  DtrScene first = {};
  ResetVideoCodeOutput(CODE_OUTPUT_NEW, 0, kGopAsIs);
  if (DtrOptions(job).bVariableBitRate && !(kind & DTR_VIDEO_USABLE)) {
    // Nothing to copy at a variable rate: one range, one rate control.
    ok = CompVideoDTR_Write(scope, job, 0, frames);
    state.framesWritten = frames;
  } else {
    if (!FetchScene(job, host, 0, &first)) {
      ok = CompVideoDTR_Write(scope, job, 0, frames);
      state.framesWritten = frames;
    } else {
      ok = WriteScenes(scope, job, host, first);
    }
  }
  if (!ok && !MayEndNormally(scope.plugin)) return VideoFailed(scope, job);
  if (!FinishVideo(scope, job)) return VideoFailed(scope, job);
  return 1;
}

int dmxDemuxVideo(const JobScope& scope, EncodeJob* job, const char* fileName, uint64_t packetPosition, uint64_t headerPosition,
                  uint64_t readEnd, DWORD firstFrame, DWORD count, DWORD* framesSent, uint64_t* bytesSent,
                  DWORD gopFlags) {
  DtrJobState& state = DtrJob();
  *framesSent = 0;
  *bytesSent = 0;
  BYTE* buffer = state.videoAnalysis.data;
  const DWORD bufferBytes = state.videoAnalysis.bytes;
  CopyRange copy(scope, job, kVideoCopy, kDemuxFunction, fileName, buffer, bufferBytes, firstFrame, count);
  if (!copy.Open()) return 0;
  readEnd = copy.Clamp(readEnd);
  const HoxMpegFileInfo& info = copy.Info();
  DWORD walked = 0;
  if (IsProgramStream(info)) {
    const bool videoCd = IsVideoCDSource(&info) != 0;
    const bool cdxa = IsRiffCdxa(copy.Set()) != 0;
    dmxGetSeqenceHeaderFromMPEGFile(fileName, buffer, bufferBytes);
    StreamParser& parser = ProcessStreamParser();
    parser.pack.kind = info.dwMpegType == HOX_MPEG2 ? PACK_MPEG2 : PACK_MPEG1;
    ScanVideoStartCodes(nullptr, 0, SCAN_RESET);
    ScanAudioFrames(nullptr, 0, SCAN_DISABLE);
    ResetVideoCodeOutput(CODE_OUTPUT_RANGE, count, gopFlags);
    VideoStampCounter stamps(info.dwFrameRate);
    DWORD lastCode = 0;
    auto item = [&](const BYTE* data, uint64_t at, DWORD code, DWORD length) -> int {
      const DWORD before = lastCode;
      lastCode = code;
      if (code == kNotAnItem) {
        // A Video CD pads its audio and padding packets with zeros.
        if (videoCd && (IsAudioPacketCode(before) || before == CODE_PADDING)) {
          const DWORD zeros = DWORD(orv::CountLeadingZeroBytes(data, length));
          if (zeros > 0) return int(zeros);
        }
        if (!cdxa) copy.Reader().LogStray(data, at, length, !state.videoCdOutput);
        return int(length);
      }
      if (!IsVideoPacketCode(code)) return int(length);
      const PesHeaderInfo& pes = parser.video;
      const VideoScanTable& scan = ProcessVideoScanner().table;
      const DWORD missing = stamps.Missing(pes, scan.pictures, scan.straddle);
      copy.Dropped(missing);
      // Nothing before the first picture's header is sent.
      uint64_t from = at + pes.payloadOffset;
      if (from < headerPosition) from = std::min<uint64_t>(headerPosition, at + length);
      const DWORD skip = DWORD(from - at);
      if (skip >= length && missing == 0) return int(length);
      return copy.HandOver(data + skip, length - skip, missing) ? int(length) : -1;
    };
    walked = copy.Reader().Walk(packetPosition, readEnd, parser, item);
  } else {
    dmxGetSeqenceHeaderFromVideoFile(fileName, buffer, bufferBytes);
    ResetVideoCodeOutput(CODE_OUTPUT_RANGE, count, gopFlags);
    auto block = [&](const BYTE* data, DWORD bytes) { return copy.HandOver(data, bytes, 0); };
    walked = copy.Reader().Blocks(packetPosition, readEnd, block);
  }
  return copy.Finish(walked, framesSent, bytesSent);
}

}  // namespace hox
