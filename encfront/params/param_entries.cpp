/*
 * Implements the parameter entry points of an encoder instance: configuring it, reading and
 * setting records, standards and aspect ratio, and asking for bit rates. An entry validates its
 * arguments and its handle, then works on the shared ParamModel, while flags in the instance note
 * where the settings came from. ConfigureEntry has to succeed first, since the other entries
 * refuse an instance that is not configured. Changes that need a library's consent bind the
 * matching encoder set for the query and bind the model's own set again afterwards.
 */
#include "params/param_entries.h"

#include "libraries/binding.h"
#include "common/registry_dword.h"
#include "base/cpu_class.h"
#include "dialogs/dialogs.h"
#include "base/instance.h"
#include "params/mpeg_info.h"
#include "params/param_record.h"
#include "params/rates.h"
#include "params/standards.h"
#include "libraries/video_calls.h"
#include "params/video_rates.h"
#include "libraries/audio_calls.h"

namespace encfront {
namespace {

// The public standard numbers, and the one that exists only inside.
constexpr DWORD kPublicStandards = 16, kInternalStandard = 5;
// The MPEG-2 standards (1 and 9 to 15) need MMX.
bool NeedsMmx(DWORD standard) { return standard == 1 || (standard >= 9 && standard < kPublicStandards); }

constexpr DWORD kAspectCodes[] = {1, 2, 6, 8, 12};
constexpr DWORD kLowestLowRate = 144000, kLowestMpeg1Rate = 800000;
constexpr DWORD kLowestMpeg2Rate = BuildParamRules::kLowestMpeg2DefaultRate;

// The frame of the parameter entry points: a bad handle gives 2, an
// instance not yet configured 9.
class ConfiguredFrame {
 public:
  explicit ConfiguredFrame(HANDLE handle) : frame_(handle) {
    // The handle is tested first because reading configured needs an instance behind it.
    result_ = !frame_ ? ENC_BAD_HANDLE : !frame_->configured ? ENC_ALREADY_BEGUN : ENC_OK;
  }
  EncodeErrorCode Refusal() const { return result_; }
  // Use it only after Refusal() has returned ENC_OK; with a bad handle there is no instance to
  // reach.
  EncodeInstance* operator->() const { return frame_.operator->(); }

 private:
  InstanceFrame frame_;
  EncodeErrorCode result_;
};

// The parameter checks of MPEGEncodeSetParam: on unless the registry says
// otherwise; a missing switch is created on.
bool ParamCheckOn() {
  DWORD value = 0;
  // Read again at each use, so a changed switch takes effect at the next call. The result of the
  // write is ignored: the checks are on even if the value could not be created.
  if (!orv::ReadRegistryDword(kDebugOptionKey, kParamCheckValue, &value)) {
    orv::WriteRegistryDword(kDebugOptionKey, kParamCheckValue, 1);
    value = 1;
  }
  return value != 0;
}

// The library's last bit-rate result as the query entry points report it.
EncodeErrorCode BitRateQueryResult(const ParamModel& m) {
  // The library's complaints about parameters become one argument error; a code not named here
  // becomes ENC_INTERNAL.
  switch (m.lastBitRateResult) {
    case VENC_OK:
      return ENC_OK;
    case VENC_NO_PARAMS:
    case VENC_BAD_PARAM:
    case VENC_NULL_POINTER:
    case 10:
      return ENC_BAD_ARGUMENT;
    default:
      return ENC_INTERNAL;
  }
}

EncodeErrorCode RecordOut(HANDLE handle, EncodeParamRecord* record, bool defaults, const ParamModel& m) {
  if (!record) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  // The snapshot holds only the sets, the MPEG type and the stream mode, so the output header and
  // the picture pointer come from the live model in both cases.
  if (defaults)
    RecordFromSets(m.snapshot.streamMode, m.snapshot.mpegType, m.snapshot.sets, m.output.header, m.picture,
                   *record);
  else
    RecordFromSets(m.streamMode, m.mpegType, m.sets, m.output.header, m.picture, *record);
  return ENC_OK;
}

// The first refusals of a record, before anything is changed.
EncodeErrorCode RecordRefusal(const EncodeParamRecord& r, const ParamModel& m) {
  // Only 1, 2 and 7 pass: video with system but no audio, which is 5, is refused.
  if (r.streamMode != STREAM_VIDEO && r.streamMode != STREAM_AUDIO && r.streamMode != STREAM_MULTIPLEXED)
    return ENC_BAD_ARGUMENT;
  // Comes before the format tests, so a processor without MMX gets ENC_NOT_SUPPORTED even when a
  // format is missing too.
  if (r.version != MPEG_TYPE_1 && !ProcessorHasMmx()) return ENC_NOT_SUPPORTED;
  if ((r.streamMode & STREAM_VIDEO) && !m.videoFormatGiven) return ENC_BAD_ARGUMENT;
  if ((r.streamMode & STREAM_AUDIO) && !m.audioFormatGiven) return ENC_BAD_ARGUMENT;
  if (r.streamMode == STREAM_AUDIO && r.version != MPEG_TYPE_1) return ENC_BAD_ARGUMENT;
  return ENC_OK;
}

// Checks a record (when the check switch is on) and takes it into the
// model: 0, or the refusal (the caller restores the model). The libraries
// of the record's row are bound only once the front end's own checks have
// passed, to answer the library queries.
EncodeErrorCode TakeRecord(const EncodeParamRecord& r, bool check, ParamModel& m) {
  // The candidate stands beside the model, so the checks and library queries can judge the new
  // values before the model's sets are written.
  const RecordCandidate c = CandidateOf(r, m);
  // The build rule decides whose MPEG type allows a low rate: the model's from before this record,
  // or the record's own.
  const DWORD lowRateType = BuildParamRules::kLowRateByPriorType ? m.mpegType : r.version;
  if (check) {
    if (const EncodeErrorCode refusal = CheckRecord(r, m, c)) return refusal;
    // For coded input only the system set is taken, and no library is asked.
    if (IsTranscode(m.typeFlags)) {
      SetsFromRecord(r, c.input, m, RecordTargets{.system = &m.sets.system});
      return ENC_OK;
    }
  }
  SelectEncoderSet(c.row);
  if (r.streamMode & STREAM_VIDEO) {
    const DWORD answer = VideoQueryTemp(c.input, c.output, c.video);
    // A low-rate answer of 11 passes for MPEG-2 only; for MPEG-1 it is returned as the refusal.
    if (answer != ENC_OK && !(answer == VENC_LOW_BITRATE && lowRateType == MPEG_TYPE_2)) return answer;
  }
  if (r.streamMode & STREAM_AUDIO) {
    if (const DWORD answer = AudioQueryTemp(c.audioInput, c.audioOutput, c.audio)) return answer;
  }
  // Reached only when the queries for the streams in use have passed; both the sets and the output
  // formats derived from them are written.
  SetsFromRecord(r, c.input, m,
                 RecordTargets{&m.sets.video, &m.output.header, &m.sets.audio, &m.audioOutput, &m.sets.system});
  return ENC_OK;
}

}  // namespace

bool PublicStandard(DWORD internal, DWORD* out) {
  // 1006 gives 6, while 1005 is the inside-only standard and is reported as 0. A number below 1000
  // wraps around in the subtraction, which is why it is refused by its own test. On false, *out is
  // left untouched.
  const DWORD n = internal - STANDARD_BASE;
  if (internal < STANDARD_BASE || n >= kPublicStandards) return false;
  *out = n == kInternalStandard ? 0 : n;
  return true;
}

EncodeErrorCode GetDefaultParamEntry(ParamModel& m, HANDLE handle, EncodeParamRecord* record) {
  return RecordOut(handle, record, true, m);
}

EncodeErrorCode GetParamEntry(ParamModel& m, HANDLE handle, EncodeParamRecord* record) {
  return RecordOut(handle, record, false, m);
}

EncodeErrorCode SetParamEntry(ParamModel& m, HANDLE handle, EncodeParamRecord* record) {
  if (!record) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  EncodeErrorCode result = RecordRefusal(*record, m);
  if (result == ENC_OK) {
    // A copy of the whole model lets one assignment undo whatever a failed TakeRecord has changed.
    const ParamModel saved = m;
    result = TakeRecord(*record, ParamCheckOn(), m);
    if (result == ENC_OK) {
      frame->record = *record;
      frame->settingsChosen = 0;
      frame->fileLoaded = 1;
    } else {
      m = saved;
    }
  }
  // Has to follow the restore, so that the row bound again fits the model as it now stands. It
  // also runs after a refusal, when TakeRecord may have left the record's row bound.
  SelectEncoderSetForParams(m);
  return result;
}

namespace {

// The scratch input and video set of a bit-rate query; false for a null
// pointer.
struct RateQuery {
  BITMAPINFOHEADER input;
  VideoSet video;
};
RateQuery MakeRateQuery(const EncodeVideoFields& fields, const BITMAPINFOHEADER& header, ParamModel& m) {
  RateQuery q{header, {}};
  // Only the copy in the query is changed; the caller's header keeps its compression.
  q.input.biCompression = BI_RGB;
  BITMAPINFOHEADER output{};
  ScratchVideoFromFields(fields, header, q.video, output);
  // Reset so that BitRateQueryResult cannot report the failure of an earlier query.
  m.lastBitRateResult = ENC_OK;
  return q;
}

}  // namespace

EncodeErrorCode VideoGetDefaultBitRateEntry(ParamModel& m, HANDLE handle, EncodeVideoFields* fields,
                                            BITMAPINFOHEADER* input, DWORD version, DWORD* rate) {
  if (!fields || !input || !rate) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  const RateQuery q = MakeRateQuery(*fields, *input, m);
  // The limit flag of 0 turns off the clamping in DefaultVideoBitRateFor; only the floor below
  // applies, and there is no upper bound.
  DWORD r = DefaultVideoBitRateFor(m, q.input, q.video, version, 0);
  // The low-rate field outranks the version: with it set, a rate of 100000 is raised to 144000 for
  // MPEG-2 as well.
  const DWORD least = fields->lowBitRate ? kLowestLowRate
                      : version != MPEG_TYPE_1 ? kLowestMpeg2Rate
                                               : kLowestMpeg1Rate;
  if (r < least) r = least;
  *rate = r;
  // The rate is already stored, so the caller can receive one together with an error code.
  return BitRateQueryResult(m);
}

EncodeErrorCode VideoGetMaxBitRateEntry(ParamModel& m, HANDLE handle, EncodeVideoFields* fields,
                                        BITMAPINFOHEADER* input, DWORD version, DWORD* rate) {
  if (!fields || !input || !rate) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  // There is no maximum query for MPEG-1, and *rate stays untouched. Any other version is asked as
  // MPEG-2.
  if (version == MPEG_TYPE_1) return ENC_INTERNAL;
  const RateQuery q = MakeRateQuery(*fields, *input, m);
  *rate = VideoMaxBitRateFor(m, q.input, q.video, MPEG_TYPE_2);
  return BitRateQueryResult(m);
}

EncodeErrorCode GetDefaultStandardEntry(ParamModel& m, HANDLE handle, DWORD* standard) {
  if (!standard) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  // A stored number outside 1000 to 1015, such as the initial 0, has no public form and gives
  // ENC_BAD_ARGUMENT.
  return PublicStandard(m.defaultStandard, standard) ? ENC_OK : ENC_BAD_ARGUMENT;
}

EncodeErrorCode GetStandardEntry(ParamModel& m, HANDLE handle, DWORD* standard) {
  if (!standard) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  return PublicStandard(m.currentStandard, standard) ? ENC_OK : ENC_BAD_ARGUMENT;
}

EncodeErrorCode SetStandardEntry(ParamModel& m, HANDLE handle, DWORD standard) {
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  // NeedsMmx is false from 16 up, so an unknown number gets ENC_BAD_ARGUMENT on any processor,
  // while 9 without MMX gets ENC_NOT_SUPPORTED.
  if (!ProcessorHasMmx() && NeedsMmx(standard)) return ENC_NOT_SUPPORTED;
  if (standard >= kPublicStandards || standard == kInternalStandard) return ENC_BAD_ARGUMENT;
  const EncodeErrorCode result = ApplyStandard(m, STANDARD_BASE + standard);
  // After a failure the instance's flags keep their earlier values.
  if (result == ENC_OK) {
    frame->settingsChosen = 0;
    frame->fileLoaded = 1;
  }
  return result;
}

EncodeErrorCode SetAspectRatioEntry(ParamModel& m, HANDLE handle, DWORD aspect) {
  // The value is judged before the handle, so an unknown code gives ENC_BAD_ARGUMENT even with a
  // bad handle.
  bool known = false;
  for (DWORD code : kAspectCodes) known = known || code == aspect;
  if (!known) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  m.sets.video.word[VPB_PEL_ASPECT] = aspect;
  frame->settingsChosen = 0;
  frame->fileLoaded = 1;
  return ENC_OK;
}

EncodeErrorCode GetAspectRatioEntry(ParamModel& m, HANDLE handle, DWORD* aspect) {
  if (!aspect) return ENC_BAD_ARGUMENT;
  ConfiguredFrame frame(handle);
  if (frame.Refusal()) return frame.Refusal();
  *aspect = m.sets.video.word[VPB_PEL_ASPECT];
  return ENC_OK;
}

EncodeErrorCode IsMpeg1EncodeEntry(ParamModel& m, HANDLE handle, DWORD* mpeg1) {
  // Uses the plain frame because this entry also refuses an instance that has begun. A bad handle
  // is reported ahead of a null pointer here.
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (!mpeg1) return ENC_BAD_ARGUMENT;
  if (!frame->configured || frame->begun) return ENC_ALREADY_BEGUN;
  *mpeg1 = IsMpeg1Compatible(m.sets.video, m.sets.audio, m.sets.system, CurrentEncodeType(m), m.mpegType) ? 1 : 0;
  return ENC_OK;
}

namespace {

// The picture rate of a type block must lie in 1 to 30 per second.
bool PictureRateAccepted(const EncodeTypeBlock& block) {
  if (block.rateScale == 0) return false;
  // Integer division drops the fraction: 30000 / 1001 counts as 29 and passes, 30999 / 1000 as 30
  // and passes, and 1 / 2 as 0 and fails.
  const DWORD perSecond = block.rate / block.rateScale;
  return perSecond >= 1 && perSecond <= 30;
}

}  // namespace

// The two take modes read the set through the intake without a dialog. The dialog modes run the
// intake only on an instance not yet configured, then let the user edit the model.
EncodeErrorCode ConfigureEntry(ParamModel& m, HWND owner, HANDLE handle, EncodeParamSet* set, DWORD mode,
                               ParamSetIntake intake) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (!set || !set->typeBlock) return ENC_BAD_ARGUMENT;
  const bool withoutDialog = mode == CONFIGURE_TAKE || mode == CONFIGURE_TAKE_AS_IS;
  if (!withoutDialog) {
    // Once configured, the model is kept, so reopening a dialog starts from the current settings
    // instead of the client's set.
    if (!frame->configured)
      if (const DWORD result = intake(m, *set, mode)) return result;
    // Read after the intake, which takes the type flags from the client's set. Each input they
    // name must have its format or description, because the dialogs are given this set.
    const DWORD t = m.typeFlags;
    if (((t & ENCODE_TYPE_VIDEO) && !set->videoFormat) || ((t & ENCODE_TYPE_AUDIO) && !set->audioFormat) ||
        ((t & ENCODE_TYPE_VIDEO_CODED) && !set->videoTransInfo) ||
        ((t & ENCODE_TYPE_AUDIO_CODED) && !set->audioTransInfo))
      return ENC_BAD_ARGUMENT;
  }
  // Taking as is goes by the type flags of the block; the other modes go by whether a video format
  // is present.
  const bool pictures = mode == CONFIGURE_TAKE_AS_IS ? (set->typeBlock->encodeType & ENCODE_TYPE_VIDEO) != 0
                                                     : set->videoFormat != nullptr;
  if (pictures && !PictureRateAccepted(*set->typeBlock)) return ENC_BAD_ARGUMENT;
  // With coded input, the parameter list is the only dialog allowed.
  if (IsTranscode(m.typeFlags) && mode != CONFIGURE_LIST && !withoutDialog) return ENC_BAD_ARGUMENT;

  switch (mode) {
    case CONFIGURE_CUSTOM:
    case CONFIGURE_CUSTOM_FIXED_STREAMS:
    case CONFIGURE_STANDARD: {
      const int closed = mode == CONFIGURE_STANDARD
                             ? RunStandardDialog(owner, m, *set, ProcessorHasMmx())
                             : RunCustomDialog(owner, m, *set, mode == CONFIGURE_CUSTOM_FIXED_STREAMS);
      // Any other closing value leaves both flags alone, yet the instance still counts as
      // configured below.
      if (closed == 1) {
        frame->settingsChosen = 1;
        frame->fileLoaded = 0;
      }
      break;
    }
    case CONFIGURE_LIST:
      RunParameterListDialog(owner, m, *set);
      break;
    case CONFIGURE_TAKE:
      if (const DWORD result = intake(m, *set, mode)) {
        // A failed take withdraws an earlier configuration, so other entries refuse the instance
        // until a later call succeeds. A failed take as is leaves the flag as it was.
        frame->configured = 0;
        return result;
      }
      frame->settingsChosen = 0;
      break;
    case CONFIGURE_TAKE_AS_IS:
      if (const DWORD result = intake(m, *set, mode)) return result;
      frame->settingsChosen = 1;
      break;
    default:
      return ENC_INTERNAL;
  }
  // Reached by every mode that did not return early, a dismissed dialog included.
  frame->configured = 1;
  // Tells the client which streams were finally chosen by writing them into its own type block.
  // Coded input is left out, since a stream mode would lose its bits 8 and 16.
  if (!IsTranscode(m.typeFlags)) {
    set->typeBlock->encodeType = m.streamMode;
    RecordFromSets(m.streamMode, m.mpegType, m.sets, m.output.header, m.picture, frame->record);
  }
  return ENC_OK;
}

}  // namespace encfront
