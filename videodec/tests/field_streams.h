// Streams of field pictures for the decoder's tests, written by the test
// side's own writer: random macroblocks (from a seeded std::mt19937, so a
// seed always gives the same stream) that keep every read inside the
// reference fields, in I/P and P/P pairs with dual prime or in I/I, P/P
// and B/B pairs, in either field order.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "field_writer.h"

namespace vdectest {

// Random macroblocks that keep every read inside the reference fields.
// Intra blocks carry a DC coefficient only, which every transform turns
// into exactly its flat value.
class Generator {
 public:
  Generator(const StreamSpec& s, uint32_t seed) : s_(s), rng_(seed) {}

  struct Options {
    bool referenceFrame = true;  // a reference frame precedes (else only the own frame's first field)
    bool dualPrime = false;
    bool concealment = false;
  };

  PictureSpec Picture(int type, int structure, int tr, bool secondField, const Options& o) {
    PictureSpec p;
    p.type = type;
    p.structure = structure;
    p.temporalReference = tr;
    p.fCode[0] = 1 + Rand(0, 1);
    p.fCode[1] = 1 + Rand(0, 1);
    p.concealment = o.concealment;
    const bool field = structure != 3;
    const int mbw = s_.width / 16, mbh = s_.height / 16 / (field ? 2 : 1);
    const int parity = structure == 2 ? 1 : 0;
    Predictors pred;
    p.mbs.reserve(size_t(mbw * mbh));  // `previous` points into it
    for (int my = 0; my < mbh; ++my) {
      pred.Reset();
      const MbSpec* previous = nullptr;  // of this row
      for (int mx = 0; mx < mbw; ++mx) {
        MbSpec m;
        bool done = false;
        const bool inner = mx > 0 && mx < mbw - 1;
        if (type == 1 || Rand(0, 9) == 0) {
          m = Intra(p);
          done = true;
        }
        // A skipped macroblock: P pictures copy the field of their own
        // parity; B pictures repeat the last motion with the predictors.
        if (!done && inner && Rand(0, 4) == 0) {
          m.kind = MbKind::Skip;
          m.motionType = field ? 1 : 2;
          m.fs[0][0] = m.fs[0][1] = parity;
          if (type == 2) {
            done = o.referenceFrame;
          } else if (previous && previous->kind != MbKind::Intra) {
            m.direction = previous->direction;
            m.mv[0][0] = pred.Get(0, 0);
            m.mv[0][1] = pred.Get(0, 1);
            done = Inside(m, mx, my, structure);
          }
        }
        for (int tries = 0; !done && tries < 200; ++tries) {
          m = Motion(p, o, secondField);
          done = Inside(m, mx, my, structure);
        }
        if (!done) {  // no motion: the same place of a field that exists
          m = MbSpec{};
          m.motionType = field ? 1 : 2;
          m.fs[0][0] = o.referenceFrame ? parity : 1 - parity;
        }
        // The predictors as the standard keeps them.
        if (m.kind == MbKind::Intra) {
          if (p.concealment) {
            pred.Set(0, 0, m.conceal);
            pred.Set(1, 0, m.conceal);
          } else if (type != 1) {
            pred.Reset();
          }
        } else if (m.kind == MbKind::Skip) {
          if (type == 2) pred.Reset();
        } else {
          for (int s = 0; s < 2; ++s)
            if (m.direction & (1 << s)) pred.Update(m, s, field);
        }
        p.mbs.push_back(m);
        previous = &p.mbs.back();
        Count(m);
        if (type == 2 && secondField && m.kind == MbKind::Motion) {
          const int opposite = 1 - parity;
          if (m.motionType == 3 || m.fs[0][0] == opposite || (m.motionType == 2 && m.fs[1][0] == opposite))
            ++counts["own frame"];
        }
      }
    }
    return p;
  }

  std::map<std::string, int> counts;

 private:
  int Rand(int lo, int hi) { return lo + int(rng_() % uint32_t(hi - lo + 1)); }
  int Dc() { return Rand(16, 240); }
  Vec RandomVector(int fCode) {
    const int r = fCode == 1 ? 12 : 20;
    return Vec{Rand(-r, r), Rand(-r, r)};
  }

  MbSpec Intra(const PictureSpec& p) {
    MbSpec m;
    m.kind = MbKind::Intra;
    for (int& v : m.dc) v = Dc();
    if (p.concealment) {
      const int r = 16 << (p.fCode[0] - 1);
      m.conceal = Vec{Rand(-r, r - 1), Rand(-r, r - 1)};
      m.concealSelect = Rand(0, 1);
    }
    return m;
  }

  MbSpec Motion(const PictureSpec& p, const Options& o, bool secondField) {
    MbSpec m;
    const bool field = p.structure != 3;
    m.direction = p.type == 3 ? Rand(1, 3) : 1;
    if (!field) {
      m.motionType = 2;
    } else if (p.type == 2 && o.dualPrime && o.referenceFrame && Rand(0, 2) == 0) {
      m.motionType = 3;
    } else {
      m.motionType = Rand(1, 2);
    }
    const int opposite = p.structure == 1 ? 1 : 0;
    for (int s = 0; s < 2; ++s)
      for (int r = 0; r < 2; ++r) {
        m.mv[r][s] = RandomVector(p.fCode[s]);
        // Without a reference frame only the first field of the own frame
        // can be read.
        m.fs[r][s] = o.referenceFrame || !secondField ? Rand(0, 1) : opposite;
      }
    if (m.motionType == 3) {
      m.dmv[0] = Rand(-1, 1);
      m.dmv[1] = Rand(-1, 1);
    }
    return m;
  }

  bool Inside(const MbSpec& m, int mx, int my, int structure) const {
    const bool field = structure != 3;
    for (int s = 0; s < 2; ++s) {
      if (!(m.direction & (1 << s))) continue;
      for (int c = 0; c < 2; ++c) {
        const int n = c ? 8 : 16;
        auto vec = [&](Vec v) { return c ? ChromaOf(v) : v; };
        const int x = mx * n, y = my * n;
        if (!field || m.kind == MbKind::Skip || m.motionType == 1) {
          if (!BlockInside(s_, field, c, x, y, n, n, vec(m.mv[0][s]))) return false;
        } else if (m.motionType == 2) {
          if (!BlockInside(s_, field, c, x, y, n, n / 2, vec(m.mv[0][s])) ||
              !BlockInside(s_, field, c, x, y + n / 2, n, n / 2, vec(m.mv[1][s])))
            return false;
        } else {
          const Vec v = m.mv[0][0];
          const Vec w{DualPrimeScale(v.x) + m.dmv[0], DualPrimeScale(v.y) + m.dmv[1] + (structure == 1 ? -1 : 1)};
          if (!BlockInside(s_, field, c, x, y, n, n, vec(v)) || !BlockInside(s_, field, c, x, y, n, n, vec(w)))
            return false;
        }
      }
    }
    return true;
  }

  void Count(const MbSpec& m) {
    if (m.kind == MbKind::Intra) ++counts["intra"];
    else if (m.kind == MbKind::Skip) ++counts["skipped"];
    else {
      static const char* kTypes[4] = {"", "field", "16x8", "dual prime"};
      ++counts[kTypes[m.motionType]];
      if (m.direction == 3) ++counts["bidirectional"];
      if (m.direction == 2) ++counts["backward"];
      if (m.mv[0][0].x & m.mv[0][0].y & 1) ++counts["diagonal"];
    }
  }

  const StreamSpec& s_;
  std::mt19937 rng_;
};

struct FieldCase {
  const char* name;
  bool bottomFirst;
  bool withB;  // I/I, P/P and B/B pairs; else I/P and P/P pairs with dual prime
};

// The stream of a case, in coding order. Without B pictures: I/P, P/P,
// P/P, I/P, P/P (dual prime needs a reference with no B picture between).
// With B pictures: I/I, P/P, B/B, B/B, P/P, B/B, B/B.
inline StreamSpec MakeFieldStream(const FieldCase& c, uint32_t seed, std::map<std::string, int>* counts) {
  StreamSpec s;
  s.width = 96;
  s.height = 64;
  Generator gen(s, seed);
  const int first = c.bottomFirst ? 2 : 1, second = 3 - first;
  auto pair = [&](int type1, int type2, int tr, Generator::Options o) {
    s.pictures.push_back(gen.Picture(type1, first, tr, false, o));
    s.pictures.push_back(gen.Picture(type2, second, tr, true, o));
  };
  Generator::Options o;
  if (!c.withB) {
    o.referenceFrame = false;
    pair(1, 2, 0, o);
    o.referenceFrame = true;
    o.dualPrime = true;
    pair(2, 2, 1, o);
    pair(2, 2, 2, o);
    // An I/P pair after references: the P field reads the previous
    // reference frame and its own frame's I field.
    pair(1, 2, 3, o);
    pair(2, 2, 4, o);
  } else {
    pair(1, 1, 0, o);
    pair(2, 2, 3, o);
    pair(3, 3, 1, o);
    pair(3, 3, 2, o);
    pair(2, 2, 6, o);
    pair(3, 3, 4, o);
    pair(3, 3, 5, o);
  }
  if (counts)
    for (auto& [k, v] : gen.counts) (*counts)[k] += v;
  return s;
}

// Gives intra blocks AC coefficients and half of the predicted macroblocks
// (that are not skipped) a residual, at random: streams that the model no
// longer covers, compared with ffmpeg.
inline void AddCoefficients(StreamSpec& spec, uint32_t seed) {
  std::mt19937 rng(seed);
  auto rand = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  for (PictureSpec& p : spec.pictures)
    for (MbSpec& m : p.mbs) {
      if (m.kind == MbKind::Skip || (m.kind == MbKind::Motion && rand(0, 1))) continue;
      const int blocks = m.kind == MbKind::Motion && rand(0, 1) ? 4 : 6;
      for (int b = 0; b < blocks; ++b)
        for (int k = rand(1, 4); k > 0; --k) {
          const int run = rand(0, 4), sign = rand(0, 1) ? -1 : 1;
          m.ac[b].emplace_back(run, sign * (run ? 1 : rand(1, 3)));
        }
    }
}

inline const FieldCase kFieldCases[] = {
    {"I/P and P/P, top first", false, false},
    {"I/P and P/P, bottom first", true, false},
    {"I/I, P/P and B/B, top first", false, true},
    {"I/I, P/P and B/B, bottom first", true, true},
};

}  // namespace vdectest
