// Host generator of the audio encoder's tables.
//
//   tablegen <data folder> <output .cpp>
//
// Writes the constant tables that come from formulas (scale factors,
// quantiser coefficients, the cosine table of the matrixing, the level
// table) and the "BIN" resources of the coder as byte arrays: the
// allocation tables and the analysis window from the data files, the
// critical-band and threshold tables of the psychoacoustic model (from
// the data files).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((u >> (8 * i)) & 0xFF));
}
void PutDouble(Bytes& b, double d) {
  uint64_t u;
  static_assert(sizeof u == sizeof d);
  std::memcpy(&u, &d, sizeof u);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>((u >> (8 * i)) & 0xFF));
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "tablegen: %s\n", why.c_str());
  std::exit(1);
}

// Lines of a data file without comments.
std::vector<std::string> DataLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Levels of each quantisation class.
constexpr int kClassSteps[17] = {3,    5,    7,    9,     15,    31,    63,    127,  255,
                                 511,  1023, 2047, 4095,  8191,  16383, 32767, 65535};
// Classes coded as one grouped code per granule of three samples.
bool Grouped(int cls) { return cls == 0 || cls == 1 || cls == 3; }
int CodeBits(int cls) {
  switch (cls) {
    case 0: return 5;   // 3 x 3 x 3 = 27 codes
    case 1: return 7;   // 125 codes
    case 3: return 10;  // 729 codes
    default: {
      int m = 0;
      while ((1 << m) < kClassSteps[cls] + 1) ++m;
      return m;
    }
  }
}

struct AllocRun {
  int first, last, width;
  std::vector<int> classes;
};

Bytes AllocResource(const std::vector<AllocRun>& runs) {
  struct Rec { int sb, idx, steps, bits, group, quant; };
  std::vector<Rec> recs;
  int sblimit = 0;
  for (const auto& r : runs) {
    if (static_cast<int>(r.classes.size()) != (1 << r.width) - 1)
      Fail("allocation run with the wrong number of classes");
    for (int sb = r.first; sb <= r.last; ++sb) {
      recs.push_back({sb, 0, 0, r.width, 0, 0});
      for (size_t a = 0; a < r.classes.size(); ++a) {
        int c = r.classes[a];
        recs.push_back({sb, static_cast<int>(a + 1), kClassSteps[c], CodeBits(c), Grouped(c) ? 1 : 3, c});
      }
      sblimit = std::max(sblimit, sb + 1);
    }
  }
  Bytes b;
  Put16(b, sblimit);
  Put16(b, static_cast<int>(recs.size()));
  for (const auto& r : recs) {
    Put16(b, r.sb);
    Put16(b, r.idx);
    Put16(b, r.steps);
    Put16(b, r.bits);
    Put16(b, r.group);
    Put16(b, r.quant);
  }
  return b;
}

// Threshold resource: int16 count, then 18-byte records {int16 line,
// double rate, double threshold}, record 0 zero, from the standard's table
// (index, line, rate, threshold per entry) without its last entry. `stored`
// records are written (0..stored-1); `size` pads the resource with zeros.
Bytes ThresholdResource(const std::string& path, int count, int stored, size_t size) {
  struct Entry { int line; double rate, quiet; };
  std::vector<Entry> table;
  for (const auto& text : DataLines(path)) {
    std::istringstream is(text);
    int index;
    Entry e;
    if (!(is >> index >> e.line >> e.rate >> e.quiet) || index != static_cast<int>(table.size()) + 1)
      Fail("bad threshold entry in " + path);
    table.push_back(e);
  }
  if (static_cast<int>(table.size()) != count - 1) Fail("wrong number of threshold entries in " + path);
  Bytes b;
  Put16(b, count);
  for (int i = 0; i < stored; ++i) {
    // Record i holds entry i; the last entry of the table is left out.
    bool present = i >= 1 && i <= static_cast<int>(table.size()) - 1;
    Put16(b, present ? table[i - 1].line : 0);
    PutDouble(b, present ? table[i - 1].rate : 0.0);
    PutDouble(b, present ? table[i - 1].quiet : 0.0);
  }
  while (b.size() < size) b.push_back(0);
  return b;
}

Bytes BoundaryResource(const std::vector<int>& v) {
  Bytes b;
  Put16(b, static_cast<int>(v.size()));
  for (int x : v) Put16(b, x);
  return b;
}

void EmitArray(std::ostream& os, const std::string& id, const Bytes& b) {
  os << "alignas(8) const unsigned char " << id << "[" << b.size() << "] = {";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i % 16 == 0) os << "\n ";
    os << ' ' << static_cast<int>(b[i]) << ',';
  }
  os << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: tablegen <data folder> <output>");
  std::string dataDir = argv[1];

  // Allocation tables.
  std::vector<AllocRun> runs[4];
  for (const auto& line : DataLines(dataDir + "/alloc_tables.txt")) {
    std::istringstream is(line);
    int t;
    AllocRun r;
    is >> t >> r.first >> r.last >> r.width;
    int c;
    while (is >> c) r.classes.push_back(c);
    if (t < 0 || t > 3) Fail("bad allocation table number");
    runs[t].push_back(r);
  }

  // Analysis window, c(i) x 2^21.
  std::vector<long> half;
  for (const auto& line : DataLines(dataDir + "/analysis_window.txt")) {
    std::istringstream is(line);
    long v;
    while (is >> v) half.push_back(v);
  }
  if (half.size() != 257) Fail("the analysis window needs 257 values");
  long win[512];
  for (int i = 0; i <= 256; ++i) win[i] = half[i];
  for (int i = 257; i < 512; ++i) win[i] = ((512 - i) % 64 == 0) ? half[512 - i] : -half[512 - i];

  Bytes anawin, enwindow, sbfcos;
  for (int i = 0; i < 512; ++i) {
    // trunc(-8192 c(i)) = trunc(-win / 256), exact in integers.
    Put32(anawin, static_cast<int32_t>(-win[i] / 256));
    PutDouble(enwindow, static_cast<double>(win[i]) / 2097152.0);
  }
  for (int i = 0; i < 16; ++i)
    for (int m = 0; m < 32; ++m)
      Put32(sbfcos, static_cast<int32_t>(std::trunc(256.0 * std::cos((2 * i + 1) * m * M_PI / 64.0))));

  std::ofstream os(argv[2]);
  if (!os) Fail("cannot write output");
  os << "// Generated by tablegen from the data files of audioenc/data. Do not edit.\n"
        "#include \"tables.h\"\n\nnamespace orv::audioenc {\nnamespace {\n";
  struct Named { const char* name; Bytes bytes; };
  std::vector<Named> res = {
      {"TBLalloc_0", AllocResource(runs[0])},
      {"TBLalloc_1", AllocResource(runs[1])},
      {"TBLalloc_2", AllocResource(runs[2])},
      {"TBLalloc_3", AllocResource(runs[3])},
      {"TBLANAWIN", anawin},
      {"TBLSBFCOS", sbfcos},
      {"TBLenwindow", enwindow},
      {"TBL2cb0", BoundaryResource({1, 2, 3, 5, 7, 10, 13, 16, 19, 22, 26, 30, 35, 40, 46, 54, 64, 76, 90,
                                     104, 124, 148, 176, 216, 264, 360, 464})},
      {"TBL2cb1", BoundaryResource({1, 2, 3, 5, 7, 9, 12, 14, 17, 20, 24, 27, 32, 37, 42, 50, 58, 70, 82,
                                     100, 116, 136, 164, 200, 248, 328, 432})},
      {"TBL2cb2", BoundaryResource({1, 3, 6, 10, 13, 17, 21, 25, 30, 35, 41, 47, 54, 64, 74, 88, 104, 124,
                                     148, 176, 208, 248, 296, 368, 480})},
      // 44.1 kHz: records 0..130 with record 130 zero, padded to 2374 bytes.
      {"TBL2th0", ThresholdResource(dataDir + "/threshold_44100.txt", 131, 131, 2374)},
      // 48 kHz: records 0..125; record 126 lies beyond the resource.
      {"TBL2th1", ThresholdResource(dataDir + "/threshold_48000.txt", 127, 126, 0)},
      // 32 kHz: records 0..131; record 132 lies beyond the resource.
      {"TBL2th2", ThresholdResource(dataDir + "/threshold_32000.txt", 133, 132, 0)},
  };
  for (size_t i = 0; i < res.size(); ++i) EmitArray(os, "kRes" + std::to_string(i), res[i].bytes);
  os << "}  // namespace\n\nconst BinResource kBinResources[] = {\n";
  for (size_t i = 0; i < res.size(); ++i)
    os << "  {\"" << res[i].name << "\", kRes" << i << ", " << res[i].bytes.size() << "},\n";
  os << "};\nconst size_t kBinResourceCount = " << res.size() << ";\n\n";

  // Scale factors in Q20: round(2^(21 - i/3)), entry 63 = 0.
  os << "const int32_t kScaleQ20[64] = {";
  for (int i = 0; i < 64; ++i) {
    long v = i == 63 ? 0 : std::lround(std::ldexp(std::pow(2.0, -(i % 3) / 3.0), 21 - i / 3));
    os << (i % 8 ? " " : "\n  ") << v << ',';
  }
  os << "\n};\n\n";

  // Quantiser coefficients per class: A = steps / 2^m, B = A - 1 as the
  // standard prints it (nine decimals).
  os.precision(17);
  os << "const float kQuantA[17] = {";
  for (int c = 0; c < 17; ++c) {
    int m = 0;
    while ((1 << m) < kClassSteps[c]) ++m;
    os << "\n  " << std::ldexp(static_cast<double>(kClassSteps[c]), -m) << "f,";
  }
  os << "\n};\nconst float kQuantB[17] = {";
  for (int c = 0; c < 17; ++c) {
    int m = 0;
    while ((1 << m) < kClassSteps[c]) ++m;
    double b = std::ldexp(static_cast<double>(kClassSteps[c]), -m) - 1.0;
    os << "\n  " << std::round(b * 1e9) / 1e9 << "f,";
  }
  os << "\n};\n\n";

  // Level table D: D[0] = -200, D[n] = 10 log10(n).
  os << "const double kLevelD[257] = {\n  -200.0,";
  for (int n = 1; n <= 256; ++n) os << (n % 4 ? " " : "\n  ") << 10.0 * std::log10(static_cast<double>(n)) << ',';
  os << "\n};\n\n}  // namespace orv::audioenc\n";
  return os ? 0 : 1;
}
