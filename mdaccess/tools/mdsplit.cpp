// mdsplit: cuts a file into a divided set of parts at given sizes.
//
//   mdsplit <input> <output> <size> [<size> ...]
//
// Part 0 is <output>; part n is named like it with the part number in three
// digits before its extension (clip.mpg: clip.001.mpg, clip.002.mpg; clip:
// clip.001). Each size gives one part in turn (0 makes an empty part); what
// is left of the input after them makes one more part.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string PartName(const std::string& output, int number) {
  if (number == 0) return output;
  const size_t slash = output.find_last_of('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = output.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > nameAt;
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%03d", number);
  if (!hasExtension) return output + digits;
  return output.substr(0, dot) + digits + output.substr(dot);
}

bool WritePart(const std::string& name, const unsigned char* data, size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mdsplit <input> <output> <size> [<size> ...]\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "mdsplit: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> data;
  unsigned char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(in);

  size_t at = 0;
  int part = 0;
  for (int i = 3; i < argc; ++i, ++part) {
    char* end = nullptr;
    const unsigned long long size = std::strtoull(argv[i], &end, 10);
    if (!end || *end || size > data.size() - at) {
      std::fprintf(stderr, "mdsplit: bad size %s (%zu bytes left)\n", argv[i], data.size() - at);
      return 2;
    }
    if (!WritePart(PartName(argv[2], part), data.data() + at, size)) {
      std::fprintf(stderr, "mdsplit: cannot write %s\n", PartName(argv[2], part).c_str());
      return 1;
    }
    at += size;
  }
  if (at < data.size() && !WritePart(PartName(argv[2], part), data.data() + at, data.size() - at)) {
    std::fprintf(stderr, "mdsplit: cannot write %s\n", PartName(argv[2], part).c_str());
    return 1;
  }
  return 0;
}
