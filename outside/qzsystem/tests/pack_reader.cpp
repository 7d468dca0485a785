/*
 * Turns a multiplexed file back into packs, packets and the two elementary streams, then checks it
 * against a decoder buffer model. ReadPacks does the parsing and gathers faults as text instead of
 * stopping the test. SplitVideo and SplitAudio cut stream data into units without looking at
 * packets, so the two views meet only through offsets in the stream's data. UnitDts uses these to
 * give units the packets' time stamps, and CheckStd needs its result, with one entry per unit, to
 * replay arrivals and removals.
 */
#include "pack_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

namespace muxtest {

namespace {

std::string Where(size_t offset, const std::string& what) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "@%zu: ", offset);
  return buf + what;
}

// The bounds test covers four bytes, so after a true result the caller may read the code at f[at +
// 3].
bool IsCode(std::span<const uint8_t> f, size_t at) {
  return at + 4 <= f.size() && f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 1;
}

// A 5-byte time stamp: prefix nibble, 33 bits, three marker bits.
bool Stamp(const uint8_t* p, int prefix, int64_t& value) {
  // On a wrong prefix or marker the output keeps its old value, so a malformed stamp leaves the
  // packet's field at 0.
  if ((p[0] >> 4) != prefix || !(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1)) return false;
  // The pieces are 3 + 8 + 7 + 8 + 7 = 33 bits. For example 21 00 05 BF 21 gives (2 << 15) + (191
  // << 7) + 16 = 90000, one second at 90 kHz.
  value = (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
          (int64_t(p[3]) << 7) | (p[4] >> 1);
  return true;
}

void ReadSystemHeader(const uint8_t* p, size_t len, SystemHeaderInfo& sys, std::vector<std::string>& problems,
                      size_t at) {
  // Six fixed bytes come first, then three per stream, so 6, 9 and 12 pass. Returning here keeps
  // the fixed reads below inside the header.
  if (len < 6 || (len - 6) % 3 != 0) {
    problems.push_back(Where(at, "system header length"));
    return;
  }
  if (!(p[0] & 0x80) || !(p[2] & 1) || !(p[4] & 0x20)) problems.push_back(Where(at, "system header markers"));
  sys.rateBound = (uint32_t(p[0] & 0x7F) << 15) | (uint32_t(p[1]) << 7) | (p[2] >> 1);
  sys.audioBound = p[3] >> 2;
  sys.fixed = p[3] & 2;
  sys.csps = p[3] & 1;
  sys.audioLock = p[4] & 0x80;
  sys.videoLock = p[4] & 0x40;
  sys.videoBound = p[4] & 0x1F;
  for (size_t k = 6; k + 3 <= len; k += 3) {
    if ((p[k + 1] & 0xC0) != 0xC0) problems.push_back(Where(at, "system header stream marker"));
    uint32_t scale = (p[k + 1] >> 5) & 1;
    // The scale bit picks units of 1024 or 128 bytes: E0 E0 2E declares 46 x 1024 = 47104 bytes
    // for stream E0, and C0 C0 20 declares 32 x 128 = 4096 for C0.
    uint32_t size = (uint32_t(p[k + 1] & 0x1F) << 8) | p[k + 2];
    sys.bufferBound[p[k]] = size * (scale ? 1024 : 128);
  }
}

}  // namespace

// The pointers lead into `packs`, so they hold only while this object lives and its packs and
// their packet lists stay unchanged.
std::vector<const ReadPacket*> ReadStream::Packets(uint8_t id) const {
  std::vector<const ReadPacket*> out;
  for (const auto& pack : packs)
    for (const auto& pk : pack.packets)
      if (pk.id == id) out.push_back(&pk);
  return out;
}

// `packSize` must not be zero. A bad pack header ends the whole walk and drops that pack, while a
// bad packet ends only its own pack, which is kept with the packets read so far.
ReadStream ReadPacks(std::span<const uint8_t> f, size_t packSize) {
  ReadStream rs;
  auto& problems = rs.problems;
  if (f.empty() || f.size() % packSize != 0) problems.push_back("file size is not a multiple of the pack size");
  for (size_t at = 0; at + packSize <= f.size(); at += packSize) {
    ReadPack pack;
    pack.offset = at;
    const size_t end = at + packSize;
    if (!IsCode(f, at) || f[at + 3] != 0xBA) {
      problems.push_back(Where(at, "no pack start code"));
      break;
    }
    const uint8_t* b = &f[at];
    size_t pos;
    // The top bits after the start code tell the two syntaxes apart: 01 is MPEG-2 (such as 0x44),
    // 0010 is MPEG-1 (such as 0x21).
    if ((b[4] >> 6) == 1) {
      pack.mpeg2 = true;
      if (!(b[4] & 4) || !(b[6] & 4) || !(b[8] & 4) || !(b[9] & 1) || (b[12] & 3) != 3)
        problems.push_back(Where(at, "program stream pack markers"));
      // The 33-bit base is split by marker bits into 3, 15 and 15 bits. It counts at 90 kHz, and
      // the 9-bit extension adds the 27 MHz remainder.
      int64_t base = (int64_t((b[4] >> 3) & 7) << 30) | (int64_t(b[4] & 3) << 28) | (int64_t(b[5]) << 20) |
                     (int64_t(b[6] >> 3) << 15) | (int64_t(b[6] & 3) << 13) | (int64_t(b[7]) << 5) | (b[8] >> 3);
      int64_t ext = (int64_t(b[8] & 3) << 7) | (b[9] >> 1);
      pack.scr27 = base * 300 + ext;
      pack.muxRate = (uint32_t(b[10]) << 14) | (uint32_t(b[11]) << 6) | (b[12] >> 2);
      // The low three bits of byte 13 count stuffing bytes, so the first packet starts 14 to 21
      // bytes into the pack.
      pos = at + 14 + (b[13] & 7);
    } else if ((b[4] >> 4) == 2) {
      int64_t scr = 0;
      if (!Stamp(b + 4, 2, scr) || !(b[9] & 0x80) || !(b[11] & 1))
        problems.push_back(Where(at, "system stream pack markers"));
      pack.scr27 = scr * 300;
      pack.muxRate = (uint32_t(b[9] & 0x7F) << 15) | (uint32_t(b[10]) << 7) | (b[11] >> 1);
      pos = at + 12;
    } else {
      problems.push_back(Where(at, "unknown pack header"));
      break;
    }
    // Packets must fill the pack exactly: the loop ends normally only when `pos` lands on `end`,
    // and each step moves at least the six header bytes.
    while (pos < end) {
      if (!IsCode(f, pos)) {
        problems.push_back(Where(pos, "packets do not follow each other"));
        break;
      }
      const uint8_t code = f[pos + 3];
      if (code == 0xB9) {
        pack.endCode = true;
        if (pos + 4 != end || end != f.size()) problems.push_back(Where(pos, "end code not at the end"));
        pos += 4;
        break;
      }
      if (pos + 6 > end) {
        problems.push_back(Where(pos, "packet header cut by the pack end"));
        break;
      }
      const size_t len = (size_t(f[pos + 4]) << 8) | f[pos + 5];
      const size_t next = pos + 6 + len;
      if (next > end) {
        problems.push_back(Where(pos, "packet runs past the pack"));
        break;
      }
      const uint8_t* p = &f[pos + 6];
      if (code == 0xBB) {
        // A pack joins rs.packs only after its packets are read, so the list is empty just while
        // the first pack is being walked.
        if (pack.systemHeader || !rs.packs.empty()) problems.push_back(Where(pos, "system header outside the first pack"));
        pack.systemHeader = true;
        ReadSystemHeader(p, len, rs.system, problems, pos);
      } else if (code == 0xBE) {
        pack.padding += 6 + len;
      } else if (code == 0xE0 || code == 0xC0) {
        ReadPacket pk;
        pk.id = code;
        pk.offset = pos;
        size_t k = 0;
        if (pack.mpeg2) {
          if (len < 3 || (p[0] & 0xC0) != 0x80) {
            problems.push_back(Where(pos, "PES header"));
            break;
          }
          pk.copyright = p[0] & 2;
          pk.original = p[0] & 1;
          const int flags = p[1];
          const size_t hlen = p[2];
          if (3 + hlen > len) {
            problems.push_back(Where(pos, "PES header length"));
            break;
          }
          size_t h = 3;
          // Both stamps present means prefix 3 for the PTS and 1 for the DTS; a lone PTS has
          // prefix 2. A malformed stamp counts as absent, but its five bytes are still stepped
          // over.
          if ((flags & 0xC0) == 0x80 || (flags & 0xC0) == 0xC0) {
            pk.hasPts = Stamp(p + h, (flags & 0xC0) == 0xC0 ? 3 : 2, pk.pts);
            if (!pk.hasPts) problems.push_back(Where(pos, "PTS"));
            h += 5;
          }
          if ((flags & 0xC0) == 0xC0) {
            pk.hasDts = Stamp(p + h, 1, pk.dts);
            if (!pk.hasDts) problems.push_back(Where(pos, "DTS"));
            h += 5;
          }
          // These flags announce optional fields that are not parsed here, so their bytes would be
          // taken for the extension or stuffing below.
          if (flags & 0x3E) problems.push_back(Where(pos, "unexpected PES flags"));
          if (flags & 1) {
            const int ext = p[h++];
            if (ext & 0x10) {
              if ((p[h] & 0xC0) != 0x40) problems.push_back(Where(pos, "P-STD marker"));
              pk.stdScale = (p[h] >> 5) & 1;
              // For example 60 E8 has the scale bit set and a size of 232, so 232 x 1024 = 237568
              // bytes.
              pk.stdBytes = ((uint32_t(p[h] & 0x1F) << 8) | p[h + 1]) * (pk.stdScale ? 1024 : 128);
              h += 2;
            }
          }
          for (; h < 3 + hlen; ++h)
            if (p[h] != 0xFF) problems.push_back(Where(pos, "PES stuffing"));
          // The payload starts where the declared header length says, not where the parsed fields
          // ended.
          k = 3 + hlen;
        } else {
          // An MPEG-1 header has no length field, so it is read in its fixed order: stuffing,
          // optional buffer size, then stamps or the single byte 0x0F. The leading bits of each
          // part tell them apart.
          int stuffing = 0;
          while (k < len && p[k] == 0xFF) ++k, ++stuffing;
          if (stuffing > 16) problems.push_back(Where(pos, "more than 16 stuffing bytes"));
          if (k < len && (p[k] & 0xC0) == 0x40) {
            pk.stdScale = (p[k] >> 5) & 1;
            pk.stdBytes = ((uint32_t(p[k] & 0x1F) << 8) | p[k + 1]) * (pk.stdScale ? 1024 : 128);
            k += 2;
          }
          if (k < len && (p[k] >> 4) == 2) {
            pk.hasPts = Stamp(p + k, 2, pk.pts);
            k += 5;
          } else if (k < len && (p[k] >> 4) == 3) {
            pk.hasPts = Stamp(p + k, 3, pk.pts);
            pk.hasDts = Stamp(p + k + 5, 1, pk.dts);
            k += 10;
          } else if (k < len && p[k] == 0x0F) {
            k += 1;
          } else {
            problems.push_back(Where(pos, "packet header"));
          }
          if (k > len) problems.push_back(Where(pos, "packet header runs past the packet"));
        }
        pk.payloadOffset = pos + 6 + k;
        pk.payloadSize = k <= len ? len - k : 0;
        auto& es = code == 0xE0 ? rs.video : rs.audio;
        // Must be taken before the insert below, while the size is still the position of this
        // payload's first byte.
        pk.esOffset = es.size();
        es.insert(es.end(), f.begin() + pk.payloadOffset, f.begin() + pk.payloadOffset + pk.payloadSize);
        pack.packets.push_back(pk);
      } else {
        problems.push_back(Where(pos, "unexpected stream id"));
      }
      pos = next;
    }
    rs.packs.push_back(std::move(pack));
  }
  if (rs.packs.empty() || !rs.packs.back().endCode) problems.push_back("the last pack has no end code");
  return rs;
}

ReadStream ReadWhole(std::span<const uint8_t> file, size_t packSize, std::span<const uint8_t> video,
                     std::span<const uint8_t> audio) {
  ReadStream rs = ReadPacks(file, packSize);
  // EXPECT lets the test run on, so the caller still gets the stream after a failure. Only the
  // first problem is printed.
  EXPECT_TRUE(rs.problems.empty()) << (rs.problems.empty() ? "" : rs.problems.front());
  EXPECT_TRUE(std::equal(rs.video.begin(), rs.video.end(), video.begin(), video.end()));
  EXPECT_TRUE(std::equal(rs.audio.begin(), rs.audio.end(), audio.begin(), audio.end()));
  return rs;
}

// Sequence and group headers belong to the picture after them. With a picture at 20, a group
// header at 500 and the next picture at 508, the first unit ends at 500 and the second starts
// there with stampAt 508.
std::vector<EsUnit> SplitVideo(std::span<const uint8_t> es) {
  std::vector<EsUnit> units;
  bool afterPicture = false;
  size_t pendingStart = 0;
  bool pending = true;  // the stream begins the first unit
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      // Only the first header after a picture sets the start, so a group header following a
      // sequence header does not move it.
      if (afterPicture) {
        pending = true;
        pendingStart = i;
        afterPicture = false;
      }
    } else if (code == 0x00) {
      if (!units.empty()) units.back().end = pending ? pendingStart : i;
      EsUnit u;
      u.start = pending ? pendingStart : i;
      u.stampAt = i;
      // The three type bits follow the 10-bit temporal reference, which puts them in bits 5 to 3
      // of the second byte after the start code.
      int type = i + 5 < es.size() ? (es[i + 5] >> 3) & 7 : 0;
      u.type = type == 1 ? 'I' : type == 2 ? 'P' : type == 3 ? 'B' : '?';
      units.push_back(u);
      pending = false;
      afterPicture = true;
    }
    // With the loop's own increment this skips three bytes but still examines the code byte, which
    // may be the first zero of another start code.
    i += 2;
  }
  if (!units.empty()) units.back().end = es.size();
  return units;
}

std::vector<EsUnit> SplitAudio(std::span<const uint8_t> es) {
  static const int kRates[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kFs[3] = {44100, 48000, 32000};
  std::vector<EsUnit> units;
  size_t at = 0;
  while (at + 4 <= es.size() && es[at] == 0xFF && (es[at + 1] & 0xF0) == 0xF0) {
    int layer = 4 - ((es[at + 1] >> 1) & 3);
    int br = es[at + 2] >> 4, fs = (es[at + 2] >> 2) & 3, pad = (es[at + 2] >> 1) & 1;
    // Layer code 0, bit rate indexes 0 and 15 and rate code 3 give no usable frame length; this
    // also keeps the table lookups in range.
    if (layer > 3 || br == 0 || br == 15 || fs == 3) break;
    int bits = kRates[layer - 1][br] * 1000;
    size_t len = layer == 1 ? size_t((12 * bits / kFs[fs] + pad) * 4) : size_t(144 * bits / kFs[fs] + pad);
    units.push_back(EsUnit{at, at, std::min(at + len, es.size()), 'A'});
    at += len;
  }
  // Bytes after the last recognised frame are counted in that frame's unit, so the units cover the
  // stream whenever one was found.
  if (!units.empty()) units.back().end = es.size();
  return units;
}

std::vector<double> UnitDts(const ReadStream& rs, uint8_t id, const std::vector<EsUnit>& units, double period90,
                            std::vector<std::string>& problems) {
  std::vector<double> dts(units.size(), -1);
  std::vector<bool> stamped(units.size(), false);
  size_t u = 0;
  for (const ReadPacket* pk : rs.Packets(id)) {
    while (u < units.size() && units[u].stampAt < pk->esOffset) ++u;
    // The test uses the picture start code or frame header, not the unit's start, so a packet
    // holding only the headers before a picture must carry no PTS. If several units begin in a
    // packet, the stamp goes to the first.
    const bool begins = u < units.size() && units[u].stampAt < pk->esOffset + pk->payloadSize;
    if (begins != pk->hasPts) {
      problems.push_back(Where(pk->offset, begins ? "a unit begins but the packet has no PTS"
                                                  : "a PTS but no unit begins in the packet"));
    }
    if (begins && pk->hasPts) {
      // A packet without a DTS is decoded at its PTS.
      dts[u] = double(pk->hasDts ? pk->dts : pk->pts);
      stamped[u] = true;
    }
  }
  double last = -1;
  size_t lastAt = 0;
  for (size_t k = 0; k < units.size(); ++k) {
    if (stamped[k]) {
      last = dts[k];
      lastAt = k;
    } else if (last >= 0) {
      // Counting from the last stamped unit avoids summing rounding errors: with unit 4 stamped
      // 18000 and a period of 3600, unit 6 gets 18000 + 2 x 3600 = 25200.
      dts[k] = last + double(k - lastAt) * period90;
    } else {
      problems.push_back("a unit before the first time stamp");
    }
  }
  return dts;
}

StdReport CheckStd(const ReadStream& rs, uint8_t id, const std::vector<EsUnit>& units, const std::vector<double>& dts) {
  StdReport report;
  uint32_t size = 0;
  size_t removed = 0;   // units removed from the buffer
  int64_t fullness = 0;
  size_t u = 0;         // the next unit to complete
  for (const auto& pack : rs.packs) {
    // Byte k of the pack arrives at SCR + (k + 1) x 8 / (mux_rate x 400) s.
    const double bytes27 = 27e6 / (double(pack.muxRate) * 50.0);
    for (const auto& pk : pack.packets) {
      if (pk.id != id) continue;
      if (size == 0) {
        size = pk.stdBytes;
        if (pk.stdScale < 0) report.problems.push_back(Where(pk.offset, "the first packet has no STD buffer size"));
      }
      // Arrival of the first payload byte in 27 MHz ticks. At a mux rate of 3600, or 180000
      // bytes/s, a byte takes 150 ticks, so a payload 20 bytes into the pack starts 21 x 150 =
      // 3150 ticks after the SCR.
      const double first = double(pack.scr27) + double(pk.payloadOffset - pack.offset + 1) * bytes27;
      // Units due before this packet arrives leave first, in stream order; one without a decoding
      // time holds back those behind it.
      while (removed < units.size() && dts[removed] >= 0 && dts[removed] * 300 < first) {
        fullness -= int64_t(units[removed].end - units[removed].start);
        ++removed;
      }
      // The whole payload is added at once, so the level is judged without any removal that falls
      // due while the packet is still arriving.
      fullness += int64_t(pk.payloadSize);
      // A unit removed before all its bytes have come makes the level negative, so it is clamped
      // before the unsigned conversion.
      report.maxFullness = std::max<uint32_t>(report.maxFullness, uint32_t(std::max<int64_t>(fullness, 0)));
      if (fullness > int64_t(size)) {
        report.problems.push_back(Where(pk.offset, "STD buffer overflow: " + std::to_string(fullness) + " > " +
                                                       std::to_string(size)));
      }
      const size_t to = pk.esOffset + pk.payloadSize;
      // One packet can complete several units, and a unit spread over packets is judged in the one
      // that brings its last byte.
      while (u < units.size() && units[u].end <= to) {
        const double arrival = double(pack.scr27) + double(pk.payloadOffset - pack.offset + units[u].end - pk.esOffset) * bytes27;
        // Dividing by 300 takes the arrival to 90 kHz: a last byte at 2700000 is tick 9000, so a
        // DTS of 9900 leaves a margin of 900.
        const double margin = dts[u] - arrival / 300;
        report.minMargin90 = std::min(report.minMargin90, margin);
        if (margin < 0) {
          report.problems.push_back(Where(pk.offset, "unit " + std::to_string(u) + " arrives " +
                                                         std::to_string(-margin) + " ticks after its DTS"));
        }
        ++u;
      }
    }
  }
  return report;
}

}  // namespace muxtest
