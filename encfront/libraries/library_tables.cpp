/*
 * Holds the constant data that decides which files are loaded and which names are looked up in
 * them. LibraryBinder walks a name list by index and stores each address at the same index, so
 * list order and slot enums must change together. File names are picked by kind, then MPEG row,
 * then processor column. The default lists fill in for optional names at the end of a list.
 */
#include "libraries/library_tables.h"

#include "libraries/default_routines.h"

namespace encfront {
namespace {

// Goes through void* because the routines' signatures differ from FARPROC; LibraryBinder::Entry
// casts back the same way, and the caller must name the true signature there.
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
// One entry is enough, as only the last audio slot, AUDIO_PRE_ENCODE, is optional.
const FARPROC kAudioDefaults[] = {AsProc(&DefaultAudioPreEncode)};

const char* const kVideoNames[VIDEO_SLOTS] = {
    "QzVideoEncodeOpen",     "QzVideoEncodeClose",        "QzVideoEncodeGetDefaultParam",
    "QzVideoEncodeSetParam", "QzVideoEncodeGetParam",     "QzVideoEncodeQuery",
    "QzVideoEncodeSetQtable", "QzVideoEncodeGetQtable",   "QzVideoEncodeBegin",
    "QzVideoEncode",         "QzVideoEncodeStatus",       "QzVideoEncodeFlush",
    "QzVideoEncodeEnd",      "QzVideoDecodeGetHeaderInfo", "QzVideoEncodeGetDefaultBitRate",
    "QzVideoEncodeGetMaxBitRate", "QzVideoEncodeSuspend", "QzVideoEncodeResume",
    "QzVideoPreEncode",      "QzVideoSkipFrameEncode"};
// Entry k serves slot VIDEO_GET_MAX_BIT_RATE + k, so these five cover slots 15 to 19 and must keep
// the order of the names above.
const FARPROC kVideoDefaults[] = {
    AsProc(&DefaultVideoGetMaxBitRate),
    AsProc(&DefaultVideoSuspend),
    AsProc(&DefaultVideoResume),
    AsProc(&DummyVideoPreEncode),
    AsProc(&DefaultVideoSkipFrameEncode)};

// With firstOptional equal to the slot count, no index reaches the optional range: a library
// lacking one of these names is refused, and the null defaults are not read.
const char* const kSystemNames[SYSTEM_SLOTS] = {
    "QzSystemEncodeOpen",       "QzSystemEncodeClose",       "QzSystemEncodeQuery",
    "QzSystemEncodeStatus",     "QzSystemEncodeSetParam",    "QzSystemEncodeGetParam",
    "QzSystemEncodeBegin",      "QzSystemEncode",            "QzSystemEncodeFlush",
    "QzSystemEncodeEnd",        "QzSystemEncodeStreamOpen",  "QzSystemEncodeStreamClose",
    "QzSystemEncodeStreamSetFormat", "QzSystemEncodeStreamGetFormat", "QzGetMPEGFileInfo"};

const char* const kStreamjoinNames[STREAMJOIN_SLOTS] = {"StreamjoinQueryFileInfo",
                                                        "StreamjoinDemux"};

}  // namespace

// Audio names are the same in both rows, so a row change can keep the loaded audio library. With
// formatVideoCount 0, VideoTableOf answers -1 for every format and the plain video names are used.
const EncoderLibraryTables kLibraryTables = {
    .fileName =
        {
            // audio
            {{"Qz1Audio.dll", "Qz2Audio.dll", "Qz2Audio.dll", "Qz2Audio.dll", "Qz2Audio.dll"},
             {"Qz1Audio.dll", "Qz2Audio.dll", "Qz2Audio.dll", "Qz2Audio.dll", "Qz2Audio.dll"}},
            // video
            {{"Qz1Video.dll", "Qz2Video.dll", "Qz3Video.dll", "Qz3Video.dll", "Qz4Video.dll"},
             {"Qz1Video.dll", "Qz2Video2.dll", "Qz3Video2.dll", "Qz3Video2.dll", "Qz4Video2.dll"}},
            // system
            {{"QzSystem.dll", "QzSystem.dll", "QzSystem.dll", "QzSystem.dll", "QzSystem.dll"},
             {"QzSystem2.dll", "QzSystem2.dll", "QzSystem2.dll", "QzSystem2.dll", "QzSystem2.dll"}},
        },
    .entries =
        {
            {kAudioNames, AUDIO_SLOTS, AUDIO_PRE_ENCODE, kAudioDefaults},
            {kVideoNames, VIDEO_SLOTS, VIDEO_GET_MAX_BIT_RATE, kVideoDefaults},
            {kSystemNames, SYSTEM_SLOTS, SYSTEM_SLOTS, nullptr},
        },
    .streamjoinFileName = "Streamjoin.dll",
    .streamjoinEntries = {kStreamjoinNames, STREAMJOIN_SLOTS, STREAMJOIN_SLOTS, nullptr},
    .formatVideo = {},
    .formatVideoCount = 0,
    .currentRowShortcut = true,
};

}  // namespace encfront
