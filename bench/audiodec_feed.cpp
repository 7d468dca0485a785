/*
 * Plays an elementary audio stream through the decoder filter in a DirectShow graph and counts
 * what reaches the sink. Decode takes the connection format from the first usable header, builds
 * source, decoder and sink into one Graph, connects them in stream order and waits on graph events
 * until completion. The decoder is created by its class id, so RegisterDecoder has to have
 * succeeded first, in the registry that ORV_REGISTRY names. Failures come back as text, and an
 * empty string means success.
 */
#include "audiodec_feed.h"

#include <cstdlib>
#include <cstring>

#include "common/mpeg_audio_header.h"
#include "dshow/baseclasses.h"
#include "dshow/formats.h"
#include "filters/decoder/decfilters.h"
#include "test_filters.h"
#include "win32/modules.h"

#ifndef EC_STREAM_ERROR_STILLPLAYING
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#endif

namespace audiodecfeed {
namespace {

namespace fs = std::filesystem;
using orv::dshow::test::Chunk;
using orv::dshow::test::NullSink;
using orv::dshow::test::PushSource;

// The push source's chunks and buffers, as a file reader would deliver them.
constexpr size_t kChunkBytes = 65536;
// How long the graph may stay silent before the run is given up.
constexpr long kEventWaitMs = 600000;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
  return text;
}

// The rate and channels of the first Layer I or II header.
bool FirstHeader(const std::vector<uint8_t>& bytes, WAVEFORMATEX* block) {
  // Tries every byte offset, so bytes ahead of the first header are passed over. The bound adds to
  // i instead of subtracting from size(), which would wrap around for a stream shorter than a
  // header.
  for (size_t i = 0; i + orv::kMpegAudioHeaderBytes <= bytes.size(); ++i) {
    orv::MpegAudioHeader h{};
    if (!orv::ParseMpegAudioHeader(&bytes[i], &h) || !orv::IsDecodableMpegAudioHeaderOfEitherId(h)) continue;
    *block = WAVEFORMATEX{};
    block->wFormatTag = WAVE_FORMAT_MPEG;
    block->nChannels = h.mode == orv::kMpegAudioSingleChannel ? 1 : 2;
    block->nSamplesPerSec = orv::MpegAudioHeaderSamplingRate(h);
    // Two bytes per channel is the size of a 16-bit PCM frame, so the byte rate below is that of
    // the decoded sound, not of the compressed stream: 48000 Hz stereo gives 4 and 192000.
    block->nBlockAlign = WORD(block->nChannels * 2);
    block->nAvgBytesPerSec = block->nSamplesPerSec * block->nBlockAlign;
    return true;
  }
  return false;
}

// The graph and its filters, let go in order.
struct Graph {
  // Every early return in Decode relies on this destructor. Members not reached yet are null and
  // skipped, and Stop comes before the releases so that streaming ends while the filters still
  // exist.
  ~Graph() {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (events) events->Release();
    if (graph) graph->Release();
    if (decoder) decoder->Release();
    if (source) source->Release();
    if (sink) sink->Release();
  }
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IBaseFilter* decoder = nullptr;
  PushSource* source = nullptr;
  NullSink* sink = nullptr;
};

// The pin comes back with a reference that the caller has to release, or null if the filter has no
// pin of that name.
IPin* FindPin(IBaseFilter* filter, const wchar_t* name) {
  IPin* pin = nullptr;
  filter->FindPin(name, &pin);
  return pin;
}

}  // namespace

TemporaryRegistry::TemporaryRegistry() {
  const char* given = std::getenv("ORV_REGISTRY");
  // An already named registry is used as it is. dir_ then stays empty, which tells the destructor
  // that there is nothing to undo.
  if (given && *given) return;
  std::error_code e;
  std::string pattern = (fs::temp_directory_path(e) / "audiodecfeed-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the mutable string. On failure the variable
  // stays unset and Ready() answers false.
  if (e || !mkdtemp(pattern.data())) return;
  dir_ = pattern;
  setenv("ORV_REGISTRY", (dir_ / "registry").c_str(), 1);
}

TemporaryRegistry::~TemporaryRegistry() {
  if (dir_.empty()) return;
  unsetenv("ORV_REGISTRY");
  std::error_code e;
  fs::remove_all(dir_, e);
}

bool TemporaryRegistry::Ready() const {
  const char* r = std::getenv("ORV_REGISTRY");
  return r && *r;
}

std::string RegisterDecoder(const fs::path& folder) {
  const std::string module = (folder / "OrvKxAudio.ax").string();
  HMODULE loaded = LoadLibraryA(module.c_str());
  if (!loaded) return "cannot load " + module;
  auto call = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(loaded, "DllRegisterServer")));
  // A module without the export is reported through the same path as a failed registration, as
  // E_NOTIMPL.
  const HRESULT hr = call ? call() : E_NOTIMPL;
  FreeLibrary(loaded);
  return SUCCEEDED(hr) ? std::string() : "DllRegisterServer of " + module + " answered " + Hex(hr);
}

std::string Decode(const std::vector<uint8_t>& stream, Decoded* decoded) {
  *decoded = Decoded{};
  WAVEFORMATEX block{};
  if (!FirstHeader(stream, &block)) return "no Layer I or II frame in the stream";
  OrvRegisterMediaClasses();
  Graph g;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&g.graph));
  if (FAILED(hr)) return "no filter graph: " + Hex(hr);
  hr = CoCreateInstance(CLSID_OrvKxAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&g.decoder));
  if (FAILED(hr)) return "no OrvKxAudio filter (is it registered?): " + Hex(hr);

  CMediaType type = orv::dshow::test::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx,
                                               &block, sizeof block);
  // A fixed sample size of one byte declares a plain byte stream, so chunks may be cut anywhere,
  // even inside an audio frame.
  type.SetSampleSize(1);
  g.source = PushSource::Create({type}, 4, long(kChunkBytes));
  for (size_t at = 0; at < stream.size(); at += kChunkBytes) {
    // The last chunk is the remainder: 150000 bytes become chunks of 65536, 65536 and 18928.
    const size_t end = std::min(stream.size(), at + kChunkBytes);
    Chunk c = Chunk::Data(std::vector<uint8_t>(stream.begin() + long(at), stream.begin() + long(end)));
    // Only the first chunk gets times and a sync mark; those after it simply continue the byte
    // stream.
    if (at == 0) c.Times(0, 1).Sync();
    g.source->AddChunk(c);
  }
  g.source->AddEndOfStream();
  g.sink = NullSink::Create({orv::dshow::test::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
  g.graph->AddFilter(g.source, L"Source");
  g.graph->AddFilter(g.decoder, L"OrvKxAudio");
  g.graph->AddFilter(g.sink, L"Null");

  IPin* input = FindPin(g.decoder, L"Input");
  IPin* output = FindPin(g.decoder, L"Output");
  const HRESULT inHr = input ? g.graph->ConnectDirect(g.source->OutputPin(), input, nullptr) : E_FAIL;
  const HRESULT outHr = output ? g.graph->ConnectDirect(output, g.sink->InputPin(), nullptr) : E_FAIL;
  // Both pin references are dropped before either result is looked at, so the error returns below
  // leak neither.
  if (input) input->Release();
  if (output) output->Release();
  if (FAILED(inHr)) return "the filter does not take the stream: " + Hex(inHr);
  if (FAILED(outHr)) return "the filter's output does not connect: " + Hex(outHr);
  g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control));
  g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.events));
  if (!g.control || !g.events) return "the graph has no control or events";

  hr = g.control->Run();
  if (FAILED(hr)) return "the graph does not run: " + Hex(hr);
  bool complete = false;
  while (!complete) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The wait limit applies to each event, not to the whole run. A timeout leaves complete false
    // and ends in the "did not end" error.
    if (g.events->GetEvent(&code, &p1, &p2, kEventWaitMs) != S_OK) break;
    // Frees whatever the parameters own; after this p1 is read only as a number.
    g.events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) complete = true;
    if (code == EC_STREAM_ERROR_STILLPLAYING) ++decoded->streamErrors;
    if (code == EC_ERRORABORT || code == EC_USERABORT) return "the graph aborted: " + Hex(HRESULT(p1));
  }
  // Stopping first means the sink is no longer being fed when its counts are read.
  g.control->Stop();
  if (!complete) return "the stream did not end";
  decoded->samples = g.sink->SampleCount();
  decoded->bytes = g.sink->ByteCount();
  return std::string();
}

}  // namespace audiodecfeed
