// The host's use of MPEG files through the plug-in: their descriptions,
// their pictures and audio read by position, and playing them in a window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/hoxhost/host.h"

namespace hoxhost {

// A line a person reads: "MPEG-2 program stream, 720x480 4:3 29.97/s,
// 1799 frames, MP2 48 kHz stereo 224 kbit/s".
std::string SummaryLine(const HoxMpegFileInfo& info);

// Whether the file can be opened for reading; false with the system's
// reason.
bool CanRead(const std::string& file, std::string* error);

// The summary line, then both descriptions of a file, one "name value" line
// a field under the export's name; false with the reason (the file cannot
// be opened, or the plug-in cannot describe it).
bool PrintDescriptions(Plugin& plugin, const std::string& file, FILE* out, std::string* error);

// What the read command writes.
struct ReadRequest {
  std::string file;
  std::string y4m;  // pictures (empty: none)
  std::string wav;  // audio (empty: none)
  DWORD frames = 0;  // 0: every frame the description counts
};
struct ReadResult {
  DWORD frames = 0;
  uint64_t samples = 0;
  std::string leftOut;  // a stream the readers cannot give, or empty
};
// Reads the pictures into a Y4M file of 4:2:0 samples and the audio into a
// 16-bit WAV file through the plug-in's readers (the audio in chunks the
// playback module's buffer holds); false with a message.
bool ReadFile(Plugin& plugin, const ReadRequest& request, ReadResult* result, std::string* error);

// The Y4M header's sample aspect ("A8:9" for a 720 x 480 MPEG-2 picture
// shown at 4:3, "A0:0" when the stream does not say) and chroma siting
// ("C420mpeg2" for MPEG-2, "C420jpeg" for MPEG-1) of a described file.
std::string Y4mPictureTags(const HoxMpegFileInfo& info);

// The Y4M frame rate of a rate in frames per 1000 s: "30000:1001" for
// 29970, "25:1" for 25000.
std::string Y4mRate(DWORD frameRate);

// `bytes` bytes of a value, lowest first.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes);

// The play command.
struct PlayRequest {
  std::string file;
  DWORD start = 0;       // the position shown first
  DWORD length = 0;      // frames (samples without video) played from it; 0: none
  int width = 0, height = 0;  // the parent window's client size (0: 352 x 240)
  DWORD waitMs = 5000;   // how long to wait for the notification of a play
  std::string picture;   // where the player window's last picture goes (a BMP); empty: nowhere
};
// Plays in a window of its own and prints each notification; false with a
// message.
bool PlayFile(Plugin& plugin, const PlayRequest& request, FILE* out, std::string* error);

}  // namespace hoxhost
