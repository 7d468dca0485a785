// graphrun's subcommands. Each one is a function that takes the arguments
// after its name, prints one line of what it did on the standard output
// (its errors, prefixed "graphrun: ", on the standard error) and answers the
// exit status: 0 when it did what was asked, 1 on any failure. A new
// subcommand is a file beside this one and a line in main.cpp's table.
#pragma once

#include <string>
#include <vector>

#include "com/com.h"

namespace graphrun {

using Args = std::vector<std::string>;

// An error line on the standard error; answers 1.
int Fail(const std::string& message);

// "0x80004005: <the text AMGetErrorTextA gives>", or the number alone.
std::string ResultText(HRESULT hr);
// Loads the module as LoadLibraryA finds it, calls one of its entries
// (DllRegisterServer, DllUnregisterServer) and frees it again: 0, with the
// module's full path in *path, or 1 after an error line.
int CallModuleEntry(const std::string& module, const char* entry, std::string* path);

// register MODULE, unregister MODULE: the module's DllRegisterServer or
// DllUnregisterServer.
int RegisterCommand(const Args& args);
int UnregisterCommand(const Args& args);

// audio IN OUT.wav: the MPEG audio of IN (an elementary stream, or the
// audio of a system or program stream split by OrvSplitter.ax) decoded by
// OrvKxAudio.ax (beside the program) in a graph, into a WAV file.
int AudioCommand(const Args& args);

// video IN OUT.raw --format F [--splitter] [--rate R] [--late MS]: the MPEG
// video of IN (an elementary stream, or the video of a system or program
// stream fed as 2048-byte packs or split by OrvSplitter.ax) decoded by
// OrvKxVideo.ax (beside the program) in a graph, into raw pictures of the
// format F.
int VideoCommand(const Args& args);

}  // namespace graphrun
