#include "hosts/graphrun/graph_support.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/mpeg_system.h"
#include "dshow/formats.h"
#include "hosts/graphrun/commands.h"
#include "outside/splitter/filter/orv_splitter.h"
#include "win32/modules.h"

namespace graphrun {

namespace fs = std::filesystem;

RegistryScope::RegistryScope() {
  const char* given = std::getenv("ORV_REGISTRY");
  if (given && *given) return;
  std::error_code e;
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

std::string ProgramFolder() {
  char path[4096] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, n)).parent_path().string();
}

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

}  // namespace graphrun
