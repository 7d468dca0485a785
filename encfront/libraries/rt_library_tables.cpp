// The libraries the real-time build binds: the real-time encoders and
// multiplexers by MPEG row and processor column, two video tables for
// packed-YUV capture formats beside the plain one, and the video entry
// points of the real-time libraries (no skipped-frame call).
#include "libraries/library_tables.h"

#include "libraries/default_routines.h"

namespace encfront {
namespace {

template <class F>
FARPROC AsProc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

const char* const kAudioNames[AUDIO_SLOTS] = {
    "QzAudioEncodeOpen",  "QzAudioEncodeClose",  "QzAudioEncodeGetDefaultParam",
    "QzAudioEncodeSetParam", "QzAudioEncodeGetParam", "QzAudioEncodeQuery",
    "QzAudioEncodeBegin", "QzAudioEncode",       "QzAudioEncodeStatus",
    "QzAudioEncodeFlush", "QzAudioEncodeEnd",    "QzAudioDecodeGetHeaderInfo",
    "QzAudioPreEncode"};
const FARPROC kAudioDefaults[] = {AsProc(&DefaultAudioPreEncode)};

// Slot order as the offline table; the last slot (skipped frames) is not
// bound here.
const char* const kVideoNames[VIDEO_SKIP_FRAME] = {
    "QzVideoEncodeOpen",     "QzVideoEncodeClose",        "QzVideoEncodeGetDefaultParam",
    "QzVideoEncodeSetParam", "QzVideoEncodeGetParam",     "QzVideoEncodeQuery",
    "QzVideoEncodeSetQtable", "QzVideoEncodeGetQtable",   "QzVideoEncodeBegin",
    "QzVideoEncode",         "QzVideoEncodeStatus",       "QzVideoEncodeFlush",
    "QzVideoEncodeEnd",      "QzVideoDecodeGetHeaderInfo", "QzVideoEncodeGetDefaultBitRate",
    "QzVideoEncodeGetMaxBitRate", "QzVideoEncodeSuspend", "QzVideoEncodeResume",
    "QzVideoPreEncode"};
const FARPROC kVideoDefaults[] = {
    AsProc(&DefaultVideoGetMaxBitRate),
    AsProc(&DefaultVideoSuspend),
    AsProc(&DefaultVideoResume),
    AsProc(&CopyingVideoPreEncode)};

const char* const kSystemNames[SYSTEM_SLOTS] = {
    "QzSystemEncodeOpen",       "QzSystemEncodeClose",       "QzSystemEncodeQuery",
    "QzSystemEncodeStatus",     "QzSystemEncodeSetParam",    "QzSystemEncodeGetParam",
    "QzSystemEncodeBegin",      "QzSystemEncode",            "QzSystemEncodeFlush",
    "QzSystemEncodeEnd",        "QzSystemEncodeStreamOpen",  "QzSystemEncodeStreamClose",
    "QzSystemEncodeStreamSetFormat", "QzSystemEncodeStreamGetFormat", "QzGetMPEGFileInfo"};

// The video libraries of packed-YUV input.
const LibraryNames kPackedYuvVideoNames = {
    {"RTQz1VideoU.dll", "RTQz2VideoU.dll", "RTQz3VideoU.dll", "RTQz3VideoU.dll", "RTQz4VideoU.dll"},
    {"RTQz1VideoU.dll", "RTQz2Video2U.dll", "RTQz3Video2U.dll", "RTQz3Video2U.dll", "RTQz4Video2U.dll"}};

const char* const kStreamjoinNames[STREAMJOIN_SLOTS] = {"StreamjoinQueryFileInfo",
                                                        "StreamjoinDemux"};

}  // namespace

const EncoderLibraryTables kLibraryTables = {
    .fileName =
        {
            // audio
            {{"RTQz1Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll"},
             {"RTQz1Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll"}},
            // plain video
            {{"RTQz1Video.dll", "RTQz2Video.dll", "RTQz3Video.dll", "RTQz3Video.dll", "RTQz4Video.dll"},
             {"RTQz1Video.dll", "RTQz2Video2.dll", "RTQz3Video2.dll", "RTQz3Video2.dll", "RTQz4Video2.dll"}},
            // system
            {{"RTQzSystem.dll", "RTQzSystem.dll", "RTQzSystem.dll", "RTQzSystem.dll", "RTQzSystem.dll"},
             {"RTQzSystem2.dll", "RTQzSystem2.dll", "RTQzSystem2.dll", "RTQzSystem2.dll", "RTQzSystem2.dll"}},
        },
    .entries =
        {
            {kAudioNames, AUDIO_SLOTS, AUDIO_PRE_ENCODE, kAudioDefaults},
            {kVideoNames, VIDEO_SKIP_FRAME, VIDEO_GET_MAX_BIT_RATE, kVideoDefaults},
            {kSystemNames, SYSTEM_SLOTS, SYSTEM_SLOTS, nullptr},
        },
    .streamjoinFileName = "Streamjoin.dll",
    .streamjoinEntries = {kStreamjoinNames, STREAMJOIN_SLOTS, STREAMJOIN_SLOTS, nullptr},
    // Two packed-YUV tables with the same names: YUY2, then UYVY and Y41P.
    .formatVideo =
        {
            {{MAKEFOURCC('Y', 'U', 'Y', '2'), 0}, &kPackedYuvVideoNames},
            {{MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', '4', '1', 'P'), 0}, &kPackedYuvVideoNames},
        },
    .formatVideoCount = 2,
    .currentRowShortcut = false,
};

}  // namespace encfront
