// The steps of the players that need no window, graph or file access:
// position conversions between the players' units and a graph's time
// formats, the duration of a divided set, and the search for the last
// frame a seek accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hostplay {

// Time formats of a player's graph.
enum PlayTimeFormat : int32_t {
  kPlayFormatNone = -1,
  kPlayFormatFrame = 0,
  kPlayFormatMediaTime = 1,  // 100 ns units
  kPlayFormatByte = 2,
};

// What the conversions need of a stream: positions count frames when it
// has video, samples when not.
struct PlayRates {
  bool hasVideo;
  uint32_t frameRate;     // frames per 1000 s
  uint32_t samplingRate;  // Hz
  uint32_t byteRate;      // bytes per second
};

// A player's position in graph units: frames as they are; media time p x
// 10^7 / sampling rate (no video) or p x 10^10 / frame rate; bytes byte
// rate x p x 1000 / frame rate (per second of samples without video).
// Multiplied before divided, in 128 bits; a zero rate gives 0.
int64_t ToGraphUnits(PlayTimeFormat format, uint32_t position, const PlayRates& rates);
// The reverse, rounded to nearest; negative units give 0, and a result
// beyond 32 bits the largest position.
uint32_t FromGraphUnits(PlayTimeFormat format, int64_t units, const PlayRates& rates);

// The duration in frames of a divided set named by its first file: 1 with
// *frames = total bytes x frame rate / (byte rate x 1000) when the part
// "base.001.ext" exists beside it (the sizes of the first file and of
// every part that follows in order are added), else 0. A name that is a
// numbered part itself, or a byte rate of 0, gives 0.
int DividedFileDuration(const char* fileName, uint32_t frameRate, uint32_t byteRate, uint32_t* frames);

// The frame to show for a request: `seek` tries to show a frame (true when
// shown). When the frame asked is refused, the last frame below it that is
// accepted is found by bisection (about log2(frame) tries), on the
// understanding that every frame up to the last decodable one is accepted.
// Answers the frame shown, or -1 when none was.
int64_t ShowLastAcceptedFrame(uint32_t frame, const std::function<bool(uint32_t)>& seek);

}  // namespace hostplay
