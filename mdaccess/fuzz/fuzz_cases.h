// The file access's readers of outside bytes, run on one input each: the
// probe, the packet walk, the time search and the readers. An input is 8 control bytes
// (how the file is cut into parts, which stream, which targets) followed by
// the file's bytes; it is written to a divided set in a folder of this
// process and read through the SegmentReader as a slot reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mdfuzz {

inline constexpr size_t kControlBytes = 8;

// The control word of an input (its first kControlBytes, lowest first).
uint64_t Control(const uint8_t* data, size_t size);
// Writes the input's file bytes as a divided set of 1 to 4 parts
// ("in.mpg", "in.001.mpg", ...) in a folder of this process, cut where
// the control word says; the path of the first part.
std::string WriteSet(const uint8_t* data, size_t size);

// What WriteSet wrote last: the names of the parts it may write and the
// one after them, each with its bytes or marked absent, and a number that
// changes with every set written.
struct WrittenPart {
  std::string path;
  std::vector<uint8_t> bytes;
  bool present = false;
};
struct WrittenSet {
  std::vector<WrittenPart> parts;
  uint64_t number = 0;
};
WrittenSet& LastSetWritten();

// For a target whose inputs cost the file access much work each: libFuzzer's
// flags get -max_len=`maxLength` unless they bound the length already, and
// the process reads and writes a registry of its own (in the folder of the
// sets) unless ORV_REGISTRY names one: the settings of the user's registry,
// which other programs change, do not steer the calls, and the decoder's
// settings read at every opening come from a file of nothing. Called from
// LLVMFuzzerInitialize.
void BoundTarget(int* argc, char*** argv, size_t maxLength);

// Each answers whether what it found holds together: the probe's answers
// and stream kinds are ones it gives; every packet found starts with its
// stream's start code inside the set, later than the one before; a time
// search's answer lies in its window and in the set.
bool RunProbe(const uint8_t* data, size_t size);
bool RunPacketWalk(const uint8_t* data, size_t size);
bool RunTimeSearch(const uint8_t* data, size_t size);
// The position queries and the I-picture calls (the control word chooses
// the frames and the position): answers they give, positions inside the
// set, a cut beyond its range, and no slot or library copy left behind.
// RunQueries makes every kind of call on the input, RunOneQuery the one
// that bits 52-53 of the control word choose (the frame query, the Keepcut
// query, the audio query, the I-picture calls).
bool RunQueries(const uint8_t* data, size_t size);
bool RunOneQuery(const uint8_t* data, size_t size);
// The video and audio readers (begin, random and sequential reads, end):
// every answer is one the reading calls give, and a picture has the size
// its reader announced. RunReads runs both readers on the input,
// RunOneReader the one that bit 52 of the control word chooses (the video
// reader, the audio reader), on the frames of a small input, its video
// reads ending once the decoder decoded a couple of dozen pictures.
bool RunReads(const uint8_t* data, size_t size);
bool RunOneReader(const uint8_t* data, size_t size);

}  // namespace mdfuzz
