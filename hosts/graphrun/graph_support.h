// What graphrun's decoding commands share: a registry of their own, the
// filter modules beside the program, the graph they build and the splitter
// they read system and program streams with.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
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

// Reads the whole file: false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
// Runs a decode in the command's registry (RegistryScope) with COM up,
// letting the unused modules go after it: its status, or 1 after an error
// line when there is no registry.
int InCommandRegistry(const std::function<int()>& decode);
// Writes a file through a temporary name beside it (write puts the
// content), renamed into place once whole: false with *error set when it
// cannot be written (then neither file is left).
bool WriteWhole(const std::string& path, const std::function<void(std::ostream&)>& write, std::string* error);

// Registers the module (of the program's folder) and makes the graph and
// the filter of the class: 0, or 1 after an error line. `name` is the
// filter's name in messages.
int MakeGraph(Graph& g, const char* moduleFile, const CLSID& clsid, const char* name);
// Puts the sink and the filter (as filterName) into the graph.
void AddSinkAndFilter(Graph& g, const wchar_t* filterName);
// A push source of the bytes in chunks of the size (the first one timed
// 0..1 and a sync point, then the end of the stream), in the graph: its
// output pin (with a reference).
IPin* AddChunkSource(Graph& g, const std::vector<uint8_t>& bytes, const CMediaType& type, size_t chunkBytes,
                     long bufferBytes);
// Connects upstream to the filter's "Input" and the filter's "Output" to
// the sink (with sinkType when not null), letting upstream go, and takes
// the graph's control and events: 0, or 1 after an error line (that for
// the output is outputFailure followed by the result).
int ConnectAndControl(Graph& g, IPin* upstream, const AM_MEDIA_TYPE* sinkType, const std::string& in,
                      const std::string& outputFailure);

// How a run ended.
struct RunEnd {
  bool complete = false;  // EC_COMPLETE came
  bool aborted = false;   // EC_ERRORABORT or EC_USERABORT came (and ended the wait)
  int streamErrors = 0;   // EC_STREAM_ERROR_STILLPLAYINGs
};
// Runs the graph until it completes, aborts or stays silent too long,
// printing each event, and stops it: 0 with *end, or 1 after an error
// line when it does not run.
int RunToEnd(Graph& g, RunEnd* end);
// 0 when the push source (if any) delivered every chunk, else 1 after an
// error line.
int CheckDeliveries(Graph& g, const std::string& in);

}  // namespace graphrun
