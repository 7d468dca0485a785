/*
 * Moves the parameter model to and from INI-style text through the Win32 profile calls. A load
 * seeds a scratch ParamFileContents from the model, tests values as they are read, then the rules
 * that span several keys, and copies the scratch into the model only when nothing was refused. A
 * save writes a temporary copy and moves it over the target. The audio and system key tables and
 * the build's video keys serve both directions, while the other video keys are spelled out in the
 * reader and again in the writer. The entry functions put the handle, session and name checks in
 * front.
 */
#include "params/param_file.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "base/cpu_class.h"
#include "base/instance.h"
#include "params/rates.h"
#include "params/standards.h"
#include "win32/win32.h"

namespace encfront {
namespace {

// The sections of the first version's files.
constexpr const char* kFirstVersionSections[] = {"MP3 Video Param", "MP3 Audio Param", "MP3 System Param"};
constexpr const char* kBitRateKey = "BitRate";
constexpr const char* kHeaderBitRateKey = "HeaderBitRate";

// A value longer than this is no value of the file.
constexpr size_t kValueChars = 11;
constexpr DWORD kAbsentValue = 0xFFFFFFFFu;

constexpr DWORD kLargestVideoRate = 15000000, kLargestLowVideoRate = 2226000;
constexpr DWORD kLowestVideoRate = 800000, kLowestLowVideoRate = 144000;
constexpr DWORD kLargestMpeg1VideoRate = 6000000;
constexpr DWORD kLargestSystemRate = 15482880;
constexpr DWORD kVideoCdSystemRate = 1394400;
constexpr DWORD kLongestGroupWithoutB = 6, kLongestGroupAtFullRate = 20;
constexpr DWORD kResizeCodeMask = 0xFFF;
constexpr int kAspectShift = 16;
constexpr DWORD kDisplayAspect = 2;  // 4:3 display, marked in the resize code

// The defaults of keys a file may leave out.
constexpr int64_t kDefaultMpegType = MPEG_TYPE_1, kNoStandard = -1;
constexpr int64_t kDefaultResizeWidth = 352, kDefaultResizeHeight = 240;
constexpr int64_t kDefaultPreFilter = 1, kDefaultPictureRate = 5, kDefaultFrameInterval = 2;
constexpr int64_t kDefaultGroupInterval = 15, kDefaultMcMode = 1, kDefaultSearchArea = 15;
constexpr int64_t kDefaultVideoRate = 1080000, kDefaultMaxVideoRate = 15000000;
constexpr int64_t kDefaultYConvRatio = 100;
constexpr int64_t kDefaultAudioIndex = 10, kDefaultSystemRate = 1228800, kDefaultPackSize = PACK_2048;

// A whole decimal number (an optional sign, digits only) within 32 bits,
// signed or not; anything else is no number.
std::optional<int64_t> ParseWhole(const char* text) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!*p) return std::nullopt;
  int64_t value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    // Testing after each digit keeps the sum far inside 64 bits, however long the text is:
    // 4294967295 passes, 4294967296 stops here.
    if (value > int64_t{0xFFFFFFFF}) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN) return std::nullopt;
  return value;
}

// A test as a plain function pointer with its bounds beside it. The lambdas stored here can
// capture nothing, so bounds reach them as arguments, and tests that need none are given 0, 0.
struct Valid {
  bool (*test)(int64_t value, int64_t low, int64_t high);
  int64_t low, high;
  bool operator()(int64_t value) const { return test(value, low, high); }
};
Valid Range(int64_t low, int64_t high) {
  return {[](int64_t v, int64_t l, int64_t h) { return v >= l && v <= h; }, low, high};
}
Valid Flag() { return Range(0, 1); }
Valid Any() {
  return {[](int64_t, int64_t, int64_t) { return true; }, 0, 0};
}
// A multiplex rate: any positive rate the multiplexer codes, or variable.
Valid SystemRate() {
  return {[](int64_t v, int64_t, int64_t h) { return (v > 0 && v <= h) || v == SYSTEM_RATE_VARIABLE; }, 0,
          kLargestSystemRate};
}

// The keys of the audio and system sections, in the order they are
// written; the system header rate comes last, apart.
template <class Set, class Field>
struct SetKey {
  const char* key;
  Field Set::*field;
  // The fallback passes through valid like a value read from the file, so a new row needs a
  // default its own test accepts.
  int64_t fallback;
  Valid valid;
};
using AudioKey = SetKey<MPAudioParam, LONG>;
using SystemKey = SetKey<SystemParamSet, DWORD>;
// BitRate in this section is a table index from 1 to 14, not bits per second as in the other
// sections. Emphasis leaves out 2, which MPEG audio reserves.
const std::vector<AudioKey>& AudioKeys() {
  static const std::vector<AudioKey> keys = {
      {"Mode", &MPAudioParam::mode, 0, Range(0, 3)},
      {"ModeExt", &MPAudioParam::modeExtension, 0, Range(0, 3)},
      {"Emphasis", &MPAudioParam::emphasis, 0,
       {[](int64_t e, int64_t, int64_t) { return e == 0 || e == 1 || e == 3; }, 0, 0}},
      {"PrivateBit", &MPAudioParam::privateBit, 0, Flag()},
      {"ErrorProtection", &MPAudioParam::errorProtection, 0, Flag()},
      {"Original", &MPAudioParam::original, 0, Flag()},
      {"Copyright", &MPAudioParam::copyright, 0, Flag()},
      {"Padding", &MPAudioParam::padding, 0, Flag()},
      {kBitRateKey, &MPAudioParam::bitRateIndex, kDefaultAudioIndex, Range(1, 14)},
      {"Frequency", &MPAudioParam::samplingFrequency, 0, Range(AUDIO_44100, AUDIO_32000)},
  };
  return keys;
}
const std::vector<SystemKey>& SystemKeys() {
  static const std::vector<SystemKey> keys = {
      {kBitRateKey, &SystemParamSet::bitRate, kDefaultSystemRate, SystemRate()},
      {"PackSize", &SystemParamSet::packSize, kDefaultPackSize,
       {[](int64_t p, int64_t, int64_t) { return p == PACK_2048 || p == PACK_2324; }, 0, 0}},
      {"Copyright", &SystemParamSet::copyright, 0, Flag()},
      {"Original", &SystemParamSet::original, 0, Flag()},
      {"VariableRate", &SystemParamSet::variableRate, 0, Flag()},
  };
  return keys;
}

// Reads the keys of one file, refusing it at the first value outside its
// valid set.
class KeyReader {
 public:
  explicit KeyReader(const std::string& path) : path_(path) {}

  bool refused() const { return refused_; }
  // A refusal is never withdrawn. Reading goes on after it with 0 for the bad value, so whatever
  // was read counts only once refused() has been found false.
  void Refuse() { refused_ = true; }

  // The text of a key, when the file has it.
  std::optional<std::string> Text(const char* section, const char* key) const {
    char value[64];
    // A default of two characters tells a missing key from an empty one.
    const char* kMissing = "\x01\x01";
    GetPrivateProfileStringA(section, key, kMissing, value, sizeof value, path_.c_str());
    if (std::string(value) == kMissing) return std::nullopt;
    return std::string(value);
  }
  bool Has(const char* section, const char* key) const { return Text(section, key).has_value(); }

  // A key that must be there: a value reading as 0xFFFFFFFF counts as absent.
  bool Present(const char* section, const char* key) const {
    const std::optional<std::string> text = Text(section, key);
    if (!text) return false;
    const std::optional<int64_t> value = ParseWhole(text->c_str());
    return !value || DWORD(*value) != kAbsentValue;
  }

  // The key's number (its default when absent), or nothing when it is no
  // whole number.
  std::optional<int64_t> Number(const char* section, const char* key, int64_t fallback) const {
    const std::optional<std::string> text = Text(section, key);
    if (!text) return fallback;
    // Eleven characters hold the longest number in range, "-2147483648". Leading zeros count too,
    // so "000000000001" is refused. A key that is there but empty gets no fallback: ParseWhole
    // finds no digit and returns nothing.
    if (text->size() > kValueChars) return std::nullopt;
    return ParseWhole(text->c_str());
  }

  // The key's value when it lies in the valid set; otherwise the file is refused.
  DWORD Take(const char* section, const char* key, int64_t fallback, Valid valid) {
    const std::optional<int64_t> value = Number(section, key, fallback);
    if (!value || !valid(*value)) {
      refused_ = true;
      return 0;
    }
    return DWORD(*value);
  }

 private:
  // Held by reference, so the string has to outlive the reader.
  const std::string& path_;
  bool refused_ = false;
};

}  // namespace

// On false the contents may be partly overwritten, so pass a scratch copy, never the live model.
// The order of reads matters: the MPEG type sets the limits of MCSearchArea and BitRate Mode,
// LowBitRate picks the range of BitRate, and the system BitRate is the fallback of HeaderBitRate.
bool ReadParamFile(const char* name, ParamFileContents& s) {
  const std::string path = ParamFilePath(name);
  KeyReader r(path);
  for (const char* section : {kVideoSection, kAudioSection, kSystemSection})
    if (!r.Present(section, kBitRateKey)) return false;

  s.mpegType = r.Take(kMpegSection, "MPEGEncodeType", kDefaultMpegType, Range(MPEG_TYPE_1, MPEG_TYPE_2));
  // A damaged standard number does not refuse the file: it reads as -1 and the loader settles the
  // standard without it.
  s.standardNo = r.Number(kMpegSection, "SetStandardNo", kNoStandard).value_or(kNoStandard);
  const bool mpeg1 = s.mpegType == MPEG_TYPE_1;

  DWORD* v = s.sets.video.word;
  if (r.Take(kVideoSection, "FrameReSizeFlag", 0, Flag())) {
    const LONG width = LONG(r.Take(kVideoSection, "ResizeWidth", kDefaultResizeWidth, Any()));
    const LONG height = LONG(r.Take(kVideoSection, "ResizeHeight", kDefaultResizeHeight, Any()));
    const int code = FindFrameSizeCode(nullptr, width, height);
    if (code < 1) r.Refuse();
    v[VPB_RESIZE_FLAG] = DWORD(code < 1 ? 0 : code);
    s.output.biWidth = width;
    s.output.biHeight = height;
  } else {
    v[VPB_RESIZE_FLAG] = 0;  // the output is the input picture
  }
  // Macroblocks across, rounded up: width 352 gives 22, 360 gives 23. It needs the final width, so
  // it follows the resize branch; without a resize that is the width the caller put in.
  v[VPB_SLICE_MBS] = DWORD(s.output.biWidth + 15) / 16;

  const bool aspectGiven = r.Has(kVideoSection, "PelAspectRatio");
  if (aspectGiven) {
    const DWORD aspect = r.Take(kVideoSection, "PelAspectRatio", 1, {[](int64_t a, int64_t, int64_t) {
                                  return a == 1 || a == 2 || a == 6 || a == 8 || a == 12;
                                }, 0, 0});
    // Of the aspect codes only the 4:3 display one belongs in a resize code.
    const DWORD code = v[VPB_RESIZE_FLAG] & kResizeCodeMask;
    // Size code 4 with aspect 2 becomes 0x20004; with aspect 12 it stays 4. Code 0 has to stay 0,
    // since any other value would mean a resize.
    v[VPB_RESIZE_FLAG] = code | (code != 0 && aspect == kDisplayAspect ? aspect << kAspectShift : 0);
    v[VPB_PEL_ASPECT] = aspect;
  } else {
    v[VPB_PEL_ASPECT] = 1;
  }
  v[VPB_PRE_FILTER] = r.Take(kVideoSection, "PreFilter", kDefaultPreFilter, Range(0, 6));
  v[VPB_PICTURE_RATE] = r.Take(kVideoSection, "PictureRate", kDefaultPictureRate, Range(1, 8));
  v[VPB_MAX_FRAME_INTERVAL] = r.Take(kVideoSection, "MaxFrameInterval", kDefaultFrameInterval, Range(0, 5));
  v[VPB_MAX_GROUP_INTERVAL] = r.Take(kVideoSection, "MaxGroupInterval", kDefaultGroupInterval, Range(1, 30));
  v[VPB_MC_MODE] = r.Take(kVideoSection, "MCMode", kDefaultMcMode, Range(0, 2));
  v[VPB_MC_SEARCH_AREA] = r.Take(kVideoSection, "MCSearchArea", kDefaultSearchArea, Range(0, mpeg1 ? 31 : 127));
  v[VPB_LOW_BITRATE] = r.Take(kVideoSection, "LowBitRate", 0, Flag());
  const bool lowRate = v[VPB_LOW_BITRATE] != 0;
  // 500000 passes with LowBitRate 1 and refuses the file with 0, the default.
  v[VPB_BITRATE] = r.Take(kVideoSection, kBitRateKey, kDefaultVideoRate,
                          lowRate ? Range(kLowestLowVideoRate, kLargestLowVideoRate)
                                  : Range(kLowestVideoRate, kLargestVideoRate));
  v[VPB_FIELD_PREDICTION] = r.Take(kVideoSection, "FieldPrediction", 0, Range(0, 2));
  v[VPB_BITRATE_MODE] = r.Take(kVideoSection, "BitRate Mode", 0,
                               mpeg1 ? Range(0, 0) : Valid{[](int64_t m, int64_t, int64_t) {
                                 return m == 0 || m == 2 || m == 3;
                               }, 0, 0});
  v[VPB_MAX_BITRATE] = r.Take(kVideoSection, "MaxBitRate", kDefaultMaxVideoRate, Range(0, kLargestVideoRate));
  v[VPB_SCENE_CHANGE] = r.Take(kVideoSection, "SceneChange", 0, Flag());
  v[VPB_Y_CONV_RATIO] = r.Take(kVideoSection, "YConvRatio", kDefaultYConvRatio, Range(1, 199));
  v[VPB_YUV_MODE] = r.Take(kVideoSection, "Yuv Mode", 0, Flag());
  for (const VideoFileKey& k : kBuildVideoFileKeys) v[k.word] = r.Take(kVideoSection, k.key, k.fallback, Flag());

  MPAudioParam& a = s.sets.audio.param;
  // A key the file lacks gets its fallback, not the value already in the set; only fields without
  // a key, such as the layer, keep what the caller supplied.
  for (const AudioKey& k : AudioKeys()) a.*k.field = LONG(r.Take(kAudioSection, k.key, k.fallback, k.valid));
  SystemParamSet& y = s.sets.system;
  for (const SystemKey& k : SystemKeys()) y.*k.field = r.Take(kSystemSection, k.key, k.fallback, k.valid);
  // The header rate is where the writer puts it; files that carry it in the
  // video section still load.
  const char* headerSection = r.Has(kSystemSection, kHeaderBitRateKey) ? kSystemSection : kVideoSection;
  // Must follow the loop above: a file with BitRate 1394400 and no HeaderBitRate gets 1394400 as
  // its header rate too.
  y.headerBitRate = r.Take(headerSection, kHeaderBitRateKey, y.bitRate, SystemRate());

  // MaxGroupInterval defaults to 15, so a file with MaxFrameInterval 0 has to give a group
  // interval of 6 or less itself or be refused.
  if (v[VPB_MAX_FRAME_INTERVAL] == 0 && v[VPB_MAX_GROUP_INTERVAL] > kLongestGroupWithoutB) r.Refuse();
  if (v[VPB_MAX_GROUP_INTERVAL] > kLongestGroupAtFullRate && !lowRate) r.Refuse();

  // A 352-wide Video CD file that says nothing of aspect gets code 12 at 240 lines and 8 at 288 in
  // place of the plain 1. An aspect the file states is left alone, even if it is 1.
  if (!aspectGiven && y.bitRate == kVideoCdSystemRate && y.packSize == PACK_2324 &&
      IsActiveMovieParams(s.sets.video, s.sets.audio, &y, s.output) && s.output.biWidth == 352) {
    if (s.output.biHeight == 240) v[VPB_PEL_ASPECT] = 12;
    if (s.output.biHeight == 288) v[VPB_PEL_ASPECT] = 8;
  }
  // These are not taken from the file. A file carries no picture, so the picture flag and the low
  // bytes of its values are cleared, while the bits outside the mask stay.
  v[VPB_HALF_PEL] = 1;
  v[VPB_PICTURE_FLAG] = 0;
  v[VPB_PICTURE_VALUES] &= ~kPictureValuesMask;
  return !r.refused();
}

namespace {

// Writes the keys in order; the first write that fails ends the writing.
class KeyWriter {
 public:
  explicit KeyWriter(const std::string& path) : path_(path) {}
  bool ok() const { return ok_; }
  void Put(const char* section, const char* key, int64_t value) {
    if (!ok_) return;
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    ok_ = WritePrivateProfileStringA(section, key, text, path_.c_str()) != FALSE;
  }

 private:
  const std::string& path_;
  bool ok_ = true;
};

bool WriteParamFile(const std::string& path, const ParamModel& m) {
  KeyWriter w(path);
  w.Put(kMpegSection, "MPEGEncodeType", m.mpegType);
  w.Put(kMpegSection, "SetStandardNo", m.setStandard);

  const DWORD* v = m.sets.video.word;
  w.Put(kVideoSection, "FrameInsFlag", m.frameIns);
  w.Put(kVideoSection, "FrameReSizeFlag", v[VPB_RESIZE_FLAG] != 0);
  // The size is written instead of its code; a load finds the code again from the size and the
  // aspect bit from PelAspectRatio.
  if (v[VPB_RESIZE_FLAG] != 0) {
    w.Put(kVideoSection, "ResizeWidth", m.output.header.biWidth);
    w.Put(kVideoSection, "ResizeHeight", m.output.header.biHeight);
  }
  w.Put(kVideoSection, "PelAspectRatio", v[VPB_PEL_ASPECT]);
  w.Put(kVideoSection, "PreFilter", v[VPB_PRE_FILTER]);
  w.Put(kVideoSection, "PictureRate", v[VPB_PICTURE_RATE]);
  w.Put(kVideoSection, "MaxFrameInterval", v[VPB_MAX_FRAME_INTERVAL]);
  w.Put(kVideoSection, "MaxGroupInterval", v[VPB_MAX_GROUP_INTERVAL]);
  w.Put(kVideoSection, "MCMode", v[VPB_MC_MODE]);
  w.Put(kVideoSection, "MCSearchArea", v[VPB_MC_SEARCH_AREA]);
  w.Put(kVideoSection, "HalfPelFlag", v[VPB_HALF_PEL]);
  w.Put(kVideoSection, kBitRateKey, v[VPB_BITRATE]);
  w.Put(kVideoSection, "LowBitRate", v[VPB_LOW_BITRATE]);
  w.Put(kVideoSection, "FieldPrediction", v[VPB_FIELD_PREDICTION]);
  w.Put(kVideoSection, "BitRate Mode", v[VPB_BITRATE_MODE]);
  w.Put(kVideoSection, "MaxBitRate", v[VPB_MAX_BITRATE]);
  w.Put(kVideoSection, "SceneChange", v[VPB_SCENE_CHANGE]);
  w.Put(kVideoSection, "Yuv Mode", v[VPB_YUV_MODE]);
  for (const VideoFileKey& k : kBuildVideoFileKeys) w.Put(kVideoSection, k.key, v[k.word]);

  for (const AudioKey& k : AudioKeys()) w.Put(kAudioSection, k.key, m.sets.audio.param.*k.field);
  const SystemParamSet& y = m.sets.system;
  for (const SystemKey& k : SystemKeys()) w.Put(kSystemSection, k.key, y.*k.field);
  w.Put(kSystemSection, kHeaderBitRateKey, y.headerBitRate);
  return w.ok();
}

bool HasDriveLetter(const char* name) { return name[0] && name[1] == ':'; }

}  // namespace

std::string ParamFilePath(const char* name) {
  if (name[0] == '/' || name[0] == '\\' || HasDriveLetter(name)) return name;
  // The profile calls look for a bare file name in the Windows folder, not the current one, so
  // "set.ini" has to become ".\set.ini".
  return std::string(".\\") + name;
}

bool IsFirstVersionParamFile(const char* name) {
  const std::string path = ParamFilePath(name);
  KeyReader r(path);
  for (const char* section : kFirstVersionSections)
    if (!r.Present(section, kBitRateKey)) return false;
  return true;
}

DWORD LoadParamFileToSets(ParamModel& m, const char* name) {
  ParamFileContents s;
  // Words and fields no key covers survive from the model. The output starts at the input size,
  // which is what a file without a resize keeps.
  s.sets = m.sets;
  s.output = m.output.header;
  s.output.biWidth = m.input.header.biWidth;
  s.output.biHeight = m.input.header.biHeight;
  s.mpegType = m.mpegType;
  if (!ReadParamFile(name, s)) return ENC_INTERNAL;
  if (s.mpegType == MPEG_TYPE_2 && !ProcessorHasMmx()) return ENC_NOT_SUPPORTED;
  // The reader allows 15000000 for either type, so an MPEG-1 file at 8000000 gets this far and is
  // refused here.
  if (s.mpegType == MPEG_TYPE_1 && s.sets.video.word[VPB_BITRATE] > kLargestMpeg1VideoRate) return ENC_INTERNAL;

  // Nothing below can refuse, so the model takes the file whole. The sets, the output size and the
  // type go in first because IdentifyStandard and SetAudioOutputFormat are given only the model.
  m.sets = s.sets;
  m.output.header.biWidth = s.output.biWidth;
  m.output.header.biHeight = s.output.biHeight;
  m.frameIns = 1;
  m.mpegType = s.mpegType;
  m.currentStandard = IdentifyStandard(m);
  // A standard number in range is taken as the file states it. Otherwise MPEG-1 settings that
  // match Video CD name that standard, and in the remaining cases setStandard keeps its value.
  if (s.standardNo >= STANDARD_CUSTOM_MPEG1 && s.standardNo <= STANDARD_MPEG2_LOW_RATE)
    m.setStandard = DWORD(s.standardNo);
  else if (m.mpegType == MPEG_TYPE_1 &&
           IsVideoCdParams(m.sets.video, m.sets.audio, &m.sets.system, m.output.header))
    m.setStandard = STANDARD_VIDEO_CD;
  SetAudioOutputFormat(m);
  return ENC_OK;
}

int SaveParamFileFromSets(const ParamModel& m, const char* name) {
  // The keys go into a copy beside the file, which replaces it only when
  // every key was written: a failed save leaves the earlier file as it was.
  char target[MAX_PATH];
  char* fileName = nullptr;
  const DWORD length = GetFullPathNameA(ParamFilePath(name).c_str(), sizeof target, target, &fileName);
  if (length == 0 || length >= sizeof target || !fileName) return 0;
  const DWORD attributes = GetFileAttributesA(target);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) return 0;
  // The folder of the target itself, so that the final move stays on one volume; MoveFileExA
  // without MOVEFILE_COPY_ALLOWED cannot cross volumes.
  const std::string folder(target, size_t(fileName - target));
  char copy[MAX_PATH];
  if (!GetTempFileNameA(folder.c_str(), "prm", 0, copy)) return 0;
  // Copying the old file first keeps sections and keys the writer does not know, since a profile
  // write changes only the key it names. FALSE lets the copy overwrite the empty file that
  // GetTempFileNameA has already created.
  const bool written = (!exists || CopyFileA(target, copy, FALSE)) && WriteParamFile(copy, m) &&
                       MoveFileExA(copy, target, MOVEFILE_REPLACE_EXISTING);
  if (!written) DeleteFileA(copy);
  return written ? 1 : 0;
}

namespace {

// The frame of both exports: a bad handle gives 2; a begun session or an
// instance not yet configured 9.
EncodeErrorCode ParamFileRefusal(const InstanceFrame& frame) {
  if (!frame) return ENC_BAD_HANDLE;
  if (frame->begun || !frame->configured) return ENC_ALREADY_BEGUN;
  return ENC_OK;
}

}  // namespace

EncodeErrorCode SaveParamFileEntry(ParamModel& m, HANDLE handle, const char* name) {
  InstanceFrame frame(handle);
  // The session check comes before the name check, so a null name during a begun session gives
  // ENC_ALREADY_BEGUN, not ENC_BAD_ARGUMENT.
  if (const EncodeErrorCode refusal = ParamFileRefusal(frame)) return refusal;
  if (!name || !*name) return ENC_BAD_ARGUMENT;
  return SaveParamFileFromSets(m, name) ? ENC_OK : ENC_INTERNAL;
}

EncodeErrorCode LoadParamFileEntry(ParamModel& m, HANDLE handle, const char* name) {
  InstanceFrame frame(handle);
  if (const EncodeErrorCode refusal = ParamFileRefusal(frame)) return refusal;
  if (!name || !*name) return ENC_BAD_ARGUMENT;
  const DWORD result = LoadParamFileToSets(m, name);
  // Only a successful load changes these marks; after a refusal they go on describing the settings
  // still in the model.
  if (result == ENC_OK) {
    frame->settingsChosen = 0;
    frame->fileLoaded = 1;
  }
  return EncodeErrorCode(result);
}

}  // namespace encfront
