// DWORD settings under HKEY_CURRENT_USER, in a registry file of the test's
// own.
#include <gtest/gtest.h>

#include "common/registry_dword.h"
#include "peers.h"
#include "scoped_env.h"

namespace {

// ORV_REGISTRY is set to a file in the temporary folder before the first access.
TEST(RegistryDword, WriteThenReadAndTheMissingCases) {
  orv::test::TempDir dir("orvreg");
  orv::test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  const char* key = "Software\\Orv\\Test\\Option";
  // A value no write below uses, so a failed read is seen to leave it alone.
  DWORD value = 77;
  EXPECT_EQ(orv::ReadRegistryDword(key, "dwMissing", &value), 0);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(orv::WriteRegistryDword(key, "dwSetting", 5), 1);
  EXPECT_EQ(orv::ReadRegistryDword(key, "dwSetting", &value), 1);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(orv::ReadRegistryDword(key, "dwOther", &value), 0);
  // A stored 0 must count as found, unlike a missing value.
  EXPECT_EQ(orv::WriteRegistryDword(key, "dwSetting", 0), 1);
  EXPECT_EQ(orv::ReadRegistryDword(key, "dwSetting", &value), 1);
  EXPECT_EQ(value, 0u);
}

}  // namespace
