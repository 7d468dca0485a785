// audio IN OUT.wav: decodes MPEG audio (Layer I or II) with the audio
// decoder filter OrvKxAudio.ax, in a graph of a source, the filter (made
// through CoCreateInstance of its class, registered first) and a recording
// sink, run to the end of the stream. The source of an elementary stream is
// a push source reading IN in chunks; that of an MPEG-1 system or MPEG-2
// program stream is "Orv Splitter" (OrvSplitter.ax, registered too) with
// IN loaded, whose "Audio" pin feeds the filter. The events the graph saw are printed, then one line of summary;
// the WAV file is written only when everything went right.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mpeg_audio_header.h"
#include "common/mpeg_system.h"
#include "dshow/baseclasses.h"
#include "dshow/formats.h"
#include "filters/decoder/decfilters.h"
#include "hosts/graphrun/commands.h"
#include "hosts/graphrun/graph_support.h"
#include "outside/splitter/filter/orv_splitter.h"
#include "test_filters.h"
#include "win32/modules.h"

namespace graphrun {
namespace {

using orv::dshow::test::Received;
using orv::dshow::test::RecordingSink;

constexpr char kModuleFile[] = "OrvKxAudio.ax";
// The push source's chunks (and its buffers).
constexpr size_t kChunkBytes = 65536;

// The first Layer I or II header of the stream: its rate and channels.
bool FirstHeader(const std::vector<uint8_t>& bytes, DWORD* rate, WORD* channels) {
  for (size_t i = 0; i + orv::kMpegAudioHeaderBytes <= bytes.size(); ++i) {
    orv::MpegAudioHeader h{};
    if (!orv::ParseMpegAudioHeader(&bytes[i], &h) || !orv::IsDecodableMpegAudioHeaderOfEitherId(h)) continue;
    *rate = orv::MpegAudioHeaderSamplingRate(h);
    *channels = h.mode == orv::kMpegAudioSingleChannel ? 1 : 2;
    return true;
  }
  return false;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool FormatOf(const AM_MEDIA_TYPE& type, WAVEFORMATEX* format) {
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || !type.pbFormat || type.cbFormat < sizeof *format)
    return false;
  std::memcpy(format, type.pbFormat, sizeof *format);
  return true;
}

// Writes the PCM as a RIFF WAVE file through a temporary name beside it,
// renamed into place once whole.
bool WriteWav(const std::string& path, const WAVEFORMATEX& f, const std::vector<Received>& samples,
              std::string* error) {
  uint32_t dataBytes = 0;
  for (const Received& r : samples) dataBytes += uint32_t(r.bytes.size());
  return WriteWhole(
      path,
      [&](std::ostream& out) {
        auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(4 + 8 + 16 + 8 + dataBytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(f.wFormatTag);
        u16(f.nChannels);
        u32(f.nSamplesPerSec);
        u32(f.nAvgBytesPerSec);
        u16(f.nBlockAlign);
        u16(f.wBitsPerSample);
        out.write("data", 4);
        u32(dataBytes);
        for (const Received& r : samples)
          out.write(reinterpret_cast<const char*>(r.bytes.data()), long(r.bytes.size()));
      },
      error);
}

// The push source of an elementary stream's chunks, in the graph: its
// output pin (with a reference).
IPin* AddPushSource(Graph& g, const std::vector<uint8_t>& bytes, DWORD rate, WORD channels) {
  WAVEFORMATEX block{};
  block.wFormatTag = WAVE_FORMAT_MPEG;
  block.nChannels = channels;
  block.nSamplesPerSec = rate;
  block.nBlockAlign = WORD(channels * 2);
  block.nAvgBytesPerSec = rate * block.nBlockAlign;
  CMediaType type = orv::dshow::test::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx,
                                               &block, sizeof block);
  type.SetSampleSize(1);
  return AddChunkSource(g, bytes, type, kChunkBytes, long(kChunkBytes));
}

int Decode(const std::string& in, const std::string& out, const std::vector<uint8_t>& bytes, DWORD rate,
           WORD channels) {
  Graph g;
  if (MakeGraph(g, kModuleFile, CLSID_OrvKxAudio, kOrvKxAudioName) != 0) return 1;
  g.sink = RecordingSink::Create();
  AddSinkAndFilter(g, L"OrvKxAudio");
  IPin* upstream = IsSystemStream(bytes) ? AddSplitter(g, in, L"Audio") : AddPushSource(g, bytes, rate, channels);
  if (!upstream) return 1;
  if (ConnectAndControl(g, upstream, nullptr, in, "the filter's output does not connect") != 0) return 1;

  RunEnd end;
  if (RunToEnd(g, &end) != 0) return 1;
  const bool streamError = end.aborted || end.streamErrors > 0;
  if (!end.complete && !streamError) return Fail("the stream did not end");
  if (CheckDeliveries(g, in) != 0) return 1;
  if (streamError) return Fail("the filter could not decode all of " + in + "; no WAV written");

  // One PCM form from the first sample to the last.
  AM_MEDIA_TYPE connection{};
  WAVEFORMATEX format{};
  IPin* sinkInput = g.sink->InputPin();
  const bool known = SUCCEEDED(sinkInput->ConnectionMediaType(&connection)) && FormatOf(connection, &format);
  FreeMediaType(connection);
  if (!known) return Fail("the filter's output has no PCM format");
  const std::vector<Received> samples = g.sink->Samples();
  size_t pcmBytes = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    WAVEFORMATEX changed{};
    if (samples[i].type && FormatOf(*samples[i].type, &changed) && !SameFormat(changed, format)) {
      if (pcmBytes > 0) return Fail("the PCM format changes within " + in + "; no WAV written");
      format = changed;
    }
    pcmBytes += samples[i].bytes.size();
  }
  if (pcmBytes == 0) return Fail("nothing of " + in + " was decoded");
  std::string error;
  if (!WriteWav(out, format, samples, &error)) return Fail(error);
  const double seconds = double(pcmBytes) / double(format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 1);
  std::printf("decoded %s: %zu bytes of PCM in %zu samples, %u Hz, %u channel%s, %.3f s -> %s\n", in.c_str(),
              pcmBytes, samples.size(), unsigned(format.nSamplesPerSec), unsigned(format.nChannels),
              format.nChannels == 1 ? "" : "s", seconds, out.c_str());
  return 0;
}

}  // namespace

int AudioCommand(const Args& args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-')
    return Fail("usage: graphrun audio IN OUT.wav");
  const std::string& in = args[0];
  const std::string& out = args[1];
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(in, &bytes)) return Fail("cannot read " + in);
  DWORD rate = 0;
  WORD channels = 0;
  if (!IsSystemStream(bytes) && !FirstHeader(bytes, &rate, &channels))
    return Fail(in + " holds no MPEG audio frame of Layer I or II");

  return InCommandRegistry([&] { return Decode(in, out, bytes, rate, channels); });
}

}  // namespace graphrun
