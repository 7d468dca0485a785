// The names the plug-in imports from the front end: each one has its
// ordinal in the front end's table, and the scriptable front end of the
// tests exports it too.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "hostplugin/tests/plugin_folder.h"
#include "peers.h"

namespace {

// The dynamic symbols of a library, undefined or defined ones.
std::set<std::string> Symbols(const std::string& library, bool undefined) {
  const orv::test::RunResult r = orv::test::RunCommandOk(
      {"nm", "-D", undefined ? "--undefined-only" : "--defined-only", "--format=posix", library});
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find(' ')));
  return names;
}

TEST(PluginImports, EveryFrontEndNameHasItsOrdinalAndTheFakeExportsIt) {
  const auto bin = hox_test::BuildFolder();
  const std::set<std::string> front = Symbols((bin / "EncFront.dll").string(), false);
  const std::set<std::string> fake = Symbols((bin / "HoxTestEncFront.dll").string(), false);
  std::set<std::string> table;
  std::ifstream def(ENCFRONT_DEF_FILE);
  const std::regex entry(R"(^\s+(\w+)\s+@\d+)");
  for (std::string line; std::getline(def, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) table.insert(m[1]);
  }
  int imported = 0;
  for (const std::string& name : Symbols((bin / "hoxwin32.dll").string(), true)) {
    if (!front.count(name)) continue;
    ++imported;
    EXPECT_TRUE(table.count(name)) << name << " has no ordinal in EncFront.def";
    EXPECT_TRUE(fake.count(name)) << name << " is not exported by the tests' front end";
  }
  EXPECT_GE(imported, 2) << "MPEGEncodeOpen and MPEGEncodeClose at least";
}

}  // namespace
