// hoxhost keepcut TIMELINE OUT [options]: Keepcut rendering of a timeline.
#pragma once

#include <string>
#include <vector>

namespace hoxhost {

// The command's arguments after its name; the program's exit status.
int KeepcutCommand(const std::vector<std::string>& args);

}  // namespace hoxhost
