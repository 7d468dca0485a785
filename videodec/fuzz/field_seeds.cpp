// Writes field-picture streams for the decoder's seeds (ffmpeg makes frame
// pictures only): I/I, P/P and B/B field pairs in either field order, with
// field, 16x8 and dual-prime prediction, intra blocks with AC coefficients
// and predicted ones with residuals, from the tests' stream writer.
//   vdec_field_seeds <folder>   (writes field-<n>.m2v there)
#include <cstdio>
#include <fstream>
#include <string>

#include "videodec/tests/field_writer.h"

using namespace vdectest;

namespace {

// Macroblock `index` (column, row of the field picture) of a picture; `v`
// varies the kinds. Vectors stay inside the picture: half samples right and
// down only where a column or line is left, dual prime only where its
// opposite-parity vector (a line up in a top field, down in a bottom one)
// still lands inside.
MbSpec Macroblock(const PictureSpec& p, int column, int row, int v, bool dualPrime) {
  constexpr int kColumns = 4, kRows = 2;
  const int i = column + kColumns * row + v;
  MbSpec m;
  for (int b = 0; b < 6; ++b) m.dc[b] = 40 + 23 * ((i + b) % 9);
  if (p.type == 1 || i % 7 == 3) {
    m.kind = MbKind::Intra;
    m.ac[i % 6] = {{0, 3}, {2, -1}};
    return m;
  }
  m.kind = MbKind::Motion;
  // A residual in every block, or none (the writer's two patterns).
  if (i % 2 == 0)
    for (auto& block : m.ac) block = {{0, 1}, {1, -1}};
  m.direction = p.type == 3 ? 1 + i % 3 : 1;
  const bool dualPrimeFits = p.structure == 1 ? row > 0 : row < kRows - 1;
  m.motionType = dualPrime && p.type == 2 && i % 3 == 0 && dualPrimeFits ? 3 : 1 + i % 2;
  const Vec vector{column < kColumns - 1 ? i % 2 : 0, row < kRows - 1 ? (i / 2) % 2 : 0};
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s < 2; ++s) {
      m.mv[r][s] = m.motionType == 3 ? Vec{} : vector;
      m.fs[r][s] = (i + r + s) % 2;
    }
  return m;
}

StreamSpec Stream(bool bottomFirst, bool dualPrime) {
  StreamSpec s;
  s.width = 64;
  s.height = 64;
  const int first = bottomFirst ? 2 : 1;
  // I/I, P/P, B/B in coding order; without B pictures when dual prime is
  // wanted (it needs the reference right before).
  const int types[3] = {1, 2, dualPrime ? 2 : 3};
  const int references[3] = {0, 2, 1};
  for (int k = 0; k < 3; ++k)
    for (int f = 0; f < 2; ++f) {
      PictureSpec p;
      p.type = types[k];
      p.structure = f == 0 ? first : 3 - first;
      p.temporalReference = dualPrime ? k : references[k];
      p.fCode[0] = p.fCode[1] = 2;
      for (int row = 0; row < s.height / 32; ++row)
        for (int column = 0; column < s.width / 16; ++column)
          p.mbs.push_back(Macroblock(p, column, row, 5 * k + f, dualPrime));
      s.pictures.push_back(p);
    }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vdec_field_seeds <folder>\n");
    return 2;
  }
  int n = 0;
  for (bool bottomFirst : {false, true})
    for (bool dualPrime : {false, true}) {
      const std::vector<uint8_t> bytes = WriteStream(Stream(bottomFirst, dualPrime));
      std::ofstream(std::string(argv[1]) + "/field-" + std::to_string(n++) + ".m2v", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  return 0;
}
