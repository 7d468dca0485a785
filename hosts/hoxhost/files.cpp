/*
 * Turns an MPEG file, seen through the plug-in's exports, into text or into plain picture and
 * audio files. One path fetches both descriptions and prints them under a one-line summary. The
 * other uses the descriptions to choose what to extract, then opens a reader for the pictures, one
 * for the audio, or both in turn. It steps through each by position and writes Y4M frames or WAV
 * samples. Nothing is kept between calls: the caller's plug-in, request and result carry the
 * state, and a refusal comes back as false with a message.
 */
#include "hosts/hoxhost/files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>

#include "hosts/hoxhost/picture.h"

namespace hoxhost {
namespace {

// The playback module's PCM buffer: one audio read returns at most this.
constexpr DWORD kReaderPcmBytes = 0x100000;
// 12 bytes of RIFF and WAVE tags, 24 of the format chunk and 8 in front of the samples.
constexpr DWORD kWavHeaderBytes = 44;

struct Field {
  const char* name;
  DWORD value;
};

void PrintFields(FILE* out, const char* title, const std::vector<Field>& fields) {
  std::fprintf(out, "%s\n", title);
  for (const Field& f : fields) std::fprintf(out, "  %s %u\n", f.name, f.value);
}

// Neither helper checks `at` against the vector, so the header must already have its full size.
void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) { PutLittleEndian(b->data() + at, v, 2); }
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { PutLittleEndian(b->data() + at, v, 4); }

// The header of a 16-bit PCM WAV file of `dataBytes` bytes.
std::vector<uint8_t> WavHeader(const WAVEFORMATEX& f, uint32_t dataBytes) {
  std::vector<uint8_t> h(kWavHeaderBytes, 0);
  std::memcpy(h.data(), "RIFF", 4);
  // RIFF counts what follows its own 8-byte tag and size, so 1000 bytes of audio give 1036.
  // ReadAudio bounds `dataBytes` so that this sum fits 32 bits.
  Put32(&h, 4, kWavHeaderBytes - 8 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  Put32(&h, 16, 16);
  Put16(&h, 20, WAVE_FORMAT_PCM);
  Put16(&h, 22, f.nChannels);
  Put32(&h, 24, f.nSamplesPerSec);
  // Bytes per second, multiplied out before the division: 48000 Hz, 2 channels and 16 bits give
  // 192000.
  Put32(&h, 28, f.nSamplesPerSec * f.nChannels * f.wBitsPerSample / 8);
  Put16(&h, 32, f.nChannels * f.wBitsPerSample / 8);
  Put16(&h, 34, f.wBitsPerSample);
  std::memcpy(h.data() + 36, "data", 4);
  Put32(&h, 40, dataBytes);
  return h;
}

}  // namespace

std::string Y4mPictureTags(const HoxMpegFileInfo& m) {
  // MPEG-1's pel aspect ratios (height / width of a pel) in 1/10000, by code.
  static constexpr DWORD kPelAspect[15] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                           9157, 9815,  10255, 10695, 10950, 11575, 12015};
  uint64_t num = 0, den = 0;
  const DWORD code = m.dwAspectRatio;
  if (m.dwMpegType == HOX_MPEG2) {
    // The display's shape: the sample's shape is that shape over the
    // picture's.
    static constexpr DWORD kDisplay[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
    // Code 1 means square samples whatever the picture size. The other codes name the display's
    // shape: code 2 at 720 x 480 gives 4 * 480 = 1920 over 3 * 720 = 2160, reduced below to 8:9.
    // Code 0, codes past the table and a missing size leave 0:0.
    if (code == 1) num = den = 1;
    else if (code < 5 && m.dwWidth && m.dwHeight) num = uint64_t(kDisplay[code][0]) * m.dwHeight, den = uint64_t(kDisplay[code][1]) * m.dwWidth;
  } else if (code >= 1 && code < 15) {
    // The table holds height over width while Y4M wants width over height, so its value becomes
    // the denominator: code 12 gives 10000:10950, reduced to 200:219.
    num = 10000;
    den = kPelAspect[code];
  }
  // An unknown shape has both at 0, and their gcd of 0 must not become a divisor.
  if (num && den) {
    const uint64_t d = std::gcd(num, den);
    num /= d;
    den /= d;
  }
  // MPEG-2 puts chroma beside the even luma columns, MPEG-1 amid its four.
  return "A" + std::to_string(num) + ":" + std::to_string(den) +
         (m.dwMpegType == HOX_MPEG2 ? " C420mpeg2" : " C420jpeg");
}

namespace {

bool ReadPictures(Plugin& plugin, const ReadRequest& request, DWORD frameRate, DWORD frames, ReadResult* result,
                  std::string* error) {
  // Supplies just the aspect and chroma tags of the Y4M header; the size comes from the first
  // picture itself.
  HoxMpegFileInfo m = {};
  plugin.getMpegFileInfoEx(request.file.c_str(), &m);
  HoxVideoReader* reader = plugin.readVideoBegin(request.file.c_str(), nullptr, 0);
  if (!reader) {
    *error = "no picture reader for " + request.file;
    return false;
  }
  std::ofstream out(request.y4m, std::ios::binary);
  std::vector<uint8_t> frame;
  bool ok = bool(out);
  if (!ok) *error = "cannot write " + request.y4m;
  // A failure ends the loop through `ok` rather than a return, so that the reader is still closed
  // below.
  for (DWORD i = 0; ok && i < frames; ++i) {
    void* picture = nullptr;
    int width = 0, height = 0;
    if (!plugin.readVideo(reader, i, &picture, 0) || !picture) {
      *error = "frame " + std::to_string(i) + " cannot be read";
      ok = false;
    } else if (!Yuv420FromDib(picture, &frame, &width, &height)) {
      *error = "frame " + std::to_string(i) + " has a pixel format the host does not take";
      ok = false;
    } else {
      // The header waits for the first converted picture because width and height are not known
      // earlier. With no frames to read, the file stays empty.
      if (i == 0)
        out << "YUV4MPEG2 W" << width << " H" << height << " F" << Y4mRate(frameRate) << " Ip " << Y4mPictureTags(m) << "\n";
      out << "FRAME\n";
      out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
      // Kept up to date inside the loop, so when frame 5 fails the result says 5, the frames 0 to
      // 4 handled before it.
      result->frames = i + 1;
    }
  }
  plugin.readVideoEnd(reader);
  return ok && bool(out);
}

bool ReadAudio(Plugin& plugin, const ReadRequest& request, DWORD samples, ReadResult* result, std::string* error) {
  WAVEFORMATEX format = {};
  HoxAudioReader* reader = plugin.readAudioBegin(request.file.c_str(), &format, 0);
  if (!reader) {
    *error = "no audio reader for " + request.file;
    return false;
  }
  // The bytes of one sample across all channels: 4 for 16-bit stereo. Positions and counts below
  // are in these units, not in bytes.
  const DWORD frameBytes = DWORD(format.nChannels) * format.wBitsPerSample / 8;
  std::ofstream out(request.wav, std::ios::binary);
  // A format without channels or bits has to stop here, since `frameBytes` divides the buffer size
  // below.
  bool ok = bool(out) && frameBytes > 0;
  if (!ok) *error = "cannot write " + request.wav;
  const uint64_t dataBytes = uint64_t(samples) * frameBytes;
  // The product is taken in 64 bits so that it cannot wrap before this test. WAV sizes are 32-bit;
  // holding back 44 bytes leaves room for the header in the RIFF size. For 16-bit stereo at 48 kHz
  // the limit is about 6.2 hours.
  if (ok && dataBytes > 0xffffffffu - kWavHeaderBytes) {
    *error = "too much audio for a WAV file";
    ok = false;
  }
  // The header goes out first, with its sizes worked out from the described sample count; they are
  // not patched afterwards.
  if (ok) {
    const std::vector<uint8_t> header = WavHeader(format, uint32_t(dataBytes));
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  }
  // Whole samples that fit one read: 0x100000 / 4 = 262144 for 16-bit stereo.
  const DWORD chunk = ok ? kReaderPcmBytes / frameBytes : 0;
  for (DWORD first = 0; ok && first < samples; first += chunk) {
    // The last read takes the remainder: 600000 samples of 16-bit stereo are read as 262144,
    // 262144 and 75712.
    const DWORD count = std::min(chunk, samples - first);
    void* pcm = nullptr;
    if (!plugin.readAudio(reader, first, count, &pcm, 0) || !pcm) {
      *error = "audio at sample " + std::to_string(first) + " cannot be read";
      ok = false;
    } else {
      out.write(static_cast<const char*>(pcm), std::streamsize(uint64_t(count) * frameBytes));
      result->samples = uint64_t(first) + count;
    }
  }
  plugin.readAudioEnd(reader);
  return ok && bool(out);
}

}  // namespace

bool CanRead(const std::string& file, std::string* error) {
  // With an error code the folder test does not throw, so a missing file goes on to fopen, whose
  // errno gives the reason. Folders are tested apart because some systems let fopen open one for
  // reading.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    *error = "cannot open " + file + ": it is a folder";
    return false;
  }
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

// Works on any host byte order: 0x1234 in 2 bytes is stored as 34 12. Higher bytes of the value
// are dropped, and `bytes` must not exceed 4, the width of the value.
void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

std::string SummaryLine(const HoxMpegFileInfo& m) {
  const bool video = m.dwFrameRate != 0 && m.dwWidth != 0;
  const bool audio = m.dwSamplingRate != 0 || m.bAc3Audio || m.bLpcmAudio;
  const char* type = m.dwMpegType == HOX_MPEG1 ? "MPEG-1" : m.dwMpegType == HOX_MPEG2 ? "MPEG-2" : "MPEG";
  std::string line;
  // A nonzero mux rate marks a multiplexed stream; without one the file is named after the single
  // kind of stream it holds.
  if (m.dwMuxRate != 0) line = std::string(type) + (m.dwMpegType == HOX_MPEG1 ? " system stream" : " program stream");
  else if (video) line = std::string(type) + " video stream";
  else line = "MPEG audio stream";
  if (video) {
    // Indexed by the MPEG-2 aspect code. MPEG-1 codes mean something else, so the shape is left
    // out for them, as it is for codes from 5 up.
    static const char* const kShapes[5] = {"", " 1:1", " 4:3", " 16:9", " 2.21:1"};
    char rate[32];
    // Rates are in thousandths: 29970 prints as 29.97, while 25000 prints as 25 without decimals.
    std::snprintf(rate, sizeof rate, m.dwFrameRate % 1000 ? "%.2f" : "%.0f", m.dwFrameRate / 1000.0);
    // The recorded frame count wins when it is there and not flagged as absent; otherwise the
    // plain count is used.
    const DWORD frames = m.dwRecordedFrames && !m.bNoRecordedFrames ? m.dwRecordedFrames : m.dwFrameCount;
    line += ", " + std::to_string(m.dwWidth) + "x" + std::to_string(m.dwHeight) +
            (m.dwMpegType == HOX_MPEG2 && m.dwAspectRatio < 5 ? kShapes[m.dwAspectRatio] : "") + " " + rate + "/s, " +
            std::to_string(frames) + " frames";
  }
  // AC-3 and LPCM are tested first, as the layer, mode and bit rate printed in the last branch
  // describe MPEG audio.
  if (m.bAc3Audio) {
    line += ", AC-3 audio";
  } else if (m.bLpcmAudio) {
    line += ", LPCM audio";
  } else if (audio) {
    static const char* const kModes[4] = {"stereo", "joint stereo", "dual channel", "mono"};
    char rate[32];
    std::snprintf(rate, sizeof rate, m.dwSamplingRate % 1000 ? "%.1f" : "%.0f", m.dwSamplingRate / 1000.0);
    line += ", MP" + std::to_string(m.dwAudioLayer) + " " + rate + " kHz " +
            (m.dwAudioMode < 4 ? kModes[m.dwAudioMode] : "") + " " + std::to_string(m.dwAudioBitRate / 1000) +
            " kbit/s";
  }
  return line;
}

bool PrintDescriptions(Plugin& plugin, const std::string& file, FILE* out, std::string* error) {
  if (!CanRead(file, error)) return false;
  HoxMpegFileInfo m = {};
  HoxFileInfo s = {};
  // Both descriptions are fetched before anything is printed, so a refusal leaves `out` untouched.
  if (!plugin.getMpegFileInfoEx(file.c_str(), &m) || !plugin.getFileInfo(file.c_str(), &s)) {
    *error = file + " is not an MPEG file the plug-in can describe";
    return false;
  }
  std::fprintf(out, "%s\n", SummaryLine(m).c_str());
  PrintFields(out, "HOXDRIVER_GetMPEGFileInfoEx",
              {{"dwFrameRate", m.dwFrameRate}, {"dwWidth", m.dwWidth}, {"dwHeight", m.dwHeight},
               {"dwVideoBitRate", m.dwVideoBitRate}, {"dwSamplingRate", m.dwSamplingRate},
               {"dwChannels", m.dwChannels}, {"dwAudioLayer", m.dwAudioLayer}, {"dwAudioMode", m.dwAudioMode},
               {"dwAudioBitRate", m.dwAudioBitRate}, {"dwFrameCount", m.dwFrameCount},
               {"dwSampleCount", m.dwSampleCount}, {"dwFormatCode", m.dwFormatCode}, {"dwMpegType", m.dwMpegType},
               {"dwAspectRatio", m.dwAspectRatio}, {"dwProgressive", m.dwProgressive},
               {"dwPictureStructure", m.dwPictureStructure}, {"dwTopFieldFirst", m.dwTopFieldFirst},
               {"dwRecordedFrames", m.dwRecordedFrames}, {"dwClosedGop", m.dwClosedGop},
               {"dwBrokenLink", m.dwBrokenLink}, {"bNoRecordedFrames", m.bNoRecordedFrames},
               {"dwMuxRate", m.dwMuxRate}, {"dwRecordedBitRate", m.dwRecordedBitRate},
               {"dwTotalBitRate", m.dwTotalBitRate}, {"dwAverageBitRate", m.dwAverageBitRate},
               {"bVariableBitRate", m.bVariableBitRate}, {"bAc3Audio", m.bAc3Audio}, {"bLpcmAudio", m.bLpcmAudio},
               {"bLateFirstHeader", m.bLateFirstHeader}, {"dwSizeLow", m.dwSizeLow}, {"dwSizeHigh", m.dwSizeHigh}});
  PrintFields(out, "HOXDRIVER_GetFileInfo",
              {{"dwFrameRate", s.dwFrameRate}, {"dwWidth", s.dwWidth}, {"dwHeight", s.dwHeight},
               {"dwVideoBitRate", s.dwVideoBitRate}, {"dwSamplingRate", s.dwSamplingRate},
               {"dwChannels", s.dwChannels}, {"dwAudioLayer", s.dwAudioLayer}, {"dwAudioMode", s.dwAudioMode},
               {"dwAudioBitRate", s.dwAudioBitRate}, {"dwFrameCount", s.dwFrameCount},
               {"dwSampleCount", s.dwSampleCount}, {"dwFormatCode", s.dwFormatCode}, {"dwFlags", s.dwFlags}});
  return true;
}

// The basic description decides which streams are read; the extended one explains audio that is
// left out. Pictures come first, and if they fail the audio is not tried.
bool ReadFile(Plugin& plugin, const ReadRequest& request, ReadResult* result, std::string* error) {
  if (!CanRead(request.file, error)) return false;
  *result = {};
  HoxFileInfo info = {};
  if (!plugin.getFileInfo(request.file.c_str(), &info)) {
    *error = request.file + " is not an MPEG file the plug-in can describe";
    return false;
  }
  HoxMpegFileInfo m = {};
  plugin.getMpegFileInfoEx(request.file.c_str(), &m);
  // Audio the readers do not decode is left out, and said so.
  if (!request.wav.empty() && info.dwSamplingRate == 0 && (m.bAc3Audio || m.bLpcmAudio))
    result->leftOut = std::string(m.bAc3Audio ? "AC-3" : "LPCM") + " audio (the readers decode MPEG audio only)";
  // A stream is read when its output path is given and its rate is nonzero. Asking for both from a
  // file without audio therefore still succeeds with the pictures alone.
  const bool video = !request.y4m.empty() && info.dwFrameRate != 0;
  const bool audio = !request.wav.empty() && info.dwSamplingRate != 0;
  if (!video && !audio) {
    *error = request.file + " has nothing to read" + (result->leftOut.empty() ? "" : ": " + result->leftOut);
    return false;
  }
  const DWORD frames = request.frames ? request.frames : info.dwFrameCount;
  if (video && !ReadPictures(plugin, request, info.dwFrameRate, frames, result, error)) return false;
  if (audio && !ReadAudio(plugin, request, info.dwSampleCount, result, error)) return false;
  return true;
}

std::string Y4mRate(DWORD frameRate) {
  // The NTSC family: 24000/1001, 30000/1001, 60000/1001.
  if (frameRate % 1000 != 0) {
    // Rounds to the nearest whole rate, then checks that its 1000/1001 version truncates back to
    // the input: 29970 gives 30, and 30000000 / 1001 is 29970, so the answer is 30000:1001.
    const DWORD whole = (frameRate + 500) / 1000;
    if (whole * 1000 * 1000 / 1001 == frameRate) return std::to_string(whole * 1000) + ":1001";
  }
  // Other rates are reduced as a fraction over 1000: 12500 shares 500 with it and becomes 25:2.
  const DWORD divisor = std::gcd(frameRate, DWORD(1000));
  return std::to_string(frameRate / divisor) + ":" + std::to_string(1000 / divisor);
}

}  // namespace hoxhost
