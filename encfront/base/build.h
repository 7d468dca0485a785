// What differs between the two builds of the front end, chosen by
// ORV_ENCFRONT_RT: the records (the offline layouts of encfront.h or the
// real-time ones of rtencfront.h), with the names and the few hooks the
// shared code uses where they differ, and the registry keys. Nothing else
// in the code asks which build it is.
#pragma once

#include <array>

#if defined(ORV_ENCFRONT_RT) && ORV_ENCFRONT_RT
#include "encfront/rtencfront.h"
#include "videoenc/rtvideoenc.h"
#else
#include "encfront/encfront.h"
#endif

namespace encfront {

// A video key of the parameter files that only one build carries: its
// word of the video set and its value when a file lacks it.
struct VideoFileKey {
  const char* key;
  int word;
  DWORD fallback;
};

// Where the configuration dialogs of the two builds differ.
struct DialogRules {
  // The video page hides its bit-rate bar for an MPEG-1 system stream whose
  // pack is not 2048 bytes, and keeps the video rate then.
  bool hideRateBarForOddPacks;
  // The bar's MPEG-1 limits follow a VideoCD system set (1,120,000 to
  // 1,152,000 bit/s).
  bool videoCdRateBar;
  // Variable rate checks and disables the SceneChange box.
  bool variableRateLocksSceneChange;
  // The custom dialog takes a known system rate when the streams add up to
  // one of the table's.
  bool knownSystemRates;
  // The Internet standard is offered only for inputs up to 320x240.
  bool internetUpTo320x240;
  // The fixed-rate MPEG-2 standards need an input of at least 320x240.
  bool mpeg2StandardsFrom320x240;
  // The parameter list marks a variable video rate "(VBR)".
  bool variableRateMark;
  // The parameter list's MPEG-2 motion line names the prediction (frame,
  // field, field 2).
  bool motionPredictionMark;
};

// Pack sizes of the parameter rules below.
enum : DWORD { PACK_SIZE_2048 = 2048, PACK_SIZE_2324 = 2324 };

// A video field of the flat record that is a video word as it stands.
struct VideoFieldWord {
  DWORD EncodeVideoFields::*field;
  int word;
};

#if defined(ORV_ENCFRONT_RT) && ORV_ENCFRONT_RT

// The registry keys (under HKEY_CURRENT_USER) of the session's debug
// options and of the parameter-check switch.
inline constexpr const char* kSessionDebugKey = "Software\\Orv\\BRAXEL2\\RealTime Option\\Debug Option";
inline constexpr const char* kDebugOptionKey = "Software\\Orv\\BRAXEL2\\Debug Option";

// One multiplexing step's record.
using SystemStepRecord = RtMuxRecord;

// The video set is the real-time library's 33-word block.
using VideoSet = RtVideoParamBlock;
using VideoSetRecord = RtVideoParamRecord;
constexpr int kVideoSetWords = RTVPB_WORDS;

// The record's 0-or-1 video fields of this build alone.
inline constexpr VideoFieldWord kBuildVideoFieldWords[] = {
    {&EncodeVideoFields::kernelOption, RTVPB_KERNEL_OPTION},
};

// Defaults a video library could not give: the type's smallest search
// range becomes 15.
inline void MarkMissingVideoDefaults(VideoSet& defaults) { defaults.word[VPB_MC_SEARCH_AREA] = 15; }

// The real-time file information has no further header fields and no
// private-stream audio marks.
inline void StoreFurtherHeaderFields(MpegFileInfo&, DWORD /*progressive*/, DWORD /*closedGop*/,
                                     DWORD /*brokenLink*/, DWORD /*pictureStructure*/,
                                     DWORD /*topFieldFirst*/) {}
inline void MarkAc3Audio(MpegFileInfo&) {}
inline void MarkLinearPcmAudio(MpegFileInfo&) {}
inline bool PrivateAudioMarked(const MpegFileInfo&) { return false; }

// The parameter files carry no video keys of this build alone.
inline constexpr std::array<VideoFileKey, 0> kBuildVideoFileKeys{};

// The configuration dialogs.
inline constexpr DialogRules kDialogRules = {
    /*hideRateBarForOddPacks=*/true,
    /*videoCdRateBar=*/false,
    /*variableRateLocksSceneChange=*/true,
    /*knownSystemRates=*/false,
    /*internetUpTo320x240=*/true,
    /*mpeg2StandardsFrom320x240=*/true,
    /*variableRateMark=*/false,
    /*motionPredictionMark=*/true,
};
// Input sampling rates whose frequency list is "44.1", "48.0" and those
// whose list is "32.0", "44.1"; any other rate has "44.1" alone.
inline constexpr std::array<DWORD, 3> kInputRatesFor48List = {48000, 24000, 12000};
inline constexpr std::array<DWORD, 3> kInputRatesFor32List = {32000, 16000, 8000};
inline constexpr std::array<DWORD, 0> kInputRatesForFullList{};
// The labels of the parameter list's units, and the two words of the
// motion line.
inline constexpr UINT kLabelBitsPerSecond = 54, kLabelHertz = 55;
inline constexpr UINT kLabelFrame = 45, kLabelField = 46;
inline constexpr std::array<UINT, 39> kLabelIds = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                   26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 43,
                                                   44, 45, 46, 47, 48, 49, 50, 51, 52, 54, 55};

// Where the parameter model of this build differs from the offline one.
struct BuildParamRules {
  // An MPEG-2 record whose coded picture is below 320 x 240 is refused (5).
  static constexpr bool kMpeg2NeedsQuarterPicture = false;
  // The system rate 2788800 of 2324-byte packs as a case of its own (kept,
  // variable with variable video) in records and their checks.
  static constexpr bool kFixedRate2788800 = false;
  // A variable system rate needs 2048-byte packs.
  static constexpr bool kVariableRateNeedsPack2048 = true;
  // The scratch video set of the library queries takes the record's
  // fields of this build alone (kBuildVideoFieldWords).
  static constexpr bool kScratchTakesBuildWords = false;
  // A video query's answer 11 (rate too low) is let through for MPEG-2 by
  // the session's MPEG type before the record (else by the record's).
  static constexpr bool kLowRateByPriorType = true;
  // The least default video rate of MPEG-2 without LowBitRate.
  static constexpr DWORD kLowestMpeg2DefaultRate = 1016000;
  // Configure's mode 4 keeps the client's type word as it is (else the
  // Keepcut bit is cleared).
  static constexpr bool kKeepTypeAsIs = true;
  // Standards 0 and 1 change the sets for encode type 1 exactly (else for
  // any type with video) and become the current standard (else the
  // current standard stays).
  static constexpr bool kCustomStandardsForVideoOnly = true;
  // Standard 8 takes only inputs up to 320 x 240 and keeps their size
  // (else larger inputs are resized to 320 x 240).
  static constexpr bool kInternetKeepsSize = true;
  // The variable-rate preset keeps the output size (else small inputs are
  // resized to 320 x 240).
  static constexpr bool kVbrKeepsSize = true;
  // The Video CD preset leaves the audio frequency index (else 44.1 kHz).
  static constexpr bool kVideoCdKeepsFrequency = true;
  // A Video CD video rate is exactly 1120000 (else 1120000 to 1152000), in
  // the sets and in coded-data descriptions.
  static constexpr DWORD kLargestVideoCdRate = 1120000;
  // The 2788800 rate of an MPEG-2 coded-data description: in 2048-byte
  // packs at a constant rate (else 2324-byte packs, variable with the
  // video).
  static constexpr DWORD kTrans2788800Pack = PACK_SIZE_2048;
  static constexpr bool kTrans2788800FollowsVideo = false;
  // A coded-video description's average rate is the video rate whenever
  // it is given (else only for variable-rate MPEG-2, with BitRate Mode 3).
  static constexpr bool kTransAverageIsVideoRate = true;
  // The standard of MPEG-2 sets of coded data is looked for among the
  // MPEG-2 presets (else it is custom at once).
  static constexpr bool kCodedDataMatchesMpeg2Presets = true;
};

// The video words two sets must share to be the same standard.
inline constexpr int kStandardVideoWords[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 23,
                                              24, 25, 26, 27};

// Input sampling rates the check accepts for frequency indexes 1 (48 kHz)
// and 2 (32 kHz).
inline constexpr DWORD kInputRatesFor48k[] = {48000, 24000, 12000};
inline constexpr DWORD kInputRatesFor32k[] = {32000, 16000, 8000};

// The words a fallback video set keeps of the set it replaces: the
// kernel option.
inline void KeepBuildWords(VideoSet& fallback, const VideoSet& before) {
  fallback.word[RTVPB_KERNEL_OPTION] = before.word[RTVPB_KERNEL_OPTION];
}

// GetMPEGFileInfo (search false) and GetMPEGFileInfoEx (search true): the
// real-time analysis (filetools/rt_file_analysis.cpp), its sequence headers
// read by the bound video library.
DWORD RealTimeFileInfo(const char* name, MpegFileInfo* record, bool search, DWORD* leadingData);
inline DWORD BuildFileInfo(const char* name, MpegFileInfo* record, bool search, DWORD* leadingData) {
  return RealTimeFileInfo(name, record, search, leadingData);
}

#else

inline constexpr const char* kSessionDebugKey = "Software\\Orv\\BRAXEL2\\FileEnc Option\\Debug Option";
inline constexpr const char* kDebugOptionKey = kSessionDebugKey;

using SystemStepRecord = SystemFeedRecord;

using VideoSet = VideoParamBlock;
using VideoSetRecord = VideoParamRecord;
constexpr int kVideoSetWords = VPB_WORDS;

inline constexpr VideoFieldWord kBuildVideoFieldWords[] = {
    {&EncodeVideoFields::topFieldFirst, VPB_TOP_FIELD_FIRST},
    {&EncodeVideoFields::progressiveSequence, VPB_PROGRESSIVE},
};

// Defaults a video library could not give are only marked missing
// (ParamModel::libraryDefaultsMarker).
inline void MarkMissingVideoDefaults(VideoSet&) {}

inline void StoreFurtherHeaderFields(MpegFileInfo& info, DWORD progressive, DWORD closedGop, DWORD brokenLink,
                                     DWORD pictureStructure, DWORD topFieldFirst) {
  info.progressiveSequence = progressive;
  info.closedGop = closedGop;
  info.brokenLink = brokenLink;
  info.pictureStructure = pictureStructure;
  info.topFieldFirst = topFieldFirst;
}
inline void MarkAc3Audio(MpegFileInfo& info) { info.ac3Audio = 1; }
inline void MarkLinearPcmAudio(MpegFileInfo& info) { info.linearPcmAudio = 1; }
inline bool PrivateAudioMarked(const MpegFileInfo& info) { return info.ac3Audio || info.linearPcmAudio; }

// The field order and the progressive flag, in the parameter files.
inline constexpr std::array<VideoFileKey, 2> kBuildVideoFileKeys = {{
    {"Top Field First Flag", VPB_TOP_FIELD_FIRST, 1},
    {"Progressive Sequence Flag", VPB_PROGRESSIVE, 0},
}};

inline constexpr DialogRules kDialogRules = {
    /*hideRateBarForOddPacks=*/false,
    /*videoCdRateBar=*/true,
    /*variableRateLocksSceneChange=*/false,
    /*knownSystemRates=*/true,
    /*internetUpTo320x240=*/false,
    /*mpeg2StandardsFrom320x240=*/false,
    /*variableRateMark=*/true,
    /*motionPredictionMark=*/false,
};
inline constexpr std::array<DWORD, 2> kInputRatesFor48List = {24000, 12000};
inline constexpr std::array<DWORD, 2> kInputRatesFor32List = {16000, 8000};
inline constexpr std::array<DWORD, 3> kInputRatesForFullList = {32000, 44100, 48000};
inline constexpr UINT kLabelBitsPerSecond = 45, kLabelHertz = 46;
inline constexpr UINT kLabelFrame = 0, kLabelField = 0;  // not in this build's table
inline constexpr std::array<UINT, 37> kLabelIds = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                                   25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39,
                                                   42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};

struct BuildParamRules {
  static constexpr bool kMpeg2NeedsQuarterPicture = true;
  static constexpr bool kFixedRate2788800 = true;
  static constexpr bool kVariableRateNeedsPack2048 = false;
  static constexpr bool kScratchTakesBuildWords = true;
  static constexpr bool kLowRateByPriorType = false;
  static constexpr DWORD kLowestMpeg2DefaultRate = 1000000;
  static constexpr bool kKeepTypeAsIs = false;
  static constexpr bool kCustomStandardsForVideoOnly = false;
  static constexpr bool kInternetKeepsSize = false;
  static constexpr bool kVbrKeepsSize = false;
  static constexpr bool kVideoCdKeepsFrequency = false;
  static constexpr DWORD kLargestVideoCdRate = 1152000;
  static constexpr DWORD kTrans2788800Pack = PACK_SIZE_2324;
  static constexpr bool kTrans2788800FollowsVideo = true;
  static constexpr bool kTransAverageIsVideoRate = false;
  static constexpr bool kCodedDataMatchesMpeg2Presets = false;
};

inline constexpr int kStandardVideoWords[] = {1,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 18, 20, 22, 23, 24, 25, 26, 27, 28, 29};

inline constexpr DWORD kInputRatesFor48k[] = {32000, 44100, 48000, 24000, 12000};
inline constexpr DWORD kInputRatesFor32k[] = {44100, 48000, 32000, 16000, 8000};

// The fallback video set of this build sets "Top Field First Flag" itself.
inline void KeepBuildWords(VideoSet&, const VideoSet&) {}

// GetMPEGFileInfo and GetMPEGFileInfoEx: the offline analysis
// (filetools/file_analysis.cpp).
DWORD FileInfoEntry(const char* name, MpegFileInfo* record, bool search, DWORD* notAtStart);
inline DWORD BuildFileInfo(const char* name, MpegFileInfo* record, bool search, DWORD* notAtStart) {
  return FileInfoEntry(name, record, search, notAtStart);
}

#endif

static_assert(sizeof(VideoSet) == kVideoSetWords * sizeof(DWORD), "the video set is whole words");

// The video library's parameter calls on this build's record.
typedef DWORD(WINAPI* PFN_VideoSetParam)(HANDLE, VideoSetRecord*);
typedef DWORD(WINAPI* PFN_VideoSetBitRate)(VideoSetRecord*, DWORD*);

}  // namespace encfront
