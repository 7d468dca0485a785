// Edits of the coded pictures libavcodec hands back, before they leave the
// library: its user data and end codes go, every sequence header carries
// the pel aspect code of the parameters, and the stream's first sequence
// header is followed by the encoder's own user data block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz3video {

constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kUserDataCode = 0xB2;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kPictureStartCode = 0x00;

// The identification text and the block of 00 00 01 B2, the text and ten
// bytes: the bit rate in 400 bit/s units rounded up, then the frame count,
// each as high 16 bits, 0xFF, low 16 bits.
std::vector<uint8_t> EncoderUserDataBlock(uint32_t bitRate, uint32_t frameCount);

struct StreamEditor {
  uint32_t aspectCode = 1;
  std::vector<uint8_t> userData;  // the block after the first sequence header
  bool userDataWritten = false;
};

// Appends one coded picture (with any headers before it) to out, edited.
void EditCodedPicture(StreamEditor& editor, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& out);

// picture_coding_type of the first picture header in a coded picture (1 I,
// 2 P, 3 B), 0 when there is none.
int CodedPictureType(const uint8_t* data, size_t size);

}  // namespace qz3video
