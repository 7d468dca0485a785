// graphrun's subcommands. Each one is a function that takes the arguments
// after its name, prints one line of what it did on the standard output
// (its errors, prefixed "graphrun: ", on the standard error) and answers the
// exit status: 0 when it did what was asked, 1 on any failure. A new
// subcommand is a file beside this one and a line in main.cpp's table.
#pragma once

#include <string>
#include <vector>

namespace graphrun {

using Args = std::vector<std::string>;

// An error line on the standard error; answers 1.
int Fail(const std::string& message);

// register MODULE, unregister MODULE: the module's DllRegisterServer or
// DllUnregisterServer.
int RegisterCommand(const Args& args);
int UnregisterCommand(const Args& args);

}  // namespace graphrun
