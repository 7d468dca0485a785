// What graphrun's decoding commands share: a registry of their own, the
// filter modules beside the program, the graph they build and the splitter
// they read system and program streams with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "test_filters.h"

// A decoder filter's report of input it had to drop (the code other
// programs know it by).
#ifndef EC_STREAM_ERROR_STILLPLAYING
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#endif

namespace graphrun {

// How long the graph may stay silent before the run is given up.
inline constexpr long kEventWaitMs = 120000;
inline constexpr char kSplitterFile[] = "OrvSplitter.ax";

// The registry the filter is registered in: the user's (ORV_REGISTRY), or a
// temporary one removed at the end.
class RegistryScope {
 public:
  RegistryScope();
  ~RegistryScope();
  bool Ready() const;

 private:
  std::filesystem::path dir_;
};

std::string ProgramFolder();
// An MPEG-1 system or MPEG-2 program stream starts with a pack.
bool IsSystemStream(const std::vector<uint8_t>& bytes);
std::string EventName(long code);

// The graph and what it holds, released in the right order.
struct Graph {
  ~Graph();
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IBaseFilter* filter = nullptr;
  IBaseFilter* splitter = nullptr;
  orv::dshow::test::PushSource* source = nullptr;
  orv::dshow::test::RecordingSink* sink = nullptr;
};

IPin* FindPin(IBaseFilter* filter, const wchar_t* name);
// Registers a filter module of the program's folder.
bool RegisterModule(const char* file, std::string* path);
// The splitter with the file loaded, in the graph: its pin of this name
// ("Video" or "Audio", with a reference), or null after saying why there
// is none.
IPin* AddSplitter(Graph& g, const std::string& in, const wchar_t* pinName);

}  // namespace graphrun
