/*
 * Walks MPEG-1 data from one start code to the next and copies, patches or drops each piece. A
 * StreamEditor must live as long as its stream, since its flag lets the user data in only once.
 * The caller fills its userData beforehand, in the form EncoderUserDataBlock builds.
 */
#include "stream_edit.h"

#include <cstring>

namespace qz3video {

namespace {

constexpr char kIdentification[] = "Orv Video Encoder Ver 2.0";

// Position of the next start code prefix at or after `from`, or size.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 2 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return size;
}

// The 0xFF parts the halves, so a value of 1 gives 00 00 FF 00 01 and not a start code prefix.
void PutSplit(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(0xFF);
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

}  // namespace

std::vector<uint8_t> EncoderUserDataBlock(uint32_t bitRate, uint32_t frameCount) {
  std::vector<uint8_t> b;
  b.reserve(4 + sizeof kIdentification - 1 + 10);
  for (uint8_t byte : {uint8_t{0}, uint8_t{0}, uint8_t{1}, kUserDataCode}) b.push_back(byte);
  for (size_t i = 0; i + 1 < sizeof kIdentification; ++i) b.push_back(uint8_t(kIdentification[i]));
  // Summed in 64 bits so that large rates cannot wrap; 1150001 gives 2876.
  PutSplit(b, uint32_t((uint64_t{bitRate} + 399) / 400));
  PutSplit(b, frameCount);
  return b;
}

void EditCodedPicture(StreamEditor& editor, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& out) {
  // Bytes before the first start code are not copied.
  size_t at = NextStartCode(data, size, 0);
  while (at < size) {
    const size_t next = NextStartCode(data, size, at + 3);
    // A prefix cut off at the end gets 0xFF, which matches no case below, and is copied unchanged.
    const uint8_t code = at + 3 < size ? data[at + 3] : 0xFF;
    if (code == kUserDataCode || code == kSequenceEndCode) {
      at = next;
      continue;
    }
    const size_t start = out.size();
    out.insert(out.end(), data + at, data + next);
    if (code == kSequenceHeaderCode && next - at > 7) {
      // aspect_ratio_information: the high four bits of the fourth byte
      // after the start code.
      out[start + 7] = uint8_t((editor.aspectCode & 0xF) << 4 | (out[start + 7] & 0x0F));
      if (!editor.userDataWritten) {
        out.insert(out.end(), editor.userData.begin(), editor.userData.end());
        editor.userDataWritten = true;
      }
    }
    at = next;
  }
}

int CodedPictureType(const uint8_t* data, size_t size) {
  // The type follows the ten-bit temporal reference: a second byte of 0x10 gives 2.
  for (size_t at = NextStartCode(data, size, 0); at < size; at = NextStartCode(data, size, at + 3))
    if (at + 5 < size && data[at + 3] == kPictureStartCode) return (data[at + 5] >> 3) & 7;
  return 0;
}

}  // namespace qz3video
