/*
 * Builds, runs and tears down the filter graph that a decoding command works in. InCommandRegistry
 * sets up the registry and COM around a callback. Inside it MakeGraph comes first, then the sink,
 * the filter and a source from AddSplitter or AddChunkSource are added, ConnectAndControl joins
 * them, and RunToEnd plays the stream. The steps share a Graph, which holds the interface pointers
 * and releases them when destroyed, so a step that fails can simply return.
 */
#include "hosts/graphrun/graph_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/mpeg_system.h"
#include "dshow/formats.h"
#include "hosts/graphrun/commands.h"
#include "outside/splitter/filter/orv_splitter.h"
#include "win32/modules.h"

namespace graphrun {

namespace fs = std::filesystem;

// A registry named by the caller's environment is used as it is: dir_ stays empty, and the
// destructor then removes nothing.
RegistryScope::RegistryScope() {
  const char* given = std::getenv("ORV_REGISTRY");
  if (given && *given) return;
  std::error_code e;
  // mkdtemp replaces the X's in place, hence the mutable string. Testing e first matters because a
  // failed lookup gives an empty path, and the folder would land in the current directory.
  std::string pattern = (fs::temp_directory_path(e) / "graphrun-XXXXXX").string();
  if (e || !mkdtemp(pattern.data())) return;
  dir_ = pattern;
  setenv("ORV_REGISTRY", (dir_ / "registry").c_str(), 1);
}

RegistryScope::~RegistryScope() {
  if (dir_.empty()) return;
  unsetenv("ORV_REGISTRY");
  std::error_code e;
  fs::remove_all(dir_, e);
}

bool RegistryScope::Ready() const {
  const char* r = std::getenv("ORV_REGISTRY");
  return r && *r;
}

// GetModuleFileNameA answers 0 on failure. The folder is then empty and RegisterModule passes on
// the bare file name.
std::string ProgramFolder() {
  char path[4096] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, n)).parent_path().string();
}

// Only the first four bytes count, so a stream with anything ahead of its first pack is treated as
// elementary.
bool IsSystemStream(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == orv::mpeg::kPackStartCode;
}

std::string EventName(long code) {
  switch (code) {
    case EC_COMPLETE: return "EC_COMPLETE";
    case EC_USERABORT: return "EC_USERABORT";
    case EC_ERRORABORT: return "EC_ERRORABORT";
    case EC_STREAM_ERROR_STILLPLAYING: return "EC_STREAM_ERROR_STILLPLAYING";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "event 0x%02lX", code);
      return text;
    }
  }
}

// Streaming is stopped before anything is released. Each pointer may be null, because a command
// can give up at any step.
Graph::~Graph() {
  if (control) {
    control->Stop();
    control->Release();
  }
  if (events) events->Release();
  if (graph) graph->Release();
  if (filter) filter->Release();
  if (splitter) splitter->Release();
  if (source) source->Release();
  if (sink) sink->Release();
}

IPin* FindPin(IBaseFilter* filter, const wchar_t* name) {
  IPin* pin = nullptr;
  filter->FindPin(name, &pin);
  return pin;
}

bool RegisterModule(const char* file, std::string* path) {
  return CallModuleEntry((fs::path(ProgramFolder()) / file).string(), "DllRegisterServer", path) == 0;
}

// Answers the pin with a reference the caller owns, or null after an error line. The file is
// loaded before the pin is looked up, since a missing pin is reported as a missing stream.
IPin* AddSplitter(Graph& g, const std::string& in, const wchar_t* pinName) {
  std::string path;
  if (!RegisterModule(kSplitterFile, &path)) return nullptr;
  HRESULT hr = CoCreateInstance(CLSID_OrvSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&g.splitter));
  if (FAILED(hr)) {
    Fail("cannot make the splitter from " + path + ": " + ResultText(hr));
    return nullptr;
  }
  g.graph->AddFilter(g.splitter, L"Orv Splitter");
  IFileSourceFilter* source = nullptr;
  hr = g.splitter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
  if (SUCCEEDED(hr)) {
    std::error_code e;
    const std::wstring name = fs::absolute(in, e).wstring();
    hr = source->Load(name.c_str(), nullptr);
    source->Release();
  }
  if (FAILED(hr)) {
    Fail("the splitter cannot read " + in + ": " + ResultText(hr));
    return nullptr;
  }
  IPin* pin = FindPin(g.splitter, pinName);
  if (!pin) {
    const std::string kind = std::wstring(pinName) == L"Video" ? "video" : "audio";
    Fail(in + " holds no " + kind + " stream the splitter delivers");
  }
  return pin;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The registry is declared first, so it outlives COM. The callback must release its COM objects
// before it returns, because the libraries are unloaded right after it; a Graph local to the
// callback does this.
int InCommandRegistry(const std::function<int()>& decode) {
  RegistryScope registry;
  if (!registry.Ready()) return Fail("cannot make a temporary registry");
  CoInitialize(nullptr);
  const int status = decode();
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}

bool WriteWhole(const std::string& path, const std::function<void(std::ostream&)>& write, std::string* error) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    write(out);
    // Closing flushes the last buffered bytes, so a full disk shows in the stream's state tested
    // next.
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

int MakeGraph(Graph& g, const char* moduleFile, const CLSID& clsid, const char* name) {
  std::string path;
  // CoCreateInstance finds the filter's class through the registry, so the module has to be
  // registered before.
  if (!RegisterModule(moduleFile, &path)) return 1;
  OrvRegisterMediaClasses();
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&g.graph));
  if (FAILED(hr)) return Fail("cannot make a filter graph: " + ResultText(hr));
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&g.filter));
  if (FAILED(hr)) return Fail(std::string("cannot make ") + name + " from " + path + ": " + ResultText(hr));
  return 0;
}

// The caller must have set g.sink; MakeGraph supplies only the graph and the filter.
void AddSinkAndFilter(Graph& g, const wchar_t* filterName) {
  g.graph->AddFilter(g.sink, L"Sink");
  g.graph->AddFilter(g.filter, filterName);
}

// Cuts the bytes into chunks, the last one shorter: 150000 bytes at 65536 give 65536, 65536 and
// 18928. chunkBytes must not be 0, or the loop would not advance. Empty input sends just the end
// of stream.
IPin* AddChunkSource(Graph& g, const std::vector<uint8_t>& bytes, const CMediaType& type, size_t chunkBytes,
                     long bufferBytes) {
  using orv::dshow::test::Chunk;
  g.source = orv::dshow::test::PushSource::Create({type}, 4, bufferBytes);
  for (size_t at = 0; at < bytes.size(); at += chunkBytes) {
    const size_t end = std::min(bytes.size(), at + chunkBytes);
    Chunk c = Chunk::Data(std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(end)));
    // Only the first chunk carries a time and a sync mark.
    if (at == 0) c.Times(0, 1).Sync();
    g.source->AddChunk(c);
  }
  g.source->AddEndOfStream();
  g.graph->AddFilter(g.source, L"Source");
  IPin* pin = g.source->OutputPin();
  // This reference is the one ConnectAndControl releases, so the pin is owned just as one from
  // AddSplitter is.
  pin->AddRef();
  return pin;
}

// Takes over the caller's reference to upstream and releases it on success and failure alike. A
// pin that is not found counts as E_FAIL, and when both connections fail the input's error is
// reported.
int ConnectAndControl(Graph& g, IPin* upstream, const AM_MEDIA_TYPE* sinkType, const std::string& in,
                      const std::string& outputFailure) {
  IPin* input = FindPin(g.filter, L"Input");
  IPin* output = FindPin(g.filter, L"Output");
  const HRESULT in_hr = input ? g.graph->ConnectDirect(upstream, input, nullptr) : E_FAIL;
  const HRESULT out_hr = output ? g.graph->ConnectDirect(output, g.sink->InputPin(), sinkType) : E_FAIL;
  upstream->Release();
  if (input) input->Release();
  if (output) output->Release();
  if (FAILED(in_hr)) return Fail("the filter does not take the stream of " + in + ": " + ResultText(in_hr));
  if (FAILED(out_hr)) return Fail(outputFailure + ": " + ResultText(out_hr));
  g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control));
  g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.events));
  if (!g.control || !g.events) return Fail("the graph has no control or events");
  return 0;
}

// Answers 0 even when the events stop coming before the end; the caller must look at complete,
// aborted and streamErrors.
int RunToEnd(Graph& g, RunEnd* end) {
  *end = RunEnd{};
  const HRESULT hr = g.control->Run();
  if (FAILED(hr)) return Fail("the graph does not run: " + ResultText(hr));
  while (!end->complete) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The wait applies to each event, not to the whole run.
    if (g.events->GetEvent(&code, &p1, &p2, kEventWaitMs) != S_OK) break;
    g.events->FreeEventParams(code, p1, p2);
    // The second parameter of EC_COMPLETE can be a filter pointer, which would differ between
    // runs, so 0 is printed instead.
    std::printf("event %s (0x%08lX, 0x%lX)\n", EventName(code).c_str(), static_cast<unsigned long>(p1 & 0xFFFFFFFF),
                static_cast<unsigned long>(code == EC_COMPLETE ? 0 : p2));
    if (code == EC_COMPLETE) end->complete = true;
    // The graph plays on after this event, so it is counted and the loop continues.
    if (code == EC_STREAM_ERROR_STILLPLAYING) ++end->streamErrors;
    if (code == EC_ERRORABORT || code == EC_USERABORT) {
      end->aborted = true;
      break;
    }
  }
  g.control->Stop();
  return 0;
}

int CheckDeliveries(Graph& g, const std::string& in) {
  // With the splitter there is no push source, and nothing to check.
  if (g.source)
    for (HRESULT delivered : g.source->DeliveryResults())
      if (FAILED(delivered)) return Fail("the filter refused a chunk of " + in + ": " + ResultText(delivered));
  return 0;
}

}  // namespace graphrun
