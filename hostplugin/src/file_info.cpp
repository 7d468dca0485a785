#include "hostplugin/src/file_info.h"

namespace hox {

bool DescribeMpegFile(const char* /*fileName*/, HoxMpegFileInfo* /*info*/) { return false; }

}  // namespace hox
