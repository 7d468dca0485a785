// orv_def_check <library> <file.def>: fails when a name of the .def file's
// EXPORTS is not exported by the library. The library is mapped without
// running its entry routine.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>

#include "win32/win32.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <library> <file.def>\n", argv[0]);
    return 2;
  }
  void* dl = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  struct link_map* map = nullptr;
  if (!dl || dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    fprintf(stderr, "%s: cannot load: %s\n", argv[1], dlerror());
    return 1;
  }
  HMODULE module = OrvModuleFromAddress(map->l_ld);
  std::vector<std::string> missing = OrvMissingDefExports(module, argv[2]);
  for (const std::string& name : missing) fprintf(stderr, "%s: not exported: %s\n", argv[1], name.c_str());
  printf("%s: %s\n", argv[1], missing.empty() ? "every name of the .def file is exported" : "names missing");
  return missing.empty() ? 0 : 1;
}
