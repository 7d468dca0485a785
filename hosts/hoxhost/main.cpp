// hoxhost: the video-editing host on the command line. It loads
// hoxwin32.dll from its own folder and drives it through its exports.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/mpeg_system.h"
#include "hosts/hoxhost/files.h"
#include "hosts/hoxhost/host.h"
#include "hosts/hoxhost/keepcut_command.h"

namespace {

// Turns a command line into work for the plug-in DLL: encoding pictures and audio to MPEG,
// describing, reading or playing MPEG files, or printing and storing its options. main parses the
// words into an Arguments record, and for encode and options opens a Media source, wraps it in a
// Host, loads the Plugin and runs the command between the matching init and unInit calls. An
// encode is checked before the write job, again at its first callback and once more when it
// returns, with OutputGuard removing what an unfinished job left. The signal handler shares the
// temporary output's name with the encode through a global, and a global string carries the
// plug-in's last message back to it.
constexpr const char* kPluginFile = "hoxwin32.dll";
// Frame rates here count frames per 1000 s, so 29970 is 29.97/s and 25000 is 25/s.
constexpr DWORD kPatternFrameRate = 29970;
constexpr DWORD kPalFrameRate = 25000;
// Sampling rates that an encode leaves alone when the standard sets none; input at another rate is
// converted to 48000.
constexpr DWORD kCodedRates[] = {44100, 48000, 32000};
// The encoder codes the frame rates of picture-rate codes 1 to 5.
constexpr uint32_t kLastEncoderRateCode = 5;
// The first two fill the rate column of kStandards. The Video CD rate is not sent to the plug-in;
// it appears in the summary line of an encode.
constexpr DWORD kSvcdVideoKbps = 2500, kDvdVideoKbps = 5994, kVideoCdKbps = 1120;
// The pattern of the two commands: the options command's small one, and
// 10 s of a DVD-sized picture for encode.
constexpr int kOptionsWidth = 352, kOptionsHeight = 240;
// About one second at 29.97/s.
constexpr DWORD kOptionsFrames = 30;
constexpr int kEncodeWidth = 720, kEncodeHeight = 480;
// 300 frames last 10.01 s at 29.97/s, but 12 s when --tv pal sets the pattern to 25/s.
constexpr DWORD kEncodeFrames = 300;

// The limits and defaults in this text repeat values held elsewhere, such as the dvd rates of
// kStandards and the pattern sizes above, so a change there needs one here as well.
const char kUsage[] =
    "usage: hoxhost <command> [options]\n"
    "\n"
    "Making MPEG files:\n"
    "  encode [OUT]       encode pictures and audio to an MPEG file (default out.m2p)\n"
    "      -i FILE.y4m      pictures from a Y4M file (4:2:0, 8 bits); - reads them from the\n"
    "                       standard input: ffmpeg -i any.mp4 -pix_fmt yuv420p -f yuv4mpegpipe - |\n"
    "                       hoxhost encode -i - (see the README for size and rate)\n"
    "      -a FILE.wav      audio from a WAV file (8- or 16-bit PCM, one or two channels)\n"
    "      --standard NAME  mpeg1 (up to 352x288), mpeg2, vcd, svcd or dvd; the audio is\n"
    "                       converted to the rate the standard carries, and anything else it\n"
    "                       cannot take is refused (without: the plug-in's current options)\n"
    "      --tv ntsc|pal    the television system of vcd, svcd and dvd (default: 25/s is PAL)\n"
    "      --video-kbps N   the video rate (not with vcd or svcd; dvd 4000 to 8000)\n"
    "      --audio-kbps N   the audio rate\n"
    "      --frames N       only the first N frames of the input\n"
    "      --no-video, --no-audio   leave a stream out (the file is then an elementary stream)\n"
    "      --quiet          no progress line\n"
    "      Without -i: 10 s of a 720x480 29.97/s moving pattern; without -a: a 1 kHz tone.\n"
    "  keepcut TIMELINE OUT   render a timeline of MPEG files, copying what need not be coded\n"
    "                     again (hoxhost keepcut --help)\n"
    "\n"
    "Looking at MPEG files:\n"
    "  describe FILE      a summary line, then every field the plug-in gives of the file\n"
    "  read FILE          its pictures to a Y4M file and its audio to a WAV file\n"
    "      --y4m OUT        where the pictures go (default: FILE's name with .y4m, here)\n"
    "      --wav OUT        where the audio goes (default: FILE's name with .wav, here)\n"
    "      --frames N       only the first N frames\n"
    "      --no-video, --no-audio   leave a stream out\n"
    "  play FILE          play it in a window of the host's, printing each notification\n"
    "      --goto N         the position shown first (default 0)\n"
    "      --length N       positions played from it (default: none)\n"
    "      --size WxH       the window's size (default 352x240)\n"
    "      --wait MS        how long to wait for a play's notification (default 5000)\n"
    "      --picture OUT    the player window's last picture as a BMP file\n"
    "  help               this text\n"
    "\n"
    "Driving the plug-in as a test host:\n"
    "  options            print the plug-in's current options\n"
    "      --public         print their public form instead\n"
    "      --from FILE      the options derived from an MPEG file\n"
    "      --standard NAME  mpeg1, mpeg2, vcd-ntsc, vcd-pal, dvd-ntsc, dvd-pal, svcd-ntsc, svcd-pal\n"
    "  --video FILE.y4m   as -i\n"
    "  --audio FILE.wav   as -a\n"
    "  --pattern WxH      pictures of the moving pattern (encode: 720x480; options: 352x240)\n"
    "  --frames N         frames of the pattern (encode: 300; options: 30)\n"
    "  --tone             the 1 kHz tone (the default)\n"
    "  --store FILE       the options block kept between runs (read, then written)\n"
    "  --extra            the second host mode (HOXEXTRA_Init, HOXEXTRA_InitOptions)\n"
    "  keepcut's --stop-frame, --stop-progress and --stop-answer script a stop (hoxhost keepcut --help)\n";

// An empty string or a zero size, frame count or rate means the option was not given; main and the
// commands then choose the default. Parse therefore refuses a zero frame count rather than storing
// it.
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

// A whole decimal number within max, nothing else.
bool ParseNumber(const std::string& text, DWORD max, DWORD* out) {
  // Ten digits are enough for 4294967295 and keep std::stoull within its range, so it cannot
  // throw. The digit test also turns away signs, blanks and hex.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(text);
  // The comparison is made in 64 bits, before narrowing: 4294967296 would become 0 if it were cast
  // first.
  if (v > max) return false;
  *out = DWORD(v);
  return true;
}

// "WxH", both whole numbers from 1 to 65535.
bool ParseSize(const std::string& text, int* width, int* height) {
  // "352x240" splits at the first x into 352 and 240. With "352x" the second part is empty and
  // ParseNumber refuses it, and the outputs are written once both parts have passed.
  const size_t x = text.find('x');
  DWORD w = 0, h = 0;
  if (x == std::string::npos || !ParseNumber(text.substr(0, x), 0xffff, &w) ||
      !ParseNumber(text.substr(x + 1), 0xffff, &h) || w == 0 || h == 0)
    return false;
  *width = int(w);
  *height = int(h);
  return true;
}

// Walks the words once, from left to right. The first bare word becomes the command, and later
// bare words are judged by the command already seen, so encode's OUT has to follow the word
// encode. When an option is repeated the last one counts, and --tone after -a drops the WAV file.
// On false, error holds the text to show.
bool Parse(int argc, char** argv, Arguments* a, std::string* error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Takes the next word whatever it looks like and moves i past it, so the loop does not meet it
    // again. This is how "-i -" gets its lone dash without it being read as an option.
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
      // The ceiling of 0xffff matches the WORD rate fields that EncodeCommand fills by a cast; a
      // larger number would lose its upper bits there.
      if (!ParseNumber(v, 0xffff, w == "--video-kbps" ? &a->videoKbps : &a->audioKbps) || v == "0") {
        *error = w + " takes a whole number of kbit/s, not " + v;
        return false;
      }
    }
    else if (w == "--store") { if (!value(&a->store)) return false; }
    else if (w == "--y4m") { if (!value(&a->y4m)) return false; }
    else if (w == "--wav") { if (!value(&a->wav)) return false; }
    else if (w == "--picture") { if (!value(&a->picture)) return false; }
    else if (w == "--goto" || w == "--length" || w == "--wait") {
      if (!value(&v)) return false;
      // Zero is accepted here, unlike for --frames, because position 0 and length 0 are meaningful
      // requests.
      if (!ParseNumber(v, 0xffffffffu, w == "--goto" ? &a->start : w == "--length" ? &a->length : &a->waitMs)) {
        *error = w + " takes a whole number, not " + v;
        return false;
      }
    } else if (w == "--size") {
      if (!value(&v) || !ParseSize(v, &a->windowWidth, &a->windowHeight)) {
        *error = "--size takes WxH";
        return false;
      }
    }
    else if (w == "--from") { if (!value(&a->from)) return false; }
    else if (w == "--standard") { if (!value(&a->standard)) return false; }
    else if (w == "--pattern") {
      if (!value(&v) || !ParseSize(v, &a->width, &a->height)) {
        *error = "--pattern takes WxH";
        return false;
      }
    } else if (w == "--frames") {
      if (!value(&v)) return false;
      // The parsed value is tested, not the text, so "000" is refused as well; main would take 0
      // as a wish for the default count.
      if (!ParseNumber(v, 0xffffffffu, &a->frames) || a->frames == 0) {
        *error = "--frames takes a whole number above 0, not " + v;
        return false;
      }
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

// Prints the field names as the record spells them, one to a line. The two WORD fields are cast
// because %u expects an unsigned int.
void PrintOptions(const HoxOptions& o) {
  std::printf("dwVideoBitRate %u\ndwSpeed %u\ndwFrameRate %u\nbVariableBitRate %u\ndwSearchRange %u\n"
              "dwFrameSizeCode 0x%x\nbSceneChangeI %u\nbFromFile %u\ndwAudioLayer %u\ndwAudioMode %u\n"
              "dwAudioBitRate %u\ndwSamplingRate %u\ndwMpegType %u\ndwStandard %u\nwTvSystem %u\nwSizeIndex %u\n",
              o.dwVideoBitRate, o.dwSpeed, o.dwFrameRate, o.bVariableBitRate, o.dwSearchRange, o.dwFrameSizeCode,
              o.bSceneChangeI, o.bFromFile, o.dwAudioLayer, o.dwAudioMode, o.dwAudioBitRate, o.dwSamplingRate,
              o.dwMpegType, o.dwStandard, unsigned(o.wTvSystem), unsigned(o.wSizeIndex));
}

// The video rate appears twice, as a WORD and as a DWORD field; EncodeCommand sets both when it
// asks for a rate.
void PrintPublicOptions(const HoxPublicOptions& p) {
  std::printf("wVideoBitRate %u\nwAudioLayer %u\nwAudioMode %u\nwAudioBitRate %u\ndwSamplingRate %u\n"
              "dwFormatCode %u\ndwVideoBitRate %u\n",
              unsigned(p.wVideoBitRate), unsigned(p.wAudioLayer), unsigned(p.wAudioMode), unsigned(p.wAudioBitRate),
              p.dwSamplingRate, p.dwFormatCode, p.dwVideoBitRate);
}

// Returns the exit status 1 so that a caller can report and leave in one statement. Errors go to
// the standard error, which keeps them out of printed options and summaries.
int Fail(const std::string& message) {
  std::fprintf(stderr, "hoxhost: %s\n", message.c_str());
  return 1;
}

// The options command: the plug-in's current options (or those kept in
// the store, or derived from a file), a standard chosen by name, printed
// whole or in their public form, and kept in the store.
int OptionsCommand(const Arguments& a, hoxhost::Plugin& plugin, hoxhost::Host& host) {
  DWORD formatCode = 0;
  // The name is resolved before the first plug-in call, so a misspelt standard leaves the
  // plug-in's options as they were.
  if (!a.standard.empty() && !hoxhost::FormatCodeByName(a.standard, &formatCode))
    return Fail("unknown standard " + a.standard);
  std::vector<BYTE> block;
  HoxOptions* kept = nullptr;
  // All three steps must succeed for the stored options to be used. On a first run there is no
  // block to load, and the command goes on with the plug-in's own options, or with those
  // extraInitOptions sets up under --extra.
  if (!a.store.empty() && hoxhost::LoadOptionsBlock(a.store, &block) && plugin.unpackOptions(&kept, block.data())) {
    plugin.setOptions(kept);
    plugin.freeOptions(kept);
  } else if (a.extra) {
    HoxHostInfo info = host.Info(nullptr);
    plugin.extraInitOptions(nullptr, &info);
  }
  HoxOptions* options = nullptr;
  // A null path asks for the current options, a file name for options derived from that MPEG file.
  if (!plugin.getOptions(&options, a.from.empty() ? nullptr : a.from.c_str())) return Fail("no options record");
  if (!a.standard.empty()) {
    HoxPublicOptions pub = {};
    // The public form is read first and just the format code replaced, so the other public fields
    // go back with the values the plug-in gave.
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
    // The block may still hold what was loaded from the store; it is brought to full size and
    // zeroed so that no old byte remains where packing writes nothing.
    block.assign(HOX_OPTIONS_BYTES, 0);
    // Packing comes after the standard was applied, so the next run with the same --store starts
    // from the options just printed.
    plugin.packOptions(options, block.data(), nullptr);
    if (!hoxhost::SaveOptionsBlock(a.store, block)) return Fail("cannot write " + a.store);
  }
  plugin.freeOptions(options);
  return 0;
}

// What each standard of the encode command takes: pictures at 29.97/s
// (NTSC) or 25/s (PAL) for the discs, the audio the standard carries
// (0: the input's own when the encoder codes it), and the video rates a
// user may ask for (0: the standard's own rate, not to be changed).
struct StandardRule {
  // The name as --standard spells it. For a disc, EncodeCommand adds -ntsc or -pal before looking
  // up the format code: dvd becomes dvd-pal.
  const char* name;
  // A disc needs both pictures and audio, and pictures at exactly the rate of its television
  // system.
  bool disc;
  DWORD samplingRate;
  WORD channels;                // 0: the input's
  DWORD videoKbps;              // the rate set when none is asked (0: the plug-in's)
  // A maxKbps of 0 is what makes EncodeCommand refuse --video-kbps, as for vcd and svcd.
  DWORD minKbps, maxKbps;       // 0, 0: no other rate
};
// The lower dvd limit holds for pictures wider than 352; EncodeCommand drops it to 2000 for
// narrower ones.
constexpr StandardRule kStandards[] = {
    {"mpeg1", false, 0, 0, 0, 1000, 4094},
    {"mpeg2", false, 0, 0, 0, 1000, 10006},
    {"vcd", true, 44100, 2, 0, 0, 0},
    {"svcd", true, 44100, 2, kSvcdVideoKbps, 0, 0},
    {"dvd", true, 48000, 2, kDvdVideoKbps, 4000, 8000},
};

// The result points into the constant table, so nobody frees it. Null means encode has no such
// standard, including names like vcd-pal that the options command accepts.
const StandardRule* FindStandard(const std::string& name) {
  for (const StandardRule& r : kStandards)
    if (name == r.name) return &r;
  return nullptr;
}

// Whether the encoder codes a frame rate (frames per 1000 s).
bool EncoderTakesFrameRate(DWORD frameRate) {
  // The match is exact. Codes 1 to 5 are 23.976, 24, 25, 29.97 and 30 frames/s, so 50 and 60 are
  // turned down although MPEG has codes for them.
  for (uint32_t code = orv::mpeg::kFirstFrameRateCode; code <= kLastEncoderRateCode; ++code)
    if (orv::mpeg::FrameRateOfCode(code).x1000 == frameRate) return true;
  return false;
}

// Whole rates lose their decimals: 25000 gives "25", 29970 gives "29.97" and 23976 is rounded to
// "23.98".
std::string RateText(DWORD frameRate) {
  char text[32];
  std::snprintf(text, sizeof text, frameRate % 1000 ? "%.2f" : "%.0f", frameRate / 1000.0);
  return text;
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// A code outside the list still yields a phrase, so callers can put the result into a message
// without a null check.
const char* FormatName(DWORD code) {
  switch (code) {
    case HOX_FORMAT_MPEG1: return "MPEG-1";
    case HOX_FORMAT_MPEG2: return "MPEG-2";
    case HOX_FORMAT_VIDEO_CD_NTSC: return "Video CD (NTSC)";
    case HOX_FORMAT_VIDEO_CD_PAL: return "Video CD (PAL)";
    case HOX_FORMAT_DVD_NTSC: return "DVD (NTSC)";
    case HOX_FORMAT_DVD_PAL: return "DVD (PAL)";
    case HOX_FORMAT_SVCD_NTSC: return "Super Video CD (NTSC)";
    case HOX_FORMAT_SVCD_PAL: return "Super Video CD (PAL)";
    default: return "an unknown format";
  }
}

// The picture a job of the format writes from the host's.
void CodedSize(DWORD code, int width, int height, int* codedWidth, int* codedHeight) {
  // The discs have fixed picture sizes, while MPEG-1 and MPEG-2 keep the host's.
  const bool pal = code == HOX_FORMAT_VIDEO_CD_PAL || code == HOX_FORMAT_DVD_PAL || code == HOX_FORMAT_SVCD_PAL;
  *codedWidth = width;
  *codedHeight = height;
  if (code == HOX_FORMAT_VIDEO_CD_NTSC || code == HOX_FORMAT_VIDEO_CD_PAL) *codedWidth = 352, *codedHeight = pal ? 288 : 240;
  if (code == HOX_FORMAT_SVCD_NTSC || code == HOX_FORMAT_SVCD_PAL) *codedWidth = 480, *codedHeight = pal ? 576 : 480;
  // The height follows the television system, but the width depends on the input: 640x480 for NTSC
  // DVD is reported as 720x480, and 352x240 as 352x480.
  if (code == HOX_FORMAT_DVD_NTSC || code == HOX_FORMAT_DVD_PAL)
    *codedWidth = width > 352 ? 720 : 352, *codedHeight = pal ? 576 : 480;
}

// The text of the message box the plug-in showed last.
std::string g_shownMessage;
// Stands in for the message box during the write job. Returning IDOK answers the box at once, so
// nobody has to click, and the text waits in g_shownMessage for EncodeCommand. A later message
// replaces an earlier one.
int RecordMessage(HWND, LPCSTR text, LPCSTR, UINT) {
  g_shownMessage = text ? text : "";
  return IDOK;
}

// A missing file and an empty one both count as 0, which EncodeCommand treats alike as nothing
// written.
uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : uint64_t(size);
}

// The job's temporary output once it is known, for a second interrupt.
char g_temporary[4096];

// The first Ctrl-C or SIGTERM asks the job to stop at the plug-in's next
// callback; a second one removes the temporary output and ends the
// program at once.
void OnSignal(int) {
  // The handler may interrupt code at any point, so it keeps to a flag, a plain char array and
  // calls that POSIX permits in a handler: unlink, write and _exit. Anything that allocates or
  // uses stdio could deadlock here.
  if (!hoxhost::Host::StopRequested()) {
    hoxhost::Host::RequestStop();
    return;
  }
  // The name is empty until the job's first callback has found a temporary output.
  if (g_temporary[0]) unlink(g_temporary);
  static const char kLine[] = "hoxhost: stopped at once; nothing written\n";
  // The byte count is of no use here, but write's result has to be taken to avoid a warning. The
  // -1 leaves out the closing NUL.
  [[maybe_unused]] const ssize_t n = write(2, kLine, sizeof kLine - 1);
  // 130 is the shell's usual status for a program ended by Ctrl-C: 128 plus signal number 2. _exit
  // skips destructors and stdio flushing.
  _exit(130);
}

// The output's folder as it was before a job: a job that does not finish
// leaves nothing new there (its temporary output, or a partial file).
class OutputGuard {
 public:
  // Must be built before the write job starts, since whatever is missing from this first listing
  // later counts as made by the job.
  explicit OutputGuard(const std::string& output) : output_(output) {
    folder_ = std::filesystem::path(output).parent_path();
    // A bare name such as out.m2p has no parent path, and its folder is the current one.
    if (folder_.empty()) folder_ = ".";
    existed_ = std::filesystem::exists(output_);
    temporaries_ = Temporaries();
  }
  const std::filesystem::path& Folder() const { return folder_; }
  // The temporary outputs the job made so far.
  std::vector<std::filesystem::path> NewTemporaries() const {
    // The folder is listed afresh on each call, so the result is up to date both at the first
    // callback and after the job.
    std::vector<std::filesystem::path> made;
    for (const auto& t : Temporaries())
      if (std::find(temporaries_.begin(), temporaries_.end(), t) == temporaries_.end()) made.push_back(t);
    return made;
  }
  // Removes what the job left behind.
  void Clean() const {
    // Removal errors are dropped: cleaning runs when the job has already failed, and that failure
    // is what gets reported.
    std::error_code ec;
    for (const auto& t : NewTemporaries()) std::filesystem::remove(t, ec);
    // An output that was there before the job is not deleted, even when the job fails.
    if (!existed_) std::filesystem::remove(output_, ec);
  }

 private:
  // The front end's temporary outputs in the folder ("OUTxxxx.tmp").
  std::vector<std::filesystem::path> Temporaries() const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The error_code forms keep a folder that cannot be read from throwing; the list then ends
    // with what was found so far.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // "OUT" and ".tmp" take seven characters, so more than seven means something stands between
      // them: OUT1A2B.tmp matches, OUT.tmp does not. rfind from position 0 is a test for the
      // prefix.
      if (name.size() > 7 && name.rfind("OUT", 0) == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0)
        found.push_back(it->path());
    }
    return found;
  }
  std::string output_;
  std::filesystem::path folder_;
  bool existed_ = false;
  std::vector<std::filesystem::path> temporaries_;
};

// The plug-in's error code in its message ("...(0x23)"), or 0.
unsigned long MessageCode(const std::string& message) {
  // The last "(0x" is used, in case the text has an earlier one. The +3 steps over it and strtoul
  // stops at the closing bracket, so "(0x23)" gives 35.
  const size_t at = message.rfind("(0x");
  return at == std::string::npos ? 0 : std::strtoul(message.c_str() + at + 3, nullptr, 16);
}

// Why a folder cannot take a file: the system's reason, or empty.
std::string FolderProblem(const std::filesystem::path& folder) {
  // The tests run from missing, to not a folder, to not writable, so the first that fails gives
  // the most exact reason. errno is read straight after access; is_directory leaves none, hence
  // the explicit ENOTDIR.
  const std::string f = folder.string();
  if (access(f.c_str(), F_OK) != 0) return std::strerror(errno);
  if (!std::filesystem::is_directory(folder)) return std::strerror(ENOTDIR);
  if (access(f.c_str(), W_OK) != 0) return std::strerror(errno);
  return "";
}

// The encode command: options for the standard and rates asked for, then
// the plug-in's write job on the host's pictures and audio. Before anything
// is written the job is held to what was asked: the audio is converted to
// what the standard carries, anything else the standard cannot take is
// refused, and at its first callback the plug-in's options for the job
// (after it fitted them to the host's input) are compared with the request.
int EncodeCommand(const Arguments& a, hoxhost::Plugin& plugin, hoxhost::Media& media, hoxhost::Host& host) {
  const StandardRule* rule = nullptr;
  // rule stays null when no standard was named, and each later test of it then leaves the choice
  // to the plug-in's current options.
  if (!a.standard.empty() && !(rule = FindStandard(a.standard))) {
    DWORD code = 0;
    // Tells a name nobody knows from one such as dvd-pal, which has a format code but which encode
    // wants as dvd with --tv pal.
    if (!hoxhost::FormatCodeByName(a.standard, &code))
      return Fail("unknown standard " + a.standard + " (mpeg1, mpeg2, vcd, svcd or dvd)");
    return Fail("encode takes the standards mpeg1, mpeg2, vcd, svcd and dvd, with --tv ntsc or pal; not " +
                a.standard);
  }
  const bool video = media.HasVideo(), audio = media.HasAudio();
  const int width = media.Width(), height = media.Height();
  const DWORD frameRate = media.FrameRate();
  // Without --tv the input decides: exactly 25/s is PAL and any other rate is taken as NTSC.
  const bool pal = a.tv.empty() ? frameRate == kPalFrameRate : a.tv == "pal";
  std::string name = a.standard;
  if (rule && rule->disc) name += pal ? "-pal" : "-ntsc";
  DWORD formatCode = 0;
  if (rule && !hoxhost::FormatCodeByName(name, &formatCode)) return Fail("unknown standard " + name);

  // What the standard takes, checked before the plug-in sees anything.
  if (video && !EncoderTakesFrameRate(frameRate))
    return Fail("the encoder takes 23.976, 24, 25, 29.97 or 30 frames/s; the input is at " + RateText(frameRate) +
                "/s");
  if (video) {
    // The check takes the size by pointer, so it gets copies and width and height keep the input's
    // size for the messages and the report.
    DWORD w = DWORD(width), h = DWORD(height);
    if (!plugin.checkFrameSize(&w, &h, frameRate))
      return Fail("the plug-in takes pictures from 176x144 to 720x480 at more than 25 frames/s, or 720x576 at "
                  "25 or fewer; the input is " + SizeText(width, height) + " at " + RateText(frameRate) + "/s");
  }
  if (rule) {
    if (rule->disc && (!video || !audio)) return Fail(a.standard + " needs both pictures and audio");
    // A rate the encoder can code may still be wrong for a disc: 24/s passes the earlier test and
    // is refused here for dvd.
    if (rule->disc && video && frameRate != (pal ? kPalFrameRate : kPatternFrameRate))
      return Fail(name + " takes pictures at " + (pal ? "25" : "29.97") + "/s; the input is at " +
                  RateText(frameRate) + "/s" + (a.tv.empty() ? "" : " (--tv " + a.tv + ")"));
    if (a.standard == "mpeg1" && video && (width > 352 || height > 288))
      return Fail("mpeg1 takes pictures up to 352x288; the input is " + SizeText(width, height) +
                  " (mpeg2 or dvd take it)");
    if (a.standard == "mpeg2" && video && (width < 320 || height < 240))
      return Fail("mpeg2 takes pictures of at least 320x240; the input is " + SizeText(width, height) +
                  " (mpeg1 takes it)");
    if (a.videoKbps && rule->maxKbps == 0)
      return Fail(a.standard + " has its own video rate; --video-kbps does not go with it");
    if (a.videoKbps && video) {
      // A DVD picture of width 352 or less is coded 352 wide and may have a lower rate: 3000
      // kbit/s is accepted for it but refused for a 720-wide input.
      const DWORD low = a.standard == "dvd" && width <= 352 ? 2000 : rule->minKbps;
      if (a.videoKbps < low || a.videoKbps > rule->maxKbps)
        return Fail(a.standard + " takes " + std::to_string(low) + " to " + std::to_string(rule->maxKbps) +
                    " kbit/s of video; --video-kbps " + std::to_string(a.videoKbps) + " asks for more or less");
    }
  }

  // The audio the job needs: the standard's rate and channels, else the
  // input's rate when the encoder codes it (48 kHz when it does not).
  const DWORD inputRate = audio ? media.AudioFormat().wf.nSamplesPerSec : 0;
  const WORD inputChannels = audio ? media.AudioFormat().wf.nChannels : 0;
  DWORD samplingRate = inputRate;
  WORD channels = inputChannels;
  if (audio) {
    // The standard's rate comes first. A 44100 Hz input becomes 48000 for dvd but stays as it is
    // for mpeg2, where 22050 Hz would be raised to 48000.
    if (rule && rule->samplingRate) samplingRate = rule->samplingRate;
    else if (std::find(std::begin(kCodedRates), std::end(kCodedRates), inputRate) == std::end(kCodedRates))
      samplingRate = 48000;
    if (rule && rule->channels) channels = rule->channels;
  }
  std::string converted;
  // The conversion is done before the options are filled in, and its text is kept for the summary
  // line. It uses the rate and channels saved above, which describe the input as it was.
  if (audio && (samplingRate != inputRate || channels != inputChannels)) {
    std::string error;
    if (!media.ConvertAudio(samplingRate, channels, &error)) return Fail(error);
    converted = "; audio converted from " + std::to_string(inputRate) + " Hz " +
                (inputChannels == 1 ? "mono" : "stereo") + " to " + std::to_string(samplingRate) + " Hz " +
                (channels == 1 ? "mono" : "stereo");
  }

  HoxOptions* options = nullptr;
  if (!plugin.getOptions(&options, nullptr)) return Fail("no options record");
  // The user's rate goes before the standard's own. If both are 0 the rate fields below are left
  // untouched and the plug-in's value stands.
  DWORD videoKbps = a.videoKbps;
  if (rule && !videoKbps) videoKbps = rule->videoKbps;
  {
    HoxPublicOptions pub = {};
    // Reading the public form first keeps the plug-in's values in the fields that were not asked
    // for.
    plugin.getPublicOptions(options, &pub);
    if (audio) pub.dwSamplingRate = samplingRate;
    if (rule) pub.dwFormatCode = formatCode;
    if (videoKbps) {
      // The rate is held in two fields, and both must agree.
      pub.wVideoBitRate = WORD(videoKbps);
      pub.dwVideoBitRate = videoKbps;
    }
    if (a.audioKbps) pub.wAudioBitRate = WORD(a.audioKbps);
    plugin.setPublicOptions(options, &pub);
    plugin.setOptions(options);
  }

  std::string output = a.output;
  // The plug-in supplies the extension, and the file goes to the current folder.
  if (output.empty()) {
    char extension[MAX_PATH] = {};
    DWORD flag = 0;
    plugin.getCreateVideoExtensionName(HOX_EXTENSION_NAME, extension, nullptr, &flag);
    output = std::string("out.") + extension;
  }
  const OutputGuard guard(output);
  // Checked now so that an unusable folder is refused with the system's reason before the job
  // starts.
  if (const std::string problem = FolderProblem(guard.Folder()); !problem.empty())
    return Fail("cannot write in " + guard.Folder().string() + ": " + problem);

  // At the plug-in's first callback its options for the job are in the
  // host's record: they must be the ones asked for.
  HoxPublicOptions written = {};
  std::string mismatch;
  // The lambda holds references to guard, options, written and mismatch, so all of them must live
  // until the write call returns. Just the first difference found is reported, and a value is
  // compared only when it was asked for or set above. The returned bool tells the host whether the
  // job matches the request.
  host.CheckAtFirstCall([&] {
    // The temporary output can be seen in the folder by now; its name is copied into the global so
    // that a second interrupt can remove it.
    if (const auto made = guard.NewTemporaries(); !made.empty())
      std::snprintf(g_temporary, sizeof g_temporary, "%s", made.front().c_str());
    plugin.getPublicOptions(options, &written);
    if (rule && written.dwFormatCode != formatCode)
      mismatch = std::string("the plug-in would write ") + FormatName(written.dwFormatCode) + ", not " +
                 FormatName(formatCode);
    else if (audio && written.dwSamplingRate != samplingRate)
      mismatch = "the plug-in would write audio at " + std::to_string(written.dwSamplingRate) + " Hz, not " +
                 std::to_string(samplingRate) + " Hz";
    else if (video && videoKbps && written.dwVideoBitRate != videoKbps)
      mismatch = (rule ? a.standard + " takes " : std::string("the plug-in would write ")) +
                 std::to_string(written.dwVideoBitRate) + " kbit/s of video for this input, not " +
                 std::to_string(videoKbps) + " kbit/s";
    else if (audio && a.audioKbps && written.wAudioBitRate != a.audioKbps)
      mismatch = "the plug-in would write " + std::to_string(written.wAudioBitRate) + " kbit/s of audio, not " +
                 std::to_string(a.audioKbps) + " kbit/s";
    return mismatch.empty();
  });

  // The record passed here is the one the first callback reads again, so it must not be freed
  // before the job ends.
  HoxHostInfo info = host.Info(options);
  // The hook catches the plug-in's message for the error line below, and message logging is off
  // meanwhile so the text is not shown twice. Both are put back right after the job.
  OrvSetMessageBoxHook(RecordMessage);
  OrvSetMessageBoxLogging(FALSE);
  const auto start = std::chrono::steady_clock::now();
  const DWORD result = plugin.write(&host, output.c_str(), &info, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ends the progress display before any result or error line is printed.
  host.EndProgress();
  OrvSetMessageBoxLogging(TRUE);
  OrvSetMessageBoxHook(nullptr);
  // From here on the report relies on written, the copy of the public options taken at the first
  // callback.
  plugin.freeOptions(options);

  const uint64_t bytes = result ? FileBytes(output) : 0;
  // A successful result is not enough: the host's counters must reach the media's totals. With 299
  // of 300 frames sent the job counts as incomplete and its output is removed.
  const bool complete = (!video || host.FramesSent() >= media.FrameCount()) &&
                        (!audio || host.AudioDelivered() >= media.SampleCount());
  // Cleaning comes before the returns below, so each failure path leaves the folder in the same
  // state.
  if (!result || bytes == 0 || !complete) guard.Clean();
  // A mismatch is reported first, since it explains a failed result better than the general
  // messages further down.
  if (!mismatch.empty()) return Fail(mismatch + "; nothing written");
  if (hoxhost::Host::StopRequested()) {
    std::fprintf(stderr, "hoxhost: stopped at frame %lu of %lu; nothing written\n",
                 static_cast<unsigned long>(host.FramesSent()), static_cast<unsigned long>(media.FrameCount()));
    return 130;
  }
  if (!result) {
    if (g_shownMessage.empty()) return Fail("the job was stopped; nothing written");
    std::string line = g_shownMessage;
    // Makes the message fit on one line that can be continued: "Cannot open (0x23).\n" becomes
    // "Cannot open (0x23)", ready for the text added below.
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
    const unsigned long code = MessageCode(line);
    if (code == 0x04 && video)
      line += ": the plug-in cannot code " + SizeText(width, height) + " pictures at " + RateText(frameRate) +
              "/s with these options (vcd: 352x240 or 352x288; svcd: 480x480 or 480x576; dvd: 720 or 352 "
              "wide, 480 or 576 high)";
    // The folder is examined again because its state may have changed since the check before the
    // job; a reason is added when one is found.
    if (code == 0x23) {
      const std::string problem = FolderProblem(guard.Folder());
      line += ": cannot write in " + guard.Folder().string() + (problem.empty() ? "" : ": " + problem);
    }
    return Fail(line + "; nothing written");
  }
  // Reached when the plug-in reports success but the output is missing or empty.
  if (bytes == 0) return Fail("the plug-in wrote nothing to " + output);
  if (!complete)
    return Fail("the plug-in took " + std::to_string(host.FramesSent()) + " of " +
                std::to_string(media.FrameCount()) + " frames and " + std::to_string(host.AudioDelivered()) +
                " of " + std::to_string(media.SampleCount()) + " samples; nothing written");

  // What was written, as the plug-in's options for the job say.
  int codedWidth = 0, codedHeight = 0;
  // The size is worked out from the format the plug-in settled on, which without --standard is its
  // own choice.
  CodedSize(written.dwFormatCode, width, height, &codedWidth, &codedHeight);
  // Audio alone is an elementary stream, of no format but its own.
  std::string what = video ? FormatName(written.dwFormatCode) : "";
  // A Video CD's pictures are coded at the disc's own rate, whatever the
  // options' rate word holds.
  const bool videoCd = written.dwFormatCode == HOX_FORMAT_VIDEO_CD_NTSC || written.dwFormatCode == HOX_FORMAT_VIDEO_CD_PAL;
  if (video)
    what += " " + SizeText(codedWidth, codedHeight) + " " + RateText(frameRate) + "/s " +
            std::to_string(videoCd ? kVideoCdKbps : written.dwVideoBitRate) + " kbit/s";
  if (audio)
    what += std::string(video ? ", " : "") + "MP2 " + std::to_string(written.dwSamplingRate) + " Hz " +
            (written.wAudioMode == 3 ? "mono" : "stereo") + " " + std::to_string(written.wAudioBitRate) + " kbit/s";
  // Playing time, taken from the pictures when there are any: 300 frames at 29970 make 300 * 1000
  // / 29970 = 10.01 s. Audio alone is its samples divided by the rate after conversion.
  const double duration = video && frameRate ? media.FrameCount() * 1000.0 / frameRate
                                             : (audio ? double(media.SampleCount()) / samplingRate : 0);
  // The first rate is the average of the whole file: 7500000 bytes over 10.01 s are 5994 kbit/s.
  // The seconds printed are the time the job took, not the playing time.
  std::printf("%s: %lu %s, %llu bytes, %.0f kbit/s, %.2f s (%s%s)\n", output.c_str(),
              static_cast<unsigned long>(video ? host.FramesSent() : media.SampleCount()),
              video ? "frames" : "samples", static_cast<unsigned long long>(bytes),
              duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0, seconds, what.c_str(), converted.c_str());
  return 0;
}

// The commands on an MPEG file: describe, read and play.
int FileCommand(const Arguments& a) {
  if (a.file.empty()) return Fail(a.command + " needs a file (hoxhost --help lists the commands)");
  hoxhost::Plugin plugin;
  std::string error;
  if (!plugin.Load(kPluginFile, &error)) return Fail(error);
  plugin.init();
  int status = 0;
  if (a.command == "describe") {
    if (!hoxhost::PrintDescriptions(plugin, a.file, stdout, &error)) status = Fail(error);
  } else if (a.command == "read") {
    hoxhost::ReadRequest r;
    r.file = a.file;
    // Drops the folder and the last extension: clips/a.mpg gives a.y4m and a.wav in the current
    // folder, not beside the input.
    const std::string stem = std::filesystem::path(a.file).stem().string();
    // A path left empty is how the request says that the stream is not wanted.
    if (!a.noVideo) r.y4m = a.y4m.empty() ? stem + ".y4m" : a.y4m;
    if (!a.noAudio) r.wav = a.wav.empty() ? stem + ".wav" : a.wav;
    r.frames = a.frames;
    hoxhost::ReadResult result;
    if (!hoxhost::ReadFile(plugin, r, &result, &error)) {
      status = Fail(error);
    } else {
      std::printf("%s: %lu frames, %llu samples%s\n", a.file.c_str(), static_cast<unsigned long>(result.frames),
                  static_cast<unsigned long long>(result.samples),
                  result.leftOut.empty() ? "" : ("; left out: " + result.leftOut).c_str());
    }
  } else {
    // Values not given on the command line go through as 0 or empty, apart from the wait, which
    // Arguments starts at 5000 ms.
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
  // keepcut has options of its own that Parse would refuse, so it is sent off first with the words
  // after its name.
  if (argc > 1 && std::strcmp(argv[1], "keepcut") == 0) return hoxhost::KeepcutCommand({argv + 2, argv + argc});
  Arguments a;
  std::string error;
  if (!Parse(argc, argv, &a, &error)) return Fail(error + " (hoxhost --help lists the options)");
  // The same text serves both cases, but asking for help succeeds, while giving no command ends
  // with status 1.
  if (a.command.empty() || a.command == "help") {
    std::fputs(kUsage, stdout);
    return a.command.empty() ? 1 : 0;
  }
  // These commands leave here, before any input is opened or a pattern is set up.
  if (a.command == "describe" || a.command == "read" || a.command == "play") return FileCommand(a);
  const bool encode = a.command == "encode";
  if (a.command != "options" && !encode) return Fail("unknown command " + a.command + " (hoxhost --help lists the commands)");

  // Refused because -i fills the video even when --no-video is set: the code below looks at the
  // file name first.
  if (encode && !a.video.empty() && a.noVideo) return Fail("--no-video and -i contradict each other");
  if (encode && !a.audio.empty() && a.noAudio) return Fail("--no-audio and -a contradict each other");
  // The host is given a pointer to this object, so it is declared first and outlives the host.
  hoxhost::Media media;
  const int width = a.width ? a.width : encode ? kEncodeWidth : kOptionsWidth;
  const int height = a.height ? a.height : encode ? kEncodeHeight : kOptionsHeight;
  const DWORD frames = a.frames ? a.frames : encode ? kEncodeFrames : kOptionsFrames;
  // Also the rate that sets the tone's length when there are no pictures.
  const DWORD patternRate = a.tv == "pal" ? kPalFrameRate : kPatternFrameRate;
  // An encode stops at Ctrl-C from here on, also while it reads its input.
  if (encode) {
    // Installed before the input is opened, because reading pictures from a pipe can take long.
    // The options command keeps the system's default handling.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
  }
  if (!a.video.empty()) {
    const std::string folder = std::filesystem::path(a.output).parent_path().string();
    if (!media.OpenVideo(a.video, &error, a.frames, folder.empty() ? "." : folder)) {
      // A read cut short by Ctrl-C also comes back as a failure; the flag tells it from a real
      // error and gives status 130.
      if (!hoxhost::Host::StopRequested()) return Fail(error);
      std::fprintf(stderr, "hoxhost: stopped while reading the pictures; nothing written\n");
      return 130;
    }
    media.SetYuvMode(hoxhost::PluginYuvMode(a.extra));
  } else if (!a.noVideo) {
    media.UsePattern(width, height, frames, patternRate);
  }
  if (!a.audio.empty()) {
    if (!media.OpenAudio(a.audio, &error)) return Fail(error);
  } else if (!a.noAudio) {
    // The tone is given the pictures' frame count and rate so that both streams last equally long.
    // Without pictures the default 300 frames at 29.97/s make about 10 s.
    media.UseTone(media.HasVideo() ? media.FrameCount() : frames, media.HasVideo() ? media.FrameRate() : patternRate);
  }
  if (encode && !media.HasVideo() && !media.HasAudio()) return Fail("nothing to encode");
  hoxhost::Script script;
  script.secondHostMode = a.extra;
  // Progress goes to the standard error, apart from the summary line on the standard output.
  if (encode && !a.quiet) script.progress = stderr;
  hoxhost::Host host(&media, script);

  hoxhost::Plugin plugin;
  if (!plugin.Load(kPluginFile, &error)) return Fail(error);
  // The host mode chosen here must match the unInit call at the end and the secondHostMode flag
  // given to the host.
  if (a.extra) plugin.extraInit();
  else plugin.init();
  // Both commands return their status instead of exiting, so the plug-in is shut down whether they
  // succeed or fail.
  const int status = encode ? EncodeCommand(a, plugin, media, host) : OptionsCommand(a, plugin, host);
  if (a.extra) plugin.extraUnInit();
  else plugin.unInit();
  return status;
}
