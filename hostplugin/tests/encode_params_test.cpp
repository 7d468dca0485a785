// The options of a job translated into the front end's parameter record,
// and the session formats of a host record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "hostplugin/encode/params.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_state.h"

namespace {

using namespace hox;

// Seeded into the size word before each translation, so a result that still equals it shows that
// ChangeEncodeParam wrote no size, and any other value shows that it did.
constexpr DWORD kGiven = 0x77;  // the frame-size word the standard left

// One row of the table test. Because check is the last member, a row has to spell out frameType
// and filterMode to reach it, even where it wants their defaults. A null change leaves the options
// as the format code and Translate set them.
struct Case {
  const char* name;
  DWORD formatCode;
  DWORD width, height, frameRate;
  std::function<void(HoxOptions&)> change;  // after the format code
  DWORD frameType = HOX_FRAME_PROGRESSIVE;
  DWORD filterMode = 0xFFFFFFFFu;
  std::function<void(const EncodeParamRecord&)> check;
};

// Builds a job the way the rows expect: defaults, then the format code, then the row's own change,
// so a change overrides what the format put there. The record starts with recognisable values
// instead of zeros, which lets a check tell a kept field from a written one. EXPECT_EQ is used
// because ASSERT_EQ cannot stand in a function that returns a value.
EncodeParamRecord Translate(const Case& c) {
  EncodeJob job = {};
  ResetOptions(&job.options);
  ApplyFormatCode(&job.options, c.formatCode);
  // Set after the format code so that the rows share one rate. The option counts thousands: 3000
  // becomes 3000000 in the MPEG-2 record, while Video CD ignores it.
  job.options.dwVideoBitRate = 3000;
  if (c.change) c.change(job.options);
  job.hostInfo.dwWidth = c.width;
  job.hostInfo.dwHeight = c.height;
  job.hostInfo.dwFrameRate = c.frameRate;
  JobValues values;
  values.dwFilterMode = c.filterMode;
  EncodeParamRecord r = {};
  r.video.resizeCode = kGiven;
  r.frequency = 2;
  r.systemRate = 1;
  r.packSize = 1;
  EXPECT_EQ(ChangeEncodeParam(&r, job, c.frameType, values), 0u);
  return r;
}

TEST(EncodeParams, OptionsBecomeTheFrontEndsRecord) {
  const Case cases[] = {
      {"Video CD at its own rate whatever the options say", HOX_FORMAT_VIDEO_CD_NTSC, 352, 240, 29970, nullptr,
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.version, 1u);
         // The fixed Video CD rate, not the 3000 * 1000 = 3000000 that the option would give.
         EXPECT_EQ(r.video.bitRate, 1120000u);
         EXPECT_EQ(r.video.pictureRate, 4u);
         EXPECT_EQ(r.video.resizeCode, 3u);
         EXPECT_EQ(r.audioBitRateIndex, 11u);
         EXPECT_EQ(r.channels, 2u);
         EXPECT_EQ(r.frequency, 2u) << "kept";
         EXPECT_EQ(r.systemRate, 1u) << "kept";
         EXPECT_EQ(r.packSize, 1u) << "kept";
       }},
      {"Video CD PAL", HOX_FORMAT_VIDEO_CD_PAL, 352, 288, 25000, [](HoxOptions& o) { o.dwAudioMode = HOX_AUDIO_MONO; },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.video.pictureRate, 3u);
         EXPECT_EQ(r.video.resizeCode, 12u);
         // The row's change asked for mono after the format code was applied, so the stereo result
         // comes from the translation itself and not from the option.
         EXPECT_EQ(r.channels, 2u) << "Video CD is stereo";
       }},
      {"MPEG-2 quality first", HOX_FORMAT_MPEG2, 720, 480, 29970, [](HoxOptions& o) { o.dwSpeed = HOX_QUALITY_FIRST; },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.version, 2u);
         EXPECT_EQ(r.video.bitRate, 3000000u);
         EXPECT_EQ(r.video.mcMode, 1u);
         EXPECT_EQ(r.video.fieldPrediction, 1u);
         // With the filter mode left at 0xFFFFFFFF the speed setting chooses the filter: 1 for
         // quality first here, 4 for speed first below. Another value, such as the 7 of the next
         // row, is passed through instead.
         EXPECT_EQ(r.video.preFilter, 1u);
         // Plain MPEG-2 at 720 x 480 keeps the size word that was there before, unlike the DVD row
         // of the same size.
         EXPECT_EQ(r.video.resizeCode, kGiven);
         EXPECT_EQ(r.systemRate, 0x7fffffffu);
         EXPECT_EQ(r.packSize, 2048u);
       }},
      {"MPEG-2 quality first with a filter mode", HOX_FORMAT_MPEG2, 720, 480, 29970,
       [](HoxOptions& o) { o.dwSpeed = HOX_QUALITY_FIRST; }, HOX_FRAME_PROGRESSIVE, 7,
       [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.preFilter, 7u); }},
      {"MPEG-2 speed first", HOX_FORMAT_MPEG2, 720, 480, 29970, nullptr, HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         // Quality first and speed first give MPEG-2 the same mcMode; they differ in field
         // prediction and the filter. In MPEG-1, quality first gives mcMode 2.
         EXPECT_EQ(r.video.mcMode, 1u);
         EXPECT_EQ(r.video.fieldPrediction, 0u);
         EXPECT_EQ(r.video.preFilter, 4u);
       }},
      {"MPEG-1 quality first", HOX_FORMAT_MPEG1, 352, 240, 29970, [](HoxOptions& o) { o.dwSpeed = HOX_QUALITY_FIRST; },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu, [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.mcMode, 2u); }},
      {"DVD NTSC, 720 wide", HOX_FORMAT_DVD_NTSC, 720, 480, 29970, nullptr, HOX_FRAME_TOP_FIRST, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         // Two halves in one word: 2 in the upper 16 bits and 5 in the lower. The PAL row has 2
         // and 14 (0x2000e), the SuperVideoCD row 2 and 17 (0x20011).
         EXPECT_EQ(r.video.resizeCode, 0x20005u);
         EXPECT_EQ(r.channels, 2u);
         EXPECT_EQ(r.frequency, 1u);
         // Both interlaced orders clear progressiveSequence, so topFieldFirst alone tells them
         // apart: 1 here, 0 in the bottom-first row.
         EXPECT_EQ(r.video.progressiveSequence, 0u);
         EXPECT_EQ(r.video.topFieldFirst, 1u);
       }},
      {"DVD PAL, 720 wide", HOX_FORMAT_DVD_PAL, 720, 576, 25000, nullptr, HOX_FRAME_BOTTOM_FIRST, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.video.resizeCode, 0x2000eu);
         EXPECT_EQ(r.video.pictureRate, 3u);
         EXPECT_EQ(r.video.progressiveSequence, 0u);
         EXPECT_EQ(r.video.topFieldFirst, 0u);
       }},
      {"DVD NTSC, 352 wide", HOX_FORMAT_DVD_NTSC, 352, 480, 29970, [](HoxOptions& o) { o.dwFrameSizeCode = 0; },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.resizeCode, DWORD(HOX_SIZE_CODE_352x480)); }},
      {"SuperVideoCD PAL", HOX_FORMAT_SVCD_PAL, 480, 576, 25000, nullptr, HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.video.resizeCode, 0x20011u);
         EXPECT_EQ(r.video.pictureRate, 3u);
         // SuperVideoCD brings its own system rate and pack size, where plain MPEG-2 gets
         // 0x7fffffff and 2048.
         EXPECT_EQ(r.systemRate, 2788800u);
         EXPECT_EQ(r.packSize, 2324u);
       }},
      {"MPEG-2 at 352 x 480", HOX_FORMAT_MPEG2, 352, 480, 29970, [](HoxOptions& o) { o.dwFrameSizeCode = 0; },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu, [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.resizeCode, 5u); }},
      {"MPEG-2 at 320 x 576 PAL", HOX_FORMAT_MPEG2, 320, 576, 25000, [](HoxOptions& o) { o.dwFrameSizeCode = 0; },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu, [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.resizeCode, 13u); }},
      {"MPEG-2 half D1 code on a 576-line host", HOX_FORMAT_MPEG2, 352, 576, 25000,
       [](HoxOptions& o) { o.dwFrameSizeCode = HOX_SIZE_CODE_352x480; }, HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.resizeCode, DWORD(HOX_SIZE_CODE_352x576)); }},
      {"mono at 96 kbit/s, 48 kHz", HOX_FORMAT_MPEG2, 720, 480, 29970,
       [](HoxOptions& o) {
         o.dwAudioMode = HOX_AUDIO_MONO;
         o.dwAudioBitRate = 96;
         o.dwSamplingRate = 48000;
       },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.channels, 1u);
         EXPECT_EQ(r.audioBitRateIndex, 6u);
         EXPECT_EQ(r.frequency, 1u);
       }},
      {"a stereo rate not in the row, 32 kHz", HOX_FORMAT_MPEG2, 720, 480, 29970,
       [](HoxOptions& o) {
         o.dwAudioBitRate = 100;
         o.dwSamplingRate = 32000;
       },
       HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) {
         // 100 matches no entry of the stereo row, so the index falls back to 14 and the
         // translation still succeeds.
         EXPECT_EQ(r.audioBitRateIndex, 14u);
         EXPECT_EQ(r.frequency, 2u);
       }},
      {"the host's rate, and one not listed", HOX_FORMAT_MPEG2, 720, 480, 12345, nullptr, HOX_FRAME_PROGRESSIVE,
       0xFFFFFFFFu, [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.pictureRate, 5u); }},
      {"the host's 24/s", HOX_FORMAT_MPEG2, 720, 480, 24000, nullptr, HOX_FRAME_PROGRESSIVE, 0xFFFFFFFFu,
       [](const EncodeParamRecord& r) { EXPECT_EQ(r.video.pictureRate, 2u); }},
  };
  // The trace covers both Translate and the row's check, so a failure in either one is reported
  // with the row's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Translate(c));
  }
}

// The record is all it changes: the options (variable bit rate among them)
// and the plug-in's flags stay as given; switching two-pass variable bit
// rate off is the session's part (PluginWrite and OptionsPage show it).
TEST(EncodeParams, OnlyTheRecordChanges) {
  EncodeJob job = {};
  ResetOptions(&job.options);
  job.options.bVariableBitRate = 1;
  const HoxOptions given = job.options;
  // The plug-in state is shared by the whole test program, so the flag is put back to 0 at the
  // end; otherwise later tests would run with it set.
  Plugin().flags.bTwoPathVBR = 1;
  EncodeParamRecord r = {};
  // A nonzero start value, so that the 0 expected below must have been written by the call.
  r.video.bitRateMode = 3;
  ChangeEncodeParam(&r, job, HOX_FRAME_PROGRESSIVE, JobValues());
  EXPECT_EQ(std::memcmp(&job.options, &given, sizeof given), 0);
  EXPECT_EQ(Plugin().flags.bTwoPathVBR, 1u);
  EXPECT_EQ(r.video.bitRateMode, 0u) << "one pass at a constant rate";
  Plugin().flags.bTwoPathVBR = 0;
}

// A Keepcut job that copies video scenes: Video CD at the copied scenes'
// rate, other kinds without a size code at their aspect.
TEST(EncodeParams, KeepcutValuesComeFromTheJobValuesGiven) {
  JobValues values;
  values.jobKind = JOB_KIND_VIDEO_COPY;
  values.keepcutVideoBitRate = 1150000;
  values.keepcutAspectCode = 3;
  // Expected results per format. Video CD takes the copied scenes' 1150000 instead of its fixed
  // 1120000 and keeps size code 3. The other two keep the option's rate and carry the aspect code
  // 3 in the upper half of the size word: 3 << 16 = 0x30000.
  struct {
    DWORD formatCode;
    DWORD bitRate, resizeCode;
  } const cases[] = {
      {HOX_FORMAT_VIDEO_CD_NTSC, 1150000, 3},
      {HOX_FORMAT_MPEG2, 3000000, 3u << 16},
      {HOX_FORMAT_MPEG1, 3000000, 3u << 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formatCode);
    EncodeJob job = {};
    ResetOptions(&job.options);
    ApplyFormatCode(&job.options, c.formatCode);
    job.options.dwVideoBitRate = 3000;
    // Cleared after the format code, since the aspect is expected only where no size code is set.
    // The seeded 0x77 must vanish as well: the result is 0x30000, not 0x30077.
    job.options.dwFrameSizeCode = 0;
    job.hostInfo.dwWidth = 352, job.hostInfo.dwHeight = 240, job.hostInfo.dwFrameRate = 29970;
    EncodeParamRecord r = {};
    r.video.resizeCode = kGiven;
    ChangeEncodeParam(&r, job, HOX_FRAME_PROGRESSIVE, values);
    EXPECT_EQ(r.video.bitRate, c.bitRate);
    EXPECT_EQ(r.video.resizeCode, c.resizeCode);
  }
}

TEST(EncodeParams, FormatsOfTheHostRecord) {
  HoxHostInfo host = {};
  host.bVideo = 1, host.dwWidth = 720, host.dwHeight = 480, host.dwFrameRate = 29970, host.dwFrameCount = 300;
  host.bAudio = 1;
  host.audio.wf.nChannels = 2;
  host.audio.wBitsPerSample = 16;
  EncodeFormats f = BuildEncodeFormats(host, false);
  EXPECT_EQ(f.outputKind, 7u);
  // Worked out from the channels and the sample width, 2 * 16 / 8 = 4; the host record's own
  // nBlockAlign is left at zero here.
  EXPECT_EQ(f.blockAlign, 4u);
  EXPECT_EQ(f.video.biSize, 40u);
  EXPECT_EQ(f.video.biBitCount, 24);
  // Whole-number division drops the fraction of 29.97, so the check does not depend on which rate
  // and scale pair expresses it.
  EXPECT_EQ(f.typeBlock.rate / f.typeBlock.rateScale, 29u);
  EXPECT_EQ(f.typeBlock.pictureCount, 300u);
  // The second argument adds the bit 0x20 to the stream flags and leaves the 7 of a job with
  // picture and sound.
  EXPECT_EQ(BuildEncodeFormats(host, true).typeBlock.encodeType, 7u | 0x20u);
  // Each stream is now switched off in turn: picture alone gives kind 1 and sound alone gives 2,
  // while both together gave 7, which holds a further bit, 4.
  host.bAudio = 0;
  EXPECT_EQ(BuildEncodeFormats(host, false).outputKind, 1u);
  host.bAudio = 1, host.bVideo = 0;
  EXPECT_EQ(BuildEncodeFormats(host, false).outputKind, 2u);
}

}  // namespace
