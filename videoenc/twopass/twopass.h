// Two-pass variable bit rate: the statistics files that carry the first
// pass's results to the second (the statistics file, its ".INF2" and ".VEC"
// companions), the first pass's analysis of every picture, and the second
// pass's bit allocation per GOP and per picture.
//
// The steps take what they read explicitly: the sequence's parameters
// (TwoPassParams), the encoder's pictures and work areas (TwoPassPictures),
// the segment being coded, and the rate-control state they set up for the
// second pass. Their own state is one record; the encoder keeps one per
// process (encoder/twopass_adapter.cpp).
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "ratecontrol/ratecontrol.h"
#include "videoenc/videoenc.h"

namespace venc {

// Sequence values the passes read (the parameters and geometry in effect).
struct TwoPassParams {
  const char* statsName = "";  // the statistics file; its companions take its stem
  bool statsNameCut = false;   // the name filled its buffer and may have been cut
  float extraFreeBytes = 0.0f; // free bytes the statistics folder keeps beyond the vectors
  uint32_t frames = 0;
  uint32_t gopLength = 0;
  uint32_t bCount = 0;
  uint32_t bitRate = 0;
  uint32_t pictureRateCode = 0;
  uint32_t minRate = 0;        // the second pass keeps every GOP's rate within these
  uint32_t maxRate = 0;
  bool fieldFamily = false;    // field prediction: the field words of the vectors too
  uint32_t mbColumns = 0;
  uint32_t mbRows = 0;
  uint32_t macroblocks = 0;
  uint32_t lumaWidth = 0;      // 16 x columns
  uint32_t lumaHeight = 0;     // 16 x rows
};

// The encoder's pictures and work areas the passes read and write.
struct TwoPassPictures {
  const FrameStoreEntry* frameStore = nullptr;
  int32_t* const (*motion)[kMotionArraysPerEntry] = nullptr;  // each entry's motion arrays
  int32_t* fieldRecords = nullptr;           // two words per macroblock
  const int16_t* intraReference = nullptr;   // 384 words of 128
};

// The GOP segment being analysed: its frames (entry 0, the B pictures, the
// new anchor) and their type-list entries.
struct TwoPassSegment {
  uint32_t frames = 0;
  const PictureTypeEntry* types = nullptr;
  bool first = false;  // the sequence's first segment
};

// One record of the statistics file: the pictures of a GOP and the sum of
// their first-pass complexities, accumulated in single precision.
struct GopStatsRecord {
  uint32_t pictures;
  float complexity;
};
static_assert(sizeof(GopStatsRecord) == 8, "GopStatsRecord is 8 bytes in the file");

// One macroblock of a ".VEC" record: the low 16 bits of its entry in each
// motion array, in the file's word order.
struct VecRecord {
  int16_t word[16];
};
static_assert(sizeof(VecRecord) == 32, "VecRecord is 32 bytes in the file");

// The motion array (motion/motion.h order) of each word of a VecRecord.
extern const int kArrayOfVecWord[16];

// Bytes of a companion name buffer.
constexpr int kCompanionNameBytes = 256;

// The companion name: the statistics name cut at the '.' of its extension
// (a '.' after the last path separator, not the file name's first
// character) plus `extension`; a name without one gets `extension`
// appended. False when the result does not fit the 256-byte buffer.
bool BuildCompanionName(const char* statsName, const char* extension,
                        char (&out)[kCompanionNameBytes]);

// The statistics files (caller's thread inside Begin and End, worker
// thread in between).
struct TwoPassFiles {
  HANDLE stats = nullptr;  // nullptr when closed
  HANDLE inf2 = nullptr;
  HANDLE vec = nullptr;
  char inf2Name[kCompanionNameBytes] = {};
  char vecName[kCompanionNameBytes] = {};
  HGLOBAL vecBufferHandle = nullptr;
  BYTE* vecBuffer = nullptr;  // macroblocks x 32 bytes
  // First pass: the complexities of the current GOP; second pass: every
  // picture of the .INF2 file.
  HGLOBAL pictureTableHandle = nullptr;
  uint32_t* pictureTable = nullptr;
  uint32_t pictureTableCapacity = 0;
  // Second pass: the statistics file's records.
  HGLOBAL gopTableHandle = nullptr;
  GopStatsRecord* gopTable = nullptr;
  uint32_t gopCount = 0;
  uint32_t pictureCount = 0;
  // First-pass counters.
  uint32_t gopRecordsWritten = 0;
  uint32_t picturesInGop = 0;
  uint32_t picturesAnalysed = 0;
  float gopComplexity = 0.0f;
  // The second pass's stored vectors of the picture being coded are valid.
  bool storedVectorsLoaded = false;
};

// The second pass's bit allocation.
struct TwoPassAllocation {
  double totalBytes = 0.0;
  double complexityLeft = 0.0;
  uint32_t nextGop = 0;
  uint32_t nextPicture = 0;
  double exponent = 0.0;
  double scale = 0.0;
  HGLOBAL allocationHandle = nullptr;
  int32_t* pictureAllocation = nullptr;
  uint32_t allocationCapacity = 0;
  uint32_t minRate = 0;
  uint32_t maxRate = 0;
  int32_t vbvSizeSecondPass = 0;
};

struct TwoPassState {
  TwoPassFiles files;
  TwoPassAllocation allocation;
  // The first pass keeps the vectors of its P and B pictures in the .VEC
  // file, and the second pass reads them from there.
  bool storedMotion = false;
};

// ---------------------------------------------------------------------
// Begin and End of the passes. The first pass creates the files (15 when
// one cannot be made, 4 without memory; what was made is deleted again);
// its end writes the counts (15 when a write fails) and closes them. The
// second pass loads and checks them and shares the sequence's bytes among
// the GOPs; its end deletes them.
DWORD BeginFirstPass(TwoPassState& s, const TwoPassParams& p, RateControlState& rc);
DWORD EndFirstPass(TwoPassState& s);
DWORD BeginSecondPass(TwoPassState& s, const TwoPassParams& p, RateControlState& rc);
void EndSecondPass(TwoPassState& s, const TwoPassParams& p, RateControlState& rc);

// The parts of Begin and End.
DWORD CreateTwoPassFiles(TwoPassState& s, const TwoPassParams& p);
DWORD LoadTwoPassFiles(TwoPassState& s, const TwoPassParams& p);
DWORD CloseTwoPassFiles(TwoPassFiles& f);
DWORD DeleteTwoPassFiles(TwoPassFiles& f, const char* statsName);
DWORD FinishFirstPassStatistics(TwoPassFiles& f);

// First pass, worker thread. AppendGopRecord -> 1 when both writes succeed.
int AppendGopRecord(TwoPassFiles& f);
// The vector records of the segment's P and B pictures -> 1 when written.
int WriteSegmentVectors(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures,
                        const TwoPassSegment& segment);
// Drops the .VEC file after a failed write: flag cleared, buffer freed, file
// closed and deleted.
void DropVectorFile(TwoPassState& s);

// The checks of the second pass's input: the counts against the file sizes,
// the pictures of the GOPs against the .INF2 count and the frame count, no
// GOP of 0 pictures, complexities that the first pass can give. 0 or 15.
DWORD CheckSecondPassInput(const GopStatsRecord* gops, uint32_t gopCount, const uint32_t* pictures,
                           uint32_t pictureCount, uint32_t frames, uint32_t macroblocks);

// Second pass: the next stored-vector record (one per P and B picture) into
// `arrays`, the motion arrays of the picture's frame-store entry, as the
// slice encoders take them. Vectors that the picture's f_codes cannot carry
// or that reach outside the picture are replaced by zero vectors. Null
// arrays read nothing.
void LoadStoredVectors(TwoPassState& s, const TwoPassParams& p, int32_t* const* arrays,
                       DWORD pictureCodingType, DWORD forwardFCode, DWORD backwardFCode);
// The stored record of macroblock mbIndex of the picture being coded, or
// null when the second pass runs without stored vectors.
const VecRecord* StoredVectorsFor(const TwoPassState& s, const TwoPassParams& p, uint32_t mbIndex);

// ---------------------------------------------------------------------
// First-pass analysis.

// The counters of the first pass's GOPs back to their start.
void InitFirstPassAnalysis(TwoPassFiles& f);
// The segment's vector records (the .VEC file is dropped when a write
// fails), then the complexity of each of its pictures: 0, or 15 on a failed
// GOP-record write or an unexpected picture type.
DWORD AnalyseSegmentFirstPass(TwoPassState& s, const TwoPassParams& p, const TwoPassPictures& pictures,
                              const TwoPassSegment& segment);
// The complexities alone: 1 on success, 0 on a failed GOP-record write or
// an unexpected picture type.
int AnalysePictureFirstPass(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures,
                            const TwoPassSegment& segment);

// The statistics of the four luma blocks (256 words) of a macroblock entry.
struct LumaStatistics {
  int32_t sum;  // sum of the words
  int32_t sad;  // sum of their absolute values
  int32_t ssq;  // sum of their squares
};

// Kernels of the analysis: portable first, SSE2 where the processor has it.
// Sums wrap at 32 bits.
struct ActivityKernels {
  uint32_t (*blockActivityLuma)(const int16_t* entry);
  uint32_t (*blockActivityChroma)(const int16_t* entry);
  uint32_t (*blockActivityLumaField)(const int16_t* entry);
  LumaStatistics (*lumaStatistics)(const int16_t* entry);
};

void InitActivityKernels(ActivityKernels* k, uint32_t cpuFeatures);
const ActivityKernels& ActiveActivityKernels();

uint32_t BlockActivityLumaC(const int16_t* entry);
uint32_t BlockActivityChromaC(const int16_t* entry);
uint32_t BlockActivityLumaFieldC(const int16_t* entry);
LumaStatistics LumaStatisticsC(const int16_t* entry);
uint32_t BlockActivityLumaSse2(const int16_t* entry);
uint32_t BlockActivityChromaSse2(const int16_t* entry);
uint32_t BlockActivityLumaFieldSse2(const int16_t* entry);
LumaStatistics LumaStatisticsSse2(const int16_t* entry);

// ---------------------------------------------------------------------
// Second-pass bit allocation.

// The exponent search over GOPs g = 0 .. count - 1 of `gops` for remaining
// bytes B: the first exponent from 1.00 down to 0.00 at which every GOP's
// rate stays within [minRate, maxRate]; exponent 0 when none passes or when
// the complexity left is 0.
struct GopSearch {
  double exponent = 0.0;
  double scale = 0.0;
  bool passed = false;
};
GopSearch SearchGopExponent(const GopStatsRecord* gops, uint32_t count, double remainingBytes,
                            double complexityLeft, uint32_t picturesPerSecond, uint32_t minRate,
                            uint32_t maxRate);
// Bytes and rate of one GOP at the search's exponent and scale.
int64_t GopBytes(const GopStatsRecord& gop, double remainingBytes, double complexityLeft,
                 const GopSearch& search);
uint32_t GopRate(int64_t bytes, uint32_t pictures, uint32_t picturesPerSecond);

// VBV size of the second pass from the largest GOP rate, and the VBV size
// that a GOP rate alone would give (its quarter is the reaction).
int32_t SecondPassVbvSizeFor(uint32_t maxRate);
int32_t GopRateVbvSize(uint32_t gopRate);

// The picture search: shares of G bits among n pictures of complexities c
// into `allocation`, keeping the encoder buffer between lowerBound and 95%
// of the VBV size; the even shares of exponent 0 when nothing passes or the
// complexities sum to 0. Returns the exponent used.
double SharePictureBits(int32_t gopBits, const uint32_t* complexities, uint32_t n,
                        int32_t initialFullness, int32_t lowerBound, uint32_t bitsPerPicture,
                        int32_t vbvSize, int32_t* allocation);

// Second pass, before each GOP header: the GOP's rate, its bits and their
// shares among its pictures into rate control (false, changing nothing,
// when the pass has no tables). bitCount is the stream's bit count;
// bytesWritten counts the rebased bytes as well.
bool AllocateTwoPassRate(TwoPassState& s, const TwoPassParams& p, RateControlState& rc, int32_t bitCount,
                         double bytesWritten);
void FreePictureAllocation(TwoPassAllocation& a, RateControlState& rc);

}  // namespace venc
