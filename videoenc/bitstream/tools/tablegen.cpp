// Build-time generator of the encoder's 25 "BIN" tables and of the code
// tables of the coefficient writers. Reads the transcribed variable-length codes and
// writes one C++ source holding every table as bytes.
//   tablegen <vlc_codes.txt> <output.cpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "transform/scan.h"

namespace {

struct Code {
  std::string key1, key2;  // key (and level for coefficient tables)
  uint32_t code = 0;
  int length = 0;
};

std::map<std::string, std::vector<Code>> g_tables;
uint32_t g_checksum = 2166136261u;

[[noreturn]] void Fail(const std::string& msg) {
  std::fprintf(stderr, "tablegen: %s\n", msg.c_str());
  std::exit(1);
}

void ReadData(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(std::string("cannot read ") + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (unsigned char ch : text) { g_checksum ^= ch; g_checksum *= 16777619u; }
  std::istringstream lines(text);
  std::string line, table;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::vector<std::string> p;
    for (std::string w; f >> w;) p.push_back(w);
    if (p.empty()) continue;
    if (p[0] == "table") { table = p.at(1); continue; }
    if (table.empty() || p.size() < 2) Fail("bad line: " + line);
    Code c;
    c.key1 = p[0];
    if (p.size() == 3) c.key2 = p[1];
    const std::string& bits = p.back();
    for (char b : bits) {
      if (b != '0' && b != '1') Fail("bad code: " + line);
      c.code = c.code * 2 + (b - '0');
    }
    c.length = static_cast<int>(bits.size());
    g_tables[table].push_back(c);
  }
}

const std::vector<Code>& Table(const std::string& name) {
  auto it = g_tables.find(name);
  if (it == g_tables.end()) Fail("missing table " + name);
  return it->second;
}

const Code* Find(const std::string& table, const std::string& k1, const std::string& k2 = "") {
  for (const Code& c : Table(table))
    if (c.key1 == k1 && c.key2 == k2) return &c;
  return nullptr;
}

// A BinVlcTable under construction.
struct VlcBlob {
  std::vector<int> lengths;  // -1: no code
  std::vector<uint32_t> codes;
  explicit VlcBlob(int n) : lengths(n, -1), codes(n, 0) {}
  void Set(int index, const Code* c) {
    if (!c) Fail("missing code for index " + std::to_string(index));
    lengths.at(index) = c->length;
    codes.at(index) = c->code;
  }
  void Set(int index, uint32_t code, int length) {
    lengths.at(index) = length;
    codes.at(index) = code;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    auto put16 = [&](uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
    put16(static_cast<uint32_t>(lengths.size()));
    for (int l : lengths) put16(l < 0 ? 0xFFFFu : static_cast<uint32_t>(l));
    for (uint32_t c : codes) put16(c);
    return b;
  }
};

std::vector<uint8_t> QuantBlob(bool nonLinear, bool intra, bool alternate) {
  const uint16_t* w = intra ? venc::kDefaultIntraMatrix : venc::kBuiltinNonIntraMatrix;
  const uint8_t* scan = venc::ScanOrder(alternate ? 1 : 0);
  std::vector<uint8_t> b(4096, 0);
  for (int c = 1; c < 32; ++c) {
    int scale = nonLinear ? venc::kNonLinearQuantiserScale[c] : 2 * c;
    for (int k = 0; k < 64; ++k) {
      int d = scale * w[scan[k]];
      uint32_t v = static_cast<uint32_t>((65536 + d / 2) / d);
      if (v > 0xFFFF) Fail("reciprocal does not fit");
      b[(c * 64 + k) * 2] = v & 0xFF;
      b[(c * 64 + k) * 2 + 1] = (v >> 8) & 0xFF;
    }
  }
  return b;
}

void EmitBytes(std::FILE* out, const char* name, const std::vector<uint8_t>& b) {
  std::fprintf(out, "alignas(8) const uint8_t k%s[%zu] = {", name, b.size());
  for (size_t i = 0; i < b.size(); ++i)
    std::fprintf(out, "%s%u%s", i % 24 == 0 ? "\n  " : "", b[i], i + 1 < b.size() ? "," : "");
  std::fprintf(out, "};\n");
}

void EmitCodes(std::FILE* out, const char* name, const std::vector<Code>& codes) {
  std::fprintf(out, "const VlcCode %s[] = {\n", name);
  for (const Code& c : codes)
    std::fprintf(out, "  {%s, %s, 0x%X, %d},\n", c.key1.c_str(), c.key2.empty() ? "0" : c.key2.c_str(),
                 c.code, c.length);
  std::fprintf(out, "};\n");
}

void EmitCode(std::FILE* out, const char* name, const Code* c) {
  if (!c) Fail(std::string("missing ") + name);
  std::fprintf(out, "const VlcCode %s = {0, 0, 0x%X, %d};\n", name, c->code, c->length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: tablegen <vlc_codes.txt> <output.cpp>");
  ReadData(argv[1]);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> blobs;

  {  // CBPEHUFF: index = pattern 1..63.
    VlcBlob t(70);
    for (int p = 1; p <= 63; ++p) t.Set(p, Find("B.9", std::to_string(p)));
    blobs.push_back({"CBPEHUFF", t.Bytes()});
  }
  {  // DCLUMEHU, DCCHROME: sizes 0..8.
    VlcBlob l(20), c(20);
    for (int s = 0; s <= 8; ++s) {
      l.Set(s, Find("B.12", std::to_string(s)));
      c.Set(s, Find("B.13", std::to_string(s)));
    }
    blobs.push_back({"DCLUMEHU", l.Bytes()});
    blobs.push_back({"DCCHROME", c.Bytes()});
  }
  {  // Macroblock types by row.
    VlcBlob i(20), p(20), b(20);
    for (int r = 0; r <= 1; ++r) i.Set(r, Find("B.2", std::to_string(r)));
    for (int r = 0; r <= 6; ++r) p.Set(r, Find("B.3", std::to_string(r)));
    for (int r = 0; r <= 10; ++r) b.Set(r, Find("B.4", std::to_string(r)));
    blobs.push_back({"INTRAEHU", i.Bytes()});
    blobs.push_back({"PREDICTE", p.Bytes()});
    blobs.push_back({"INTERPOL", b.Bytes()});
  }
  {  // MBAEHUFF: 1..33, 34 stuffing, 35 escape, 36 23 zero bits.
    VlcBlob t(40);
    for (int n = 1; n <= 33; ++n) t.Set(n, Find("B.1", std::to_string(n)));
    t.Set(34, 0x00F, 11);
    t.Set(35, Find("B.1", "escape"));
    t.Set(36, 0, 23);
    blobs.push_back({"MBAEHUFF", t.Bytes()});
  }
  {  // MVDEHUFF: 0..16, then -16..-1 at 17..32.
    VlcBlob t(40);
    for (int m = 0; m <= 16; ++m) t.Set(m, Find("B.10", std::to_string(m)));
    for (int m = -16; m <= -1; ++m) t.Set(m + 33, Find("B.10", std::to_string(m)));
    blobs.push_back({"MVDEHUFF", t.Bytes()});
  }
  {  // TBL1EHUFF and TBL2EHUFF: index run x 256 + level, table zero.
    VlcBlob one(8192), two(8192);
    for (const Code& c : Table("B.14")) {
      if (c.key2.empty()) continue;
      int run = std::stoi(c.key1), level = std::stoi(c.key2);
      one.Set(run * 256 + level, &c);
      two.Set(run * 256 + level, &c);
    }
    one.Set(0, Find("B.14", "eob"));
    two.Set(1, Find("B.14", "first"));
    one.Set(7167, Find("B.14", "escape"));
    two.Set(7167, Find("B.14", "escape"));
    blobs.push_back({"TBL1EHUFF", one.Bytes()});
    blobs.push_back({"TBL2EHUFF", two.Bytes()});
  }
  {  // MDL2EHUFF .. MDL8EHUFF: prefix codes for n symbols.
    static const char* const kMdl[7][8] = {
        {"0", "1"},
        {"0", "10", "11"},
        {"00", "01", "10", "11"},
        {"00", "01", "10", "110", "111"},
        {"00", "01", "100", "101", "110", "111"},
        {"00", "010", "011", "100", "101", "110", "111"},
        {"000", "001", "010", "011", "100", "101", "110", "111"}};
    for (int n = 2; n <= 8; ++n) {
      VlcBlob t(n + 2);
      for (int i = 0; i < n; ++i) {
        std::string s = kMdl[n - 2][i];
        uint32_t v = 0;
        for (char ch : s) v = v * 2 + (ch - '0');
        t.Set(i, v, static_cast<int>(s.size()));
      }
      blobs.push_back({"MDL" + std::to_string(n) + "EHUFF", t.Bytes()});
    }
  }
  blobs.push_back({"FINTQTBL", QuantBlob(true, true, false)});
  blobs.push_back({"FINTQTBLALT", QuantBlob(true, true, true)});
  blobs.push_back({"FNONQTBL", QuantBlob(true, false, false)});
  blobs.push_back({"FNONQTBLALT", QuantBlob(true, false, true)});
  blobs.push_back({"INTQTBL", QuantBlob(false, true, false)});
  blobs.push_back({"INTQTBLALT", QuantBlob(false, true, true)});
  blobs.push_back({"NONQTBL", QuantBlob(false, false, false)});
  blobs.push_back({"NONQTBLALT", QuantBlob(false, false, true)});

  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) Fail(std::string("cannot write ") + argv[2]);
  std::fprintf(out, "// Generated by tablegen from vlc_codes.txt: do not edit.\n");
  std::fprintf(out, "#include \"bitstream/vlc_codes.h\"\n#include \"bitstream/vlc_tables.h\"\n\n");
  std::fprintf(out, "namespace venc {\nnamespace {\n");
  for (auto& [name, bytes] : blobs) EmitBytes(out, name.c_str(), bytes);
  std::fprintf(out, "const BinResourceBlob kBlobs[%zu] = {\n", blobs.size());
  for (auto& [name, bytes] : blobs)
    std::fprintf(out, "  {\"%s\", k%s, %zu},\n", name.c_str(), name.c_str(), bytes.size());
  std::fprintf(out, "};\n}  // namespace\n\n");
  std::fprintf(out, "const BinResourceBlob* BuiltinBinResources(size_t* count) {\n"
                    "  *count = %zu;\n  return kBlobs;\n}\n\n", blobs.size());

  std::vector<Code> zero, one;
  for (const Code& c : Table("B.14")) if (!c.key2.empty()) zero.push_back(c);
  for (const Code& c : Table("B.15")) if (!c.key2.empty()) one.push_back(c);
  EmitCodes(out, "kTableZeroCodes", zero);
  std::fprintf(out, "const size_t kTableZeroCount = %zu;\n", zero.size());
  EmitCodes(out, "kTableOneCodes", one);
  std::fprintf(out, "const size_t kTableOneCount = %zu;\n", one.size());
  EmitCode(out, "kTableZeroEob", Find("B.14", "eob"));
  EmitCode(out, "kTableOneEob", Find("B.15", "eob"));
  EmitCode(out, "kEscapeCode", Find("B.14", "escape"));
  std::vector<Code> dl, dc;
  for (int s = 0; s <= 11; ++s) {
    dl.push_back(*Find("B.12", std::to_string(s)));
    dc.push_back(*Find("B.13", std::to_string(s)));
  }
  EmitCodes(out, "kDcSizeLuma", dl);
  EmitCodes(out, "kDcSizeChroma", dc);
  std::fprintf(out, "const uint32_t kVlcCodesDataChecksum = 0x%08Xu;\n", g_checksum);
  std::fprintf(out, "\n}  // namespace venc\n");
  std::fclose(out);
  return 0;
}
