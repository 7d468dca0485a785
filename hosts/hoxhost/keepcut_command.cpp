// hoxhost keepcut: the plug-in renders a timeline of MPEG sources, titles
// and silence; afterwards the host tells which scenes were copied and
// which frames it was asked for (those the plug-in re-encoded).
#include "hosts/hoxhost/keepcut_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/hoxhost/timeline.h"

namespace hoxhost {
namespace {

constexpr const char* kPluginFile = "hoxwin32.dll";
// Without a video source: a DVD-sized title at 29.97/s; without an audio
// source: 16-bit stereo at 44.1 kHz.
constexpr int kTitleWidth = 720, kTitleHeight = 480;
// In frames per 1000 seconds, the unit of the record's dwFrameRate.
constexpr DWORD kTitleFrameRate = 29970;
constexpr DWORD kDefaultSamplingRate = 44100;
constexpr WORD kDefaultChannels = 2, kPcmBits = 16;

const char kUsage[] =
    "usage: hoxhost keepcut TIMELINE OUT [options]\n"
    "  TIMELINE: one scene per line, \"video|audio SOURCE|- FIRST END\" (frames or samples\n"
    "            of the source, END exclusive; \"-\" is a title or silence)\n"
    "  --standard NAME   the output's standard by name (mpeg1, mpeg2, vcd-ntsc, vcd-pal,\n"
    "                    dvd-ntsc, dvd-pal, svcd-ntsc, svcd-pal); without: the first source's\n"
    "  --extra           the second host mode\n"
    "  --stop-frame N    answer the picture question for frame N with --stop-answer\n"
    "  --stop-progress N answer the N-th progress report (from 0) with --stop-answer\n"
    "  --stop-answer A   0 stop (default), -1 cancel\n"
    "  --quiet           no progress line\n";

struct KeepcutArguments {
  std::string timeline, output, standard;
  bool extra = false, quiet = false;
  // The value -1 stands for no scripted stop, as in Script, to which these are passed on
  // unchanged.
  long stopFrame = -1, stopProgress = -1;
  int stopAnswer = 0;
};

// Returns the exit status of a failed command, so that callers can report and return in one
// statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "hoxhost: %s\n", message.c_str());
  return 1;
}

bool ParseArguments(const std::vector<std::string>& args, KeepcutArguments* a, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Takes the next argument as the value and moves i past it. This is why "--stop-answer -1"
    // works: the -1 never reaches the tests for options and bare words.
    auto number = [&](long* out) {
      if (i + 1 >= args.size()) {
        *error = w + " needs a value";
        return false;
      }
      *out = std::strtol(args[++i].c_str(), nullptr, 10);
      return true;
    };
    long v = 0;
    if (w == "--standard") {
      if (i + 1 >= args.size()) {
        *error = "--standard needs a value";
        return false;
      }
      a->standard = args[++i];
    } else if (w == "--extra") {
      a->extra = true;
    } else if (w == "--quiet") {
      a->quiet = true;
    } else if (w == "--stop-frame") {
      if (!number(&a->stopFrame)) return false;
    } else if (w == "--stop-progress") {
      if (!number(&a->stopProgress)) return false;
    } else if (w == "--stop-answer") {
      if (!number(&v)) return false;
      a->stopAnswer = int(v);
    } else if (!w.empty() && w[0] != '-' && a->timeline.empty()) {
      // Bare words are taken by position, the first as the timeline and the second as the output;
      // a third finds both filled and ends up as an unknown argument.
      a->timeline = w;
    } else if (!w.empty() && w[0] != '-' && a->output.empty()) {
      a->output = w;
    } else {
      *error = "unknown argument " + w;
      return false;
    }
  }
  if (a->timeline.empty() || a->output.empty()) {
    *error = "a timeline and an output are needed";
    return false;
  }
  return true;
}

// A missing export leaves a null pointer instead of reporting an error, so the caller has to test
// it before the call.
template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The host's picture: that of the first video source, else the title's.
struct HostFormat {
  int width = kTitleWidth, height = kTitleHeight;
  DWORD frameRate = kTitleFrameRate;
  PCMWAVEFORMAT audio = {};
};

// Asks the plug-in about the first video source and the first audio source only; later sources
// with another size or rate do not change the host's format.
bool DescribeSources(HMODULE module, const Timeline& timeline, HostFormat* f, std::string* error) {
  decltype(&HOXDRIVER_GetMPEGFileInfoEx) describe = nullptr;
  Bind(module, "HOXDRIVER_GetMPEGFileInfoEx", &describe);
  DWORD samplingRate = kDefaultSamplingRate;
  WORD channels = kDefaultChannels;
  for (bool video : {true, false}) {
    const TimelineScene* s = timeline.FirstSource(video);
    // A timeline with only titles or only silence has no source of that kind and keeps the
    // defaults.
    if (!s) continue;
    HoxMpegFileInfo info = {};
    if (!describe || !describe(s->source.c_str(), &info)) {
      *error = "cannot describe " + s->source;
      return false;
    }
    // A zero rate means the file has no stream of the wanted kind to go by, so the defaults stay
    // in place for it as well.
    if (video && info.dwFrameRate) {
      f->width = int(info.dwWidth);
      f->height = int(info.dwHeight);
      f->frameRate = info.dwFrameRate;
    } else if (!video && info.dwSamplingRate) {
      samplingRate = info.dwSamplingRate;
      // The host hands over mono or stereo only: one channel stays one, and any other number, such
      // as 6, becomes 2.
      channels = WORD(info.dwChannels == 1 ? 1 : 2);
    }
  }
  f->audio.wf.wFormatTag = WAVE_FORMAT_PCM;
  f->audio.wf.nChannels = channels;
  f->audio.wf.nSamplesPerSec = samplingRate;
  // With the defaults this is 2 * 16 / 8 = 4 bytes per sample frame, and so 44100 * 4 = 176400
  // bytes per second.
  f->audio.wf.nBlockAlign = WORD(channels * kPcmBits / 8);
  f->audio.wf.nAvgBytesPerSec = samplingRate * f->audio.wf.nBlockAlign;
  f->audio.wBitsPerSample = kPcmBits;
  return true;
}

// The output's options: those of the first source, or of a standard.
HoxOptions* OutputOptions(Plugin& plugin, const Timeline& timeline, const std::string& standard, std::string* error) {
  // The name is looked up before the plug-in is asked for a record, so an unknown standard fails
  // with nothing to free.
  DWORD formatCode = 0;
  if (!standard.empty() && !FormatCodeByName(standard, &formatCode)) {
    *error = "unknown standard " + standard;
    return nullptr;
  }
  // A video source is preferred as the model for the output; an audio source serves only when
  // there is no video source at all.
  const TimelineScene* first = timeline.FirstSource(true);
  if (!first) first = timeline.FirstSource(false);
  HoxOptions* options = nullptr;
  // A null path asks for a record not modelled on a file: when a standard is named, or when the
  // timeline has no source.
  const char* from = standard.empty() && first ? first->source.c_str() : nullptr;
  if (!plugin.getOptions(&options, from) || !options) {
    *error = "no options record";
    return nullptr;
  }
  if (!standard.empty()) {
    // The public options are read, changed in one field and written back, so that the other
    // settings in the record survive the change of format.
    HoxPublicOptions pub = {};
    plugin.getPublicOptions(options, &pub);
    pub.dwFormatCode = formatCode;
    plugin.setPublicOptions(options, &pub);
  }
  plugin.setOptions(options);
  // The record now belongs to the caller, which has to give it back through freeOptions.
  return options;
}

std::string g_shownMessage;
int RecordMessage(HWND, LPCSTR text, LPCSTR, UINT) {
  // The text is copied, since the pointer is only known to be good during the call. A later
  // message replaces an earlier one, so the last one shown is reported.
  g_shownMessage = text ? text : "";
  return IDOK;
}

// Which scenes were copied: a video scene none of whose frames the host
// was asked for was copied whole, one with some of them asked for was
// copied from the first frame after them.
void PrintScenes(const Timeline& timeline, const TimelineHost& host) {
  for (const TimelineScene& s : timeline.Scenes()) {
    const char* kind = s.video ? "video" : "audio";
    const char* source = s.source.empty() ? (s.video ? "(title)" : "(silence)") : s.source.c_str();
    const RangeSet& asked = s.video ? host.FramesAsked() : host.SamplesAsked();
    RangeSet inside;
    for (const auto& [first, end] : asked.Ranges()) {
      // Cuts each range asked for down to the scene's place on the timeline. For a scene at 100 of
      // length 50, a request for 90 to 120 becomes 100 to 120, so 20 of 50 are counted and the
      // scene is shown as cut. A range outside the scene gives a start at or past its end, which
      // must add nothing.
      const DWORD from = std::max(first, s.position), to = std::min(end, s.position + s.Length());
      inside.Add(from, to);
    }
    const DWORD reencoded = inside.Count();
    std::printf("%s scene %s %lu-%lu at %lu: %s, %lu of %lu re-encoded\n", kind, source,
                static_cast<unsigned long>(s.first), static_cast<unsigned long>(s.end - 1),
                static_cast<unsigned long>(s.position),
                reencoded == 0 ? "copied" : reencoded < s.Length() ? "cut" : "re-encoded",
                static_cast<unsigned long>(reencoded), static_cast<unsigned long>(s.Length()));
  }
  std::printf("re-encoded frames: %s\n", host.FramesAsked().Text().c_str());
  std::printf("re-encoded samples: %s\n", host.SamplesAsked().Text().c_str());
}

}  // namespace

int KeepcutCommand(const std::vector<std::string>& args) {
  // Looked for before anything is parsed, so help is shown even when the other arguments are wrong
  // or missing.
  for (const std::string& w : args)
    if (w == "--help" || w == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  KeepcutArguments a;
  std::string error;
  if (!ParseArguments(args, &a, &error)) return Fail(error + "\n" + kUsage);
  Timeline timeline;
  if (!timeline.Load(a.timeline, &error)) return Fail(error);

  Plugin plugin;
  if (!plugin.Load(kPluginFile, &error)) return Fail(error);
  // The readers come from the loaded module, so plugin must stay loaded for as long as the host
  // uses them.
  const SourceReaders readers = BindSourceReaders(plugin.module);
  // Tested before the plug-in is initialised, so this return has nothing to undo.
  if (!readers.Complete()) return Fail("neither the plug-in nor its playback module has frame and audio readers");
  if (a.extra) plugin.extraInit();
  else plugin.init();

  // From here on failures set the status instead of returning, because the plug-in has been
  // initialised and must reach the matching call at the end.
  int status = 0;
  HostFormat format;
  HoxOptions* options = nullptr;
  // The order matters: the sources are described first, and when that fails no options record is
  // requested, so this branch has none to free.
  if (!DescribeSources(plugin.module, timeline, &format, &error) ||
      !(options = OutputOptions(plugin, timeline, a.standard, &error))) {
    status = Fail(error);
  } else {
    Script script;
    script.secondHostMode = a.extra;
    script.stopFrame = a.stopFrame;
    script.stopProgress = a.stopProgress;
    script.stopAnswer = a.stopAnswer;
    if (!a.quiet) script.progress = stderr;
    TimelineHost host(&timeline, readers, format.width, format.height, format.frameRate, format.audio, script);
    HoxHostInfo info = host.Info(options);
    // The plug-in's message box reaches the user once, in the host's line.
    OrvSetMessageBoxHook(RecordMessage);
    // Logging is off only while the plug-in writes; both settings are put back right after, before
    // anything else is printed.
    OrvSetMessageBoxLogging(FALSE);
    const auto start = std::chrono::steady_clock::now();
    const DWORD written = plugin.write(&host, a.output.c_str(), &info, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Finishes the progress line first, so that the scene report does not start in the middle of
    // it on a terminal.
    host.Plain().EndProgress();
    OrvSetMessageBoxLogging(TRUE);
    OrvSetMessageBoxHook(nullptr);
    // Printed for a failed or stopped job too, where it shows what had been asked for up to that
    // point.
    PrintScenes(timeline, host);
    if (!written) {
      // The plug-in's own message comes first, then the host's problem; with neither, the job is
      // taken to have been stopped.
      status = Fail(!g_shownMessage.empty() ? g_shownMessage
                    : !host.Problem().empty() ? host.Problem()
                                              : std::string("the job was stopped"));
    } else {
      std::printf("%s: %lu frames, %lu samples, %.2f s\n", a.output.c_str(),
                  static_cast<unsigned long>(timeline.FrameCount()),
                  static_cast<unsigned long>(timeline.SampleCount()), seconds);
    }
    // The record is freed after the write that uses it and before the plug-in is shut down.
    plugin.freeOptions(options);
  }
  // Has to match the start-up call chosen above, as the two host modes have their own pairs.
  if (a.extra) plugin.extraUnInit();
  else plugin.unInit();
  return status;
}

}  // namespace hoxhost
