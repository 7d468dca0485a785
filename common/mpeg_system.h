// The MPEG system layer on bytes in memory: start codes and their names,
// the kind of a pack header, the pack, system and packet (PES) header
// readers of MPEG-1 system streams and MPEG-2 program streams, and the
// video sequence header with its frame-rate table. Every reader takes the
// bytes it may look at as (pointer, count) and reads nothing past them.
//
// The readers report what the bytes say and whether the marker bits are
// set; how much a library trusts a header with a wrong marker stays with
// the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/start_codes.h"
#include "common/time_stamp.h"

namespace orv::mpeg {

// Start code values: the byte after the prefix 00 00 01.
enum StartCodeValue : uint8_t {
  kPictureStartCode = 0x00,
  kFirstSliceStartCode = 0x01,
  kLastSliceStartCode = 0xAF,
  kUserDataStartCode = 0xB2,
  kSequenceHeaderCode = 0xB3,
  kSequenceErrorCode = 0xB4,
  kExtensionStartCode = 0xB5,
  kSequenceEndCode = 0xB7,
  kGroupStartCode = 0xB8,
  kProgramEndCode = 0xB9,
  kPackStartCode = 0xBA,
  kSystemHeaderStartCode = 0xBB,
  kProgramStreamMapCode = 0xBC,
  kPrivateStream1Code = 0xBD,
  kPaddingStreamCode = 0xBE,
  kPrivateStream2Code = 0xBF,
  kFirstAudioStreamCode = 0xC0,
  kLastAudioStreamCode = 0xDF,
  kFirstVideoStreamCode = 0xE0,
  kLastVideoStreamCode = 0xEF,
  kEcmStreamCode = 0xF0,
  kEmmStreamCode = 0xF1,
  kDsmccStreamCode = 0xF2,
  kIso13522StreamCode = 0xF3,
  kH2221TypeEStreamCode = 0xF8,
  kDirectoryStreamCode = 0xFF,
};

// The lowest code of the system layer (the program end code): codes from
// here on end a video elementary stream's bytes.
inline constexpr uint8_t kFirstSystemCode = kProgramEndCode;

// True at 00 00 01 with at least `need` bytes (4: the code byte too) from p.
inline bool IsStartCodePrefix(const uint8_t* p, size_t n, size_t need = 4) {
  return n >= need && n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}
// The offset of the next prefix at or after `from` whose code byte lies
// within the bytes, or `n` when there is none.
size_t FindStartCode(const uint8_t* p, size_t n, size_t from);

// A short English name of a start code value ("pack", "video stream",
// "slice", ...), for logs and test messages.
const char* StartCodeName(uint8_t code);

// ---------------------------------------------------------------------------
// Pack headers.

// The kind of a pack header, from the two top bits of its first byte after
// the start code: '00' an MPEG-1 pack, '01' an MPEG-2 pack; '1x' is
// neither (a broken pack, read by no library as either kind).
enum PackKind : uint32_t { kPackUnknown = 0, kPackMpeg1 = 1, kPackMpeg2 = 2, kPackBroken = 3 };

inline constexpr size_t kMpeg1PackBytes = 12;
inline constexpr size_t kMpeg2PackBytes = 14;  // without the stuffing
inline constexpr uint32_t kMuxRateUnit = 400;  // bit/s (50 bytes/s)
inline constexpr uint32_t kClockExtensionLimit = 300;

// The kind of the pack header at p: kPackUnknown when p holds no pack
// start code followed by its first byte.
PackKind ClassifyPack(const uint8_t* p, size_t n);

struct PackHeader {
  PackKind kind;
  uint64_t scrBase;       // 33 bits
  uint32_t scrExtension;  // MPEG-2: 0..299 in a sound header
  uint32_t muxRate;       // units of 50 bytes/s (the field)
  uint32_t stuffing;      // MPEG-2: stuffing bytes after the 14
  size_t bytes;           // the whole header: 12, or 14 + stuffing
  bool markers;           // every marker bit set, the MPEG-1 '0010', the
                          // extension below 300 and the stuffing 0xFF
};

enum HeaderRead : uint32_t {
  kHeaderRead = 0,    // the whole header lies within the bytes
  kHeaderCut = 1,     // it runs past them (fields known so far are set)
  kHeaderBroken = 2,  // not such a header (a broken pack, another code)
};

// The pack header at p (its start code first).
HeaderRead ReadPackHeader(const uint8_t* p, size_t n, PackHeader* pack);
// The mux rate in bit/s.
inline uint32_t MuxRateBits(const PackHeader& pack) { return pack.muxRate * kMuxRateUnit; }

// ---------------------------------------------------------------------------
// System headers.

inline constexpr size_t kSystemHeaderFixedBytes = 12;  // start code to the first stream entry
inline constexpr size_t kSystemEntryBytes = 3;

struct SystemHeader {
  size_t bytes;        // 6 + header_length
  uint32_t rateBound;  // units of 50 bytes/s
  uint32_t audioBound, videoBound;
  uint32_t entries;    // stream entries (first byte with its top bit set) within the header
  bool entriesFit;     // the entries and the fixed fields fill no more than the header
  bool markers;        // the three marker bits and every entry's '11'
};
// The system header at p: kHeaderCut when it is not whole.
HeaderRead ReadSystemHeader(const uint8_t* p, size_t n, SystemHeader* header);

// ---------------------------------------------------------------------------
// Packets (PES packets of a program stream, packets of a system stream).

inline constexpr size_t kPacketHeadBytes = 6;  // start code and length field
inline constexpr size_t kMpeg2PesFixedBytes = 9;
inline constexpr size_t kStampBytes = 5;
inline constexpr uint8_t kMpeg1NoStampByte = 0x0F;

// The bytes of the packet at p (6 + its length field); p must hold 6 bytes.
inline size_t PacketBytes(const uint8_t* p) { return kPacketHeadBytes + (size_t(p[4]) << 8 | p[5]); }

// Streams whose MPEG-2 packets carry no header fields after the length
// (program stream map, padding, private stream 2, ECM, EMM, DSM-CC,
// H.222.1 type E, directory).
bool HasNoPesHeaderFields(uint8_t code);

enum PesSyntax : uint32_t {
  kPesNoFields = 0,  // payload right after the length field
  kPesMpeg1 = 1,     // stuffing, STD buffer, stamps or 0x0F
  kPesMpeg2 = 2,     // '10', flags, header_data_length
};
// The syntax the bytes announce on their own: MPEG-2 when byte 6 begins
// with '10' in a packet longer than its length field, else MPEG-1.
PesSyntax PesSyntaxOf(const uint8_t* p, size_t n);

// Time-stamp flags (the MPEG-2 PTS_DTS_flags, the MPEG-1 prefix nibble).
enum StampFlags : uint32_t { kNoStamps = 0, kPtsOnly = 2, kPtsAndDts = 3 };

struct PesHeader {
  uint8_t code;
  size_t bytes;         // 6 + the length field
  PesSyntax syntax;
  size_t payload;       // from the start code: where the header fields end
                        // (MPEG-1: at the byte the fields could not be read
                        // past when !known)
  uint32_t stampFlags;  // StampFlags
  bool known;           // MPEG-1: stamps or 0x0F found; MPEG-2: '10' found
  bool complete;        // the header fields lie within the packet and the bytes
  bool hasPts, hasDts;  // read (inside the packet and the bytes)
  bool ptsValid, dtsValid;  // the stamp's prefix ('001x' / '0001') and
                            // marker bits are right
  bool stdBuffer;       // MPEG-1: the STD buffer field is present
  uint64_t pts, dts;
};
// The header of the packet at p in the given syntax, reading within the
// packet and the `n` bytes given: false when fewer than 6 bytes.
bool ReadPesHeader(const uint8_t* p, size_t n, PesSyntax syntax, PesHeader* header);

// ---------------------------------------------------------------------------
// Time stamps.

inline constexpr uint64_t kStampModulus = uint64_t{1} << 33;
// The 33-bit stamp of five bytes, its marker bits passed over.
inline uint64_t ReadStamp(const uint8_t* b) { return ReadStamp33(b); }
// The marker bits of a five-byte stamp (bit 0 of bytes 0, 2 and 4).
inline bool StampMarkersSet(const uint8_t* b) { return (b[0] & 1) && (b[2] & 1) && (b[4] & 1); }

// ---------------------------------------------------------------------------
// Video sequence headers and frame rates.

inline constexpr size_t kSequenceHeaderBytes = 12;  // start code to the load flags
inline constexpr size_t kQuantiserMatrixBytes = 64;
inline constexpr uint32_t kVbvBufferUnitBits = 16384;
inline constexpr uint32_t kBitRateUnit = 400;
inline constexpr uint32_t kVariableBitRateValue = 0x3FFFF;

struct SequenceHeader {
  uint32_t width, height;
  uint32_t aspectRatio;     // aspect_ratio_information
  uint32_t frameRateCode;
  uint32_t bitRateValue;    // 18 bits, units of 400 bit/s
  uint32_t vbvBufferSize;   // 10 bits, units of 16384 bits
  uint32_t constrained;     // constrained_parameters_flag
  bool marker;              // the marker bit after the bit rate
  bool loadIntra, loadNonIntra;
  size_t bytes;             // with the matrices loaded
};
// The sequence header at p (its start code first): kHeaderRead with every
// field and matrix, kHeaderCut when the 12 fixed bytes or a loaded matrix
// run past `n` (the fields read so far are set), kHeaderBroken without a
// sequence header code.
HeaderRead ReadSequenceHeader(const uint8_t* p, size_t n, SequenceHeader* header);

// The sequence extension (MPEG-2) that follows a sequence header: an
// extension start code with extension_start_code_identifier 1.
inline constexpr size_t kSequenceExtensionBytes = 10;
inline constexpr uint32_t kSequenceExtensionId = 1;

struct SequenceExtension {
  uint32_t profileAndLevel;  // profile_and_level_indication (8 bits)
  uint32_t progressive;      // progressive_sequence
  uint32_t chromaFormat;     // 1: 4:2:0, 2: 4:2:2, 3: 4:4:4
  uint32_t widthExtension, heightExtension;  // the top two bits of each size
  uint32_t bitRateExtension;                 // the top 12 bits of the rate
  uint32_t vbvBufferExtension;               // the top 8 bits of the buffer size
  uint32_t lowDelay;
  uint32_t frameRateExtN, frameRateExtD;
  bool marker;
};
// The sequence extension at p (its start code first): kHeaderBroken for
// another code or extension, kHeaderCut when its 10 bytes run past `n`.
HeaderRead ReadSequenceExtension(const uint8_t* p, size_t n, SequenceExtension* ext);
// The profile (1 High to 5 Simple) and level (4 High to 10 Low) fields of
// profile_and_level_indication; the escape bit set gives 0 for both.
inline uint32_t ProfileOf(const SequenceExtension& e) { return e.profileAndLevel & 0x80 ? 0 : e.profileAndLevel >> 4 & 7; }
inline uint32_t LevelOf(const SequenceExtension& e) { return e.profileAndLevel & 0x80 ? 0 : e.profileAndLevel & 0x0F; }

// The group of pictures header: its 25-bit time code and flags.
inline constexpr size_t kGroupHeaderBytes = 8;
struct GroupHeader {
  uint32_t timeCode;  // the 25 bits as they stand
  bool dropFrame;
  uint32_t hours, minutes, seconds, pictures;
  bool closedGop, brokenLink;
  bool marker;
};
// The group header at p (its start code first).
HeaderRead ReadGroupHeader(const uint8_t* p, size_t n, GroupHeader* group);

// The picture_coding_type of the picture header at p (1 I, 2 P, 3 B, 4 D),
// 0 without a picture start code and the two bytes after it; the
// temporal_reference goes to *temporalReference when given.
uint32_t PictureCodingType(const uint8_t* p, size_t n, uint32_t* temporalReference = nullptr);

struct FrameRate {
  uint32_t num, den;  // pictures per second as a fraction
  uint32_t x1000;     // pictures per 1000 seconds, rounded
};
inline constexpr uint32_t kFirstFrameRateCode = 1, kLastFrameRateCode = 8;
// The rate of frame_rate_code 1 to 8; {0, 1, 0} for any other code.
FrameRate FrameRateOfCode(uint32_t code);

}  // namespace orv::mpeg
