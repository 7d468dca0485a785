// hoxhost: the video-editing host on the command line. It loads
// hoxwin32.dll from its own folder and drives it through its exports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/hoxhost/files.h"
#include "hosts/hoxhost/host.h"
#include "hosts/hoxhost/keepcut_command.h"

namespace {

constexpr const char* kPluginFile = "hoxwin32.dll";
constexpr DWORD kPatternFrameRate = 29970;
constexpr DWORD kPalFrameRate = 25000;
constexpr DWORD kCodedRates[] = {44100, 48000, 32000};
constexpr DWORD kSvcdVideoKbps = 2500, kDvdVideoKbps = 5994;
// The pattern of the two commands: the options command's small one, and
// 10 s of a DVD-sized picture for encode.
constexpr int kOptionsWidth = 352, kOptionsHeight = 240;
constexpr DWORD kOptionsFrames = 30;
constexpr int kEncodeWidth = 720, kEncodeHeight = 480;
constexpr DWORD kEncodeFrames = 300;

const char kUsage[] =
    "usage: hoxhost <command> [options]\n"
    "commands:\n"
    "  encode [OUT]       encode pictures and audio to an MPEG file through the plug-in\n"
    "                     (default out.m2p: 10 s of the 720x480 29.97/s pattern and the tone)\n"
    "      -i FILE.y4m      pictures from a Y4M file (4:2:0)\n"
    "      -a FILE.wav      audio from a WAV file (8- or 16-bit PCM)\n"
    "      --standard NAME  mpeg1, vcd, mpeg2, svcd or dvd (without: the current options)\n"
    "      --tv ntsc|pal    the television system (default: from the frame rate)\n"
    "      --video-kbps N, --audio-kbps N   the bit rates\n"
    "      --no-video, --no-audio           drop a stream\n"
    "      --quiet          no progress line\n"
    "  options            print the plug-in's current options\n"
    "      --public         print their public form instead\n"
    "      --from FILE      the options derived from an MPEG file\n"
    "      --standard NAME  choose a standard by name (mpeg1, mpeg2, vcd-ntsc, vcd-pal,\n"
    "                       dvd-ntsc, dvd-pal, svcd-ntsc, svcd-pal)\n"
    "  describe FILE      print both descriptions the plug-in gives of an MPEG file\n"
    "  read FILE          read its pictures and audio through the plug-in's readers\n"
    "      --y4m OUT        where the pictures go (default: FILE's name with .y4m, here)\n"
    "      --wav OUT        where the audio goes (default: FILE's name with .wav, here)\n"
    "      --frames N       only the first N frames\n"
    "      --no-video, --no-audio           leave a stream out\n"
    "  play FILE          play it in a window of the host's through the plug-in's player,\n"
    "                     printing each notification\n"
    "      --goto N         the position shown first (default 0)\n"
    "      --length N       positions played from it (default: none)\n"
    "      --size WxH       the window's size (default 352x240)\n"
    "      --wait MS        how long to wait for a play's notification (default 5000)\n"
    "      --picture OUT    the player window's last picture as a BMP file\n"
    "  keepcut TIMELINE OUT   render a timeline of MPEG sources with Keepcut (keepcut --help)\n"
    "  help               this text\n"
    "inputs and settings:\n"
    "  --video FILE.y4m   pictures from a Y4M file (4:2:0)\n"
    "  --pattern WxH      pictures of the moving test pattern (the default: 352x240)\n"
    "  --pattern WxH      (encode: 720x480 by default)\n"
    "  --frames N         frames of the pattern (default 30; encode: 300)\n"
    "  --audio FILE.wav   audio from a WAV file (8- or 16-bit PCM)\n"
    "  --tone             the 1 kHz tone (the default)\n"
    "  --no-audio         no audio\n"
    "  --store FILE       the options block kept between runs (read, then written)\n"
    "  --extra            the second host mode (HOXEXTRA_Init, HOXEXTRA_InitOptions)\n";

struct Arguments {
  std::string command;
  std::string video, audio, store, from, standard, output, tv;
  std::string file, y4m, wav, picture;  // the file commands
  DWORD start = 0, length = 0, waitMs = 5000;
  int windowWidth = 0, windowHeight = 0;
  int width = 0, height = 0;  // 0: the command's default
  DWORD frames = 0;
  DWORD videoKbps = 0, audioKbps = 0;
  bool noAudio = false, noVideo = false, publicForm = false, extra = false, quiet = false;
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
    if (w == "--video" || w == "-i") { if (!value(&a->video)) return false; }
    else if (w == "--audio" || w == "-a") { if (!value(&a->audio)) return false; }
    else if (w == "--tv") {
      if (!value(&a->tv) || (a->tv != "ntsc" && a->tv != "pal")) {
        *error = "--tv takes ntsc or pal";
        return false;
      }
    } else if (w == "--video-kbps" || w == "--audio-kbps") {
      if (!value(&v)) return false;
      (w == "--video-kbps" ? a->videoKbps : a->audioKbps) = DWORD(std::strtoul(v.c_str(), nullptr, 10));
    }
    else if (w == "--store") { if (!value(&a->store)) return false; }
    else if (w == "--y4m") { if (!value(&a->y4m)) return false; }
    else if (w == "--wav") { if (!value(&a->wav)) return false; }
    else if (w == "--picture") { if (!value(&a->picture)) return false; }
    else if (w == "--goto" || w == "--length" || w == "--wait") {
      if (!value(&v)) return false;
      (w == "--goto" ? a->start : w == "--length" ? a->length : a->waitMs) = DWORD(std::strtoul(v.c_str(), nullptr, 10));
    } else if (w == "--size") {
      if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &a->windowWidth, &a->windowHeight) != 2 ||
          a->windowWidth <= 0 || a->windowHeight <= 0) {
        *error = "--size takes WxH";
        return false;
      }
    }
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
    else if (w == "--no-video") a->noVideo = true;
    else if (w == "--quiet") a->quiet = true;
    else if (w == "--public") a->publicForm = true;
    else if (w == "--extra") a->extra = true;
    else if (w == "--help" || w == "-h") a->command = "help";
    else if (a->command.empty() && w[0] != '-') a->command = w;
    else if (a->command == "encode" && a->output.empty() && w[0] != '-') a->output = w;
    else if ((a->command == "describe" || a->command == "read" || a->command == "play") && a->file.empty() &&
             w[0] != '-')
      a->file = w;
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

// The format code of an encode standard's short name, the television
// system chosen by --tv or the frame rate; the options command's long
// names are taken too.
bool EncodeFormatCode(const std::string& name, const std::string& tv, DWORD frameRate, DWORD* code) {
  const bool pal = tv.empty() ? frameRate == kPalFrameRate : tv == "pal";
  if (name == "vcd" || name == "svcd" || name == "dvd")
    return hoxhost::FormatCodeByName(name + (pal ? "-pal" : "-ntsc"), code);
  return hoxhost::FormatCodeByName(name, code);
}

// The text of the message box the plug-in showed last.
std::string g_shownMessage;
int RecordMessage(HWND, LPCSTR text, LPCSTR, UINT) {
  g_shownMessage = text ? text : "";
  return IDOK;
}

uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : uint64_t(size);
}

// The encode command: options for the standard and rates asked for, then
// the plug-in's write job on the host's pictures and audio.
int EncodeCommand(const Arguments& a, hoxhost::Plugin& plugin, hoxhost::Media& media, hoxhost::Host& host) {
  DWORD formatCode = 0;
  if (!a.standard.empty() && !EncodeFormatCode(a.standard, a.tv, media.FrameRate(), &formatCode))
    return Fail("unknown standard " + a.standard);
  HoxOptions* options = nullptr;
  if (!plugin.getOptions(&options, nullptr)) return Fail("no options record");
  // The host's own sampling rate when the encoder takes it as it is.
  const DWORD samplingRate = media.HasAudio() ? media.AudioFormat().wf.nSamplesPerSec : 0;
  const bool codedRate = std::find(std::begin(kCodedRates), std::end(kCodedRates), samplingRate) != std::end(kCodedRates);
  if (!a.standard.empty() || a.videoKbps || a.audioKbps || codedRate) {
    HoxPublicOptions pub = {};
    plugin.getPublicOptions(options, &pub);
    if (codedRate) pub.dwSamplingRate = samplingRate;
    if (!a.standard.empty()) pub.dwFormatCode = formatCode;
    // The disc formats' own video rates (Video CD's is fixed by the plug-in).
    if (!a.videoKbps && a.standard == "svcd") pub.dwVideoBitRate = kSvcdVideoKbps;
    if (!a.videoKbps && a.standard == "dvd") pub.dwVideoBitRate = kDvdVideoKbps;
    if (a.videoKbps) {
      pub.wVideoBitRate = WORD(std::min<DWORD>(a.videoKbps, 0xffff));
      pub.dwVideoBitRate = a.videoKbps;
    }
    if (a.audioKbps) pub.wAudioBitRate = WORD(a.audioKbps);
    plugin.setPublicOptions(options, &pub);
    plugin.setOptions(options);
  }
  std::string output = a.output;
  if (output.empty()) {
    char extension[MAX_PATH] = {};
    DWORD flag = 0;
    plugin.getCreateVideoExtensionName(HOX_EXTENSION_NAME, extension, nullptr, &flag);
    output = std::string("out.") + extension;
  }
  HoxHostInfo info = host.Info(options);
  OrvSetMessageBoxHook(RecordMessage);
  const auto start = std::chrono::steady_clock::now();
  const DWORD written = plugin.write(&host, output.c_str(), &info, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host.EndProgress();
  OrvSetMessageBoxHook(nullptr);
  plugin.freeOptions(options);
  if (!written) {
    if (!g_shownMessage.empty()) return Fail(g_shownMessage);
    return Fail("the job was stopped");
  }
  const uint64_t bytes = FileBytes(output);
  const double duration = media.HasVideo() && media.FrameRate()
                              ? media.FrameCount() * 1000.0 / media.FrameRate()
                              : (media.HasAudio() ? double(media.SampleCount()) / media.AudioFormat().wf.nSamplesPerSec : 0);
  std::printf("%s: %lu frames, %llu bytes, %.0f kbit/s, %.2f s\n", output.c_str(),
              static_cast<unsigned long>(host.FramesSent()), static_cast<unsigned long long>(bytes),
              duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0, seconds);
  return 0;
}

// The commands on an MPEG file: describe, read and play.
int FileCommand(const Arguments& a) {
  if (a.file.empty()) return Fail(a.command + " needs a file\n" + kUsage);
  hoxhost::Plugin plugin;
  std::string error;
  if (!plugin.Load(kPluginFile, &error)) return Fail(error);
  plugin.init();
  int status = 0;
  if (a.command == "describe") {
    if (!hoxhost::PrintDescriptions(plugin, a.file, stdout)) status = Fail("the plug-in cannot describe " + a.file);
  } else if (a.command == "read") {
    hoxhost::ReadRequest r;
    r.file = a.file;
    const std::string stem = std::filesystem::path(a.file).stem().string();
    if (!a.noVideo) r.y4m = a.y4m.empty() ? stem + ".y4m" : a.y4m;
    if (!a.noAudio) r.wav = a.wav.empty() ? stem + ".wav" : a.wav;
    r.frames = a.frames;
    hoxhost::ReadResult result;
    if (!hoxhost::ReadFile(plugin, r, &result, &error)) {
      status = Fail(error);
    } else {
      std::printf("%s: %lu frames, %llu samples\n", a.file.c_str(), static_cast<unsigned long>(result.frames),
                  static_cast<unsigned long long>(result.samples));
    }
  } else {
    hoxhost::PlayRequest r;
    r.file = a.file;
    r.start = a.start;
    r.length = a.length;
    r.width = a.windowWidth;
    r.height = a.windowHeight;
    r.waitMs = a.waitMs;
    r.picture = a.picture;
    if (!hoxhost::PlayFile(plugin, r, stdout, &error)) status = Fail(error);
  }
  plugin.unInit();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "keepcut") == 0) return hoxhost::KeepcutCommand({argv + 2, argv + argc});
  Arguments a;
  std::string error;
  if (!Parse(argc, argv, &a, &error)) return Fail(error + "\n" + kUsage);
  if (a.command.empty() || a.command == "help") {
    std::fputs(kUsage, stdout);
    return a.command.empty() ? 1 : 0;
  }
  if (a.command == "describe" || a.command == "read" || a.command == "play") return FileCommand(a);
  const bool encode = a.command == "encode";
  if (a.command != "options" && !encode) return Fail("unknown command " + a.command + "\n" + kUsage);

  hoxhost::Media media;
  const int width = a.width ? a.width : encode ? kEncodeWidth : kOptionsWidth;
  const int height = a.height ? a.height : encode ? kEncodeHeight : kOptionsHeight;
  const DWORD frames = a.frames ? a.frames : encode ? kEncodeFrames : kOptionsFrames;
  const DWORD patternRate = a.tv == "pal" ? kPalFrameRate : kPatternFrameRate;
  if (!a.video.empty()) {
    if (!media.OpenVideo(a.video, &error)) return Fail(error);
    media.SetYuvMode(hoxhost::PluginYuvMode(a.extra));
  } else if (!a.noVideo) {
    media.UsePattern(width, height, frames, patternRate);
  }
  if (!a.audio.empty()) {
    if (!media.OpenAudio(a.audio, &error)) return Fail(error);
  } else if (!a.noAudio) {
    media.UseTone(media.HasVideo() ? media.FrameCount() : frames, media.HasVideo() ? media.FrameRate() : patternRate);
  }
  if (encode && !media.HasVideo() && !media.HasAudio()) return Fail("nothing to encode");
  hoxhost::Script script;
  script.secondHostMode = a.extra;
  if (encode && !a.quiet) script.progress = stderr;
  hoxhost::Host host(&media, script);

  hoxhost::Plugin plugin;
  if (!plugin.Load(kPluginFile, &error)) return Fail(error);
  if (a.extra) plugin.extraInit();
  else plugin.init();
  const int status = encode ? EncodeCommand(a, plugin, media, host) : OptionsCommand(a, plugin, host);
  if (a.extra) plugin.extraUnInit();
  else plugin.unInit();
  return status;
}
