// hoxhost: the video-editing host on the command line. It loads
// hoxwin32.dll from its own folder and drives it through its exports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/hoxhost/host.h"

namespace {

constexpr const char* kPluginFile = "hoxwin32.dll";
constexpr DWORD kPatternFrameRate = 29970;

const char kUsage[] =
    "usage: hoxhost <command> [options]\n"
    "commands:\n"
    "  options            print the plug-in's current options\n"
    "      --public         print their public form instead\n"
    "      --from FILE      the options derived from an MPEG file\n"
    "      --standard NAME  choose a standard by name (mpeg1, mpeg2, vcd-ntsc, vcd-pal,\n"
    "                       dvd-ntsc, dvd-pal, svcd-ntsc, svcd-pal)\n"
    "  help               this text\n"
    "inputs and settings:\n"
    "  --video FILE.y4m   pictures from a Y4M file (4:2:0)\n"
    "  --pattern WxH      pictures of the moving test pattern (the default: 352x240)\n"
    "  --frames N         frames of the pattern (default 30)\n"
    "  --audio FILE.wav   audio from a WAV file (8- or 16-bit PCM)\n"
    "  --tone             the 1 kHz tone (the default)\n"
    "  --no-audio         no audio\n"
    "  --store FILE       the options block kept between runs (read, then written)\n"
    "  --extra            the second host mode (HOXEXTRA_Init, HOXEXTRA_InitOptions)\n";

struct Arguments {
  std::string command;
  std::string video, audio, store, from, standard;
  int width = 352, height = 240;
  DWORD frames = 30;
  bool noAudio = false, publicForm = false, extra = false;
};

bool Parse(int argc, char** argv, Arguments* a, std::string* error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = w + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (w == "--video") { if (!value(&a->video)) return false; }
    else if (w == "--audio") { if (!value(&a->audio)) return false; }
    else if (w == "--store") { if (!value(&a->store)) return false; }
    else if (w == "--from") { if (!value(&a->from)) return false; }
    else if (w == "--standard") { if (!value(&a->standard)) return false; }
    else if (w == "--pattern") {
      if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &a->width, &a->height) != 2 || a->width <= 0 || a->height <= 0) {
        *error = "--pattern takes WxH";
        return false;
      }
    } else if (w == "--frames") {
      if (!value(&v)) return false;
      a->frames = DWORD(std::strtoul(v.c_str(), nullptr, 10));
    } else if (w == "--tone") { a->audio.clear(); a->noAudio = false; }
    else if (w == "--no-audio") a->noAudio = true;
    else if (w == "--public") a->publicForm = true;
    else if (w == "--extra") a->extra = true;
    else if (w == "--help" || w == "-h") a->command = "help";
    else if (a->command.empty() && w[0] != '-') a->command = w;
    else {
      *error = "unknown argument " + w;
      return false;
    }
  }
  return true;
}

void PrintOptions(const HoxOptions& o) {
  std::printf("dwVideoBitRate %u\ndwSpeed %u\ndwFrameRate %u\nbVariableBitRate %u\ndwSearchRange %u\n"
              "dwFrameSizeCode 0x%x\nbSceneChangeI %u\nbFromFile %u\ndwAudioLayer %u\ndwAudioMode %u\n"
              "dwAudioBitRate %u\ndwSamplingRate %u\ndwMpegType %u\ndwStandard %u\nwTvSystem %u\nwSizeIndex %u\n",
              o.dwVideoBitRate, o.dwSpeed, o.dwFrameRate, o.bVariableBitRate, o.dwSearchRange, o.dwFrameSizeCode,
              o.bSceneChangeI, o.bFromFile, o.dwAudioLayer, o.dwAudioMode, o.dwAudioBitRate, o.dwSamplingRate,
              o.dwMpegType, o.dwStandard, unsigned(o.wTvSystem), unsigned(o.wSizeIndex));
}

void PrintPublicOptions(const HoxPublicOptions& p) {
  std::printf("wVideoBitRate %u\nwAudioLayer %u\nwAudioMode %u\nwAudioBitRate %u\ndwSamplingRate %u\n"
              "dwFormatCode %u\ndwVideoBitRate %u\n",
              unsigned(p.wVideoBitRate), unsigned(p.wAudioLayer), unsigned(p.wAudioMode), unsigned(p.wAudioBitRate),
              p.dwSamplingRate, p.dwFormatCode, p.dwVideoBitRate);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "hoxhost: %s\n", message.c_str());
  return 1;
}

// The options command: the plug-in's current options (or those kept in
// the store, or derived from a file), a standard chosen by name, printed
// whole or in their public form, and kept in the store.
int OptionsCommand(const Arguments& a, hoxhost::Plugin& plugin, hoxhost::Host& host) {
  DWORD formatCode = 0;
  if (!a.standard.empty() && !hoxhost::FormatCodeByName(a.standard, &formatCode))
    return Fail("unknown standard " + a.standard);
  std::vector<BYTE> block;
  HoxOptions* kept = nullptr;
  if (!a.store.empty() && hoxhost::LoadOptionsBlock(a.store, &block) && plugin.unpackOptions(&kept, block.data())) {
    plugin.setOptions(kept);
    plugin.freeOptions(kept);
  } else if (a.extra) {
    HoxHostInfo info = host.Info(nullptr);
    plugin.extraInitOptions(nullptr, &info);
  }
  HoxOptions* options = nullptr;
  if (!plugin.getOptions(&options, a.from.empty() ? nullptr : a.from.c_str())) return Fail("no options record");
  if (!a.standard.empty()) {
    HoxPublicOptions pub = {};
    plugin.getPublicOptions(options, &pub);
    pub.dwFormatCode = formatCode;
    plugin.setPublicOptions(options, &pub);
    plugin.setOptions(options);
  }
  if (a.publicForm) {
    HoxPublicOptions pub = {};
    plugin.getPublicOptions(options, &pub);
    PrintPublicOptions(pub);
  } else {
    PrintOptions(*options);
  }
  if (!a.store.empty()) {
    block.assign(HOX_OPTIONS_BYTES, 0);
    plugin.packOptions(options, block.data(), nullptr);
    if (!hoxhost::SaveOptionsBlock(a.store, block)) return Fail("cannot write " + a.store);
  }
  plugin.freeOptions(options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  std::string error;
  if (!Parse(argc, argv, &a, &error)) return Fail(error + "\n" + kUsage);
  if (a.command.empty() || a.command == "help") {
    std::fputs(kUsage, stdout);
    return a.command.empty() ? 1 : 0;
  }
  if (a.command != "options") return Fail("unknown command " + a.command + "\n" + kUsage);

  hoxhost::Media media;
  if (!a.video.empty()) {
    if (!media.OpenVideo(a.video, &error)) return Fail(error);
  } else {
    media.UsePattern(a.width, a.height, a.frames, kPatternFrameRate);
  }
  if (!a.audio.empty()) {
    if (!media.OpenAudio(a.audio, &error)) return Fail(error);
  } else if (!a.noAudio) {
    media.UseTone(media.FrameCount(), media.FrameRate());
  }
  hoxhost::Script script;
  script.secondHostMode = a.extra;
  hoxhost::Host host(&media, script);

  hoxhost::Plugin plugin;
  if (!plugin.Load(kPluginFile, &error)) return Fail(error);
  if (a.extra) plugin.extraInit();
  else plugin.init();
  const int status = OptionsCommand(a, plugin, host);
  if (a.extra) plugin.extraUnInit();
  else plugin.unInit();
  return status;
}
