// graphrun: media graphs on the command line. Registers filter modules in
// the registry (ORV_REGISTRY) and unregisters them; each subcommand is a
// line of the table below.
#include <cstdio>
#include <cstring>
#include <string>

#include "hosts/graphrun/commands.h"

namespace graphrun {

// Prints one line to standard error and hands back 1, so a command can end with "return Fail(...)"
// and have that value become the program's exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "graphrun: %s\n", message.c_str());
  return 1;
}

namespace {

// One row of the command table. The arguments and what texts serve only the help output; run does
// its own checking of the arguments and returns the exit status.
struct Command {
  const char* name;
  const char* arguments;
  const char* what;
  int (*run)(const Args& args);
};

// Rows are listed in the help in this order and matched by exact name, so a new subcommand needs a
// row here and no change to main.
const Command kCommands[] = {
    {"register", "MODULE", "load the filter module and call its DllRegisterServer", RegisterCommand},
    {"unregister", "MODULE", "load the filter module and call its DllUnregisterServer", UnregisterCommand},
    {"audio", "IN OUT.wav", "decode an MPEG audio stream with OrvKxAudio.ax into a WAV file", AudioCommand},
    {"video", "IN OUT.raw --format F", "decode an MPEG video stream with OrvKxVideo.ax into raw pictures",
     VideoCommand},
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing.
void Usage(FILE* out) {
  std::fputs("usage: graphrun <command> [arguments]\n\n", out);
  for (const Command& c : kCommands) {
    // Heads shorter than 22 characters are padded so the descriptions line up: "register MODULE"
    // has 15 and gets 7 spaces. "video IN OUT.raw --format F" has 27, so its description simply
    // starts further right.
    const std::string head = std::string(c.name) + " " + c.arguments;
    std::fprintf(out, "  %-22s %s\n", head.c_str(), c.what);
  }
  // The help line is written by hand because main handles that word before it looks at the table.
  std::fputs(
      "  help                   this text\n"
      "\n"
      "A MODULE that is no file here is looked for beside graphrun. Registration goes\n"
      "into the registry file that ORV_REGISTRY names (by default\n"
      "$XDG_CONFIG_HOME/orv/registry or ~/.config/orv/registry), where every program's\n"
      "filter mapper finds it.\n"
      "\n"
      "audio reads IN, an MPEG-1 or MPEG-2 audio elementary stream of Layer I or II,\n"
      "or an MPEG-1 system or MPEG-2 program stream holding one, registers the\n"
      "OrvKxAudio.ax (and for a system or program stream the OrvSplitter.ax) beside\n"
      "graphrun (into a temporary registry unless ORV_REGISTRY names one), decodes\n"
      "IN through it in a graph (the splitter's \"Audio\" pin feeding the decoder),\n"
      "prints the graph's events and a summary, and writes OUT.wav.\n"
      "Any failure, a stream error the filter reports included, exits with 1 and\n"
      "writes no WAV.\n"
      "\n"
      "video reads IN, an MPEG-1 or MPEG-2 video elementary stream, or an MPEG-1\n"
      "system or MPEG-2 program stream holding one, registers OrvKxVideo.ax (and the\n"
      "splitter) beside graphrun, decodes IN through it into pictures of the format\n"
      "F (yuy2, uyvy, rgb32, rgb24, rgb565, rgb555 or rgb8; RGB bottom-up), prints\n"
      "each picture's times and flags and a summary, and writes OUT.raw. A system\n"
      "or program stream goes to the filter in 2048-byte pack samples, or with\n"
      "--splitter through the splitter's \"Video\" pin; --rate R sets the filter's\n"
      "rate (10000: normal speed);\n"
      "--late MS has the sink report each picture MS milliseconds late.\n",
      out);
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h" || word == "help"; }

}  // namespace
}  // namespace graphrun

int main(int argc, char** argv) {
  using namespace graphrun;
  // This check must come before argv[1] is read and argv + 2 is formed below.
  if (argc < 2) {
    Usage(stderr);
    return 1;
  }
  const std::string name = argv[1];
  if (IsHelp(name)) {
    Usage(stdout);
    return 0;
  }
  // With only a command name given, argc is 2 and the range is empty, so the command sees no
  // arguments.
  const Args args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    // Only a lone help word is caught here. With more arguments, as in "audio x --help", the
    // command gets them all.
    if (args.size() == 1 && IsHelp(args[0])) {
      std::printf("usage: graphrun %s %s\n  %s\n", c.name, c.arguments, c.what);
      return 0;
    }
    return c.run(args);
  }
  return Fail("unknown command " + name + " (graphrun --help lists them)");
}
