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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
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

namespace fs = std::filesystem;
using orv::dshow::test::Chunk;
using orv::dshow::test::PushSource;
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
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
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
    for (const Received& r : samples) out.write(reinterpret_cast<const char*>(r.bytes.data()), long(r.bytes.size()));
    out.close();
    if (!out) {
      *error = "cannot write " + part;
      std::error_code e;
      fs::remove(part, e);
      return false;
    }
  }
  std::error_code e;
  fs::rename(part, path, e);
  if (e) {
    *error = "cannot write " + path + ": " + e.message();
    fs::remove(part, e);
    return false;
  }
  return true;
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
  g.source = PushSource::Create({type}, 4, long(kChunkBytes));
  for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const size_t end = std::min(bytes.size(), at + kChunkBytes);
    Chunk c = Chunk::Data(std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(end)));
    if (at == 0) c.Times(0, 1).Sync();
    g.source->AddChunk(c);
  }
  g.source->AddEndOfStream();
  g.graph->AddFilter(g.source, L"Source");
  IPin* pin = g.source->OutputPin();
  pin->AddRef();
  return pin;
}

int Decode(const std::string& in, const std::string& out, const std::vector<uint8_t>& bytes, DWORD rate,
           WORD channels) {
  std::string path;
  if (!RegisterModule(kModuleFile, &path)) return 1;
  OrvRegisterMediaClasses();
  Graph g;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&g.graph));
  if (FAILED(hr)) return Fail("cannot make a filter graph: " + ResultText(hr));
  hr = CoCreateInstance(CLSID_OrvKxAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&g.filter));
  if (FAILED(hr)) return Fail(std::string("cannot make ") + kOrvKxAudioName + " from " + path + ": " + ResultText(hr));

  g.sink = RecordingSink::Create();
  g.graph->AddFilter(g.sink, L"Sink");
  g.graph->AddFilter(g.filter, L"OrvKxAudio");
  IPin* upstream = IsSystemStream(bytes) ? AddSplitter(g, in, L"Audio") : AddPushSource(g, bytes, rate, channels);
  if (!upstream) return 1;
  IPin* input = FindPin(g.filter, L"Input");
  IPin* output = FindPin(g.filter, L"Output");
  HRESULT in_hr = input ? g.graph->ConnectDirect(upstream, input, nullptr) : E_FAIL;
  HRESULT out_hr = output ? g.graph->ConnectDirect(output, g.sink->InputPin(), nullptr) : E_FAIL;
  upstream->Release();
  if (input) input->Release();
  if (output) output->Release();
  if (FAILED(in_hr)) return Fail("the filter does not take the stream of " + in + ": " + ResultText(in_hr));
  if (FAILED(out_hr)) return Fail("the filter's output does not connect: " + ResultText(out_hr));
  g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control));
  g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.events));
  if (!g.control || !g.events) return Fail("the graph has no control or events");

  hr = g.control->Run();
  if (FAILED(hr)) return Fail("the graph does not run: " + ResultText(hr));
  bool complete = false, streamError = false;
  while (!complete) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (g.events->GetEvent(&code, &p1, &p2, kEventWaitMs) != S_OK) break;
    g.events->FreeEventParams(code, p1, p2);
    std::printf("event %s (0x%08lX, 0x%lX)\n", EventName(code).c_str(), static_cast<unsigned long>(p1 & 0xFFFFFFFF),
                static_cast<unsigned long>(code == EC_COMPLETE ? 0 : p2));
    if (code == EC_COMPLETE) complete = true;
    if (code == EC_STREAM_ERROR_STILLPLAYING || code == EC_ERRORABORT || code == EC_USERABORT) streamError = true;
    if (code == EC_ERRORABORT || code == EC_USERABORT) break;
  }
  g.control->Stop();
  if (!complete && !streamError) return Fail("the stream did not end");
  if (g.source)
    for (HRESULT delivered : g.source->DeliveryResults())
      if (FAILED(delivered)) return Fail("the filter refused a chunk of " + in + ": " + ResultText(delivered));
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
  std::ifstream file(in, std::ios::binary);
  if (!file) return Fail("cannot read " + in);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  DWORD rate = 0;
  WORD channels = 0;
  if (!IsSystemStream(bytes) && !FirstHeader(bytes, &rate, &channels))
    return Fail(in + " holds no MPEG audio frame of Layer I or II");

  RegistryScope registry;
  if (!registry.Ready()) return Fail("cannot make a temporary registry");
  CoInitialize(nullptr);
  const int status = Decode(in, out, bytes, rate, channels);
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}

}  // namespace graphrun
