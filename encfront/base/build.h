// What differs between the two builds of the front end, chosen by
// ORV_ENCFRONT_RT: the records (the offline layouts of encfront.h or the
// real-time ones of rtencfront.h), with the names and the few hooks the
// shared code uses where they differ, and the registry keys. Nothing else
// in the code asks which build it is.
#pragma once

#if defined(ORV_ENCFRONT_RT) && ORV_ENCFRONT_RT
#include "encfront/rtencfront.h"
#include "videoenc/rtvideoenc.h"
#else
#include "encfront/encfront.h"
#endif

namespace encfront {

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
