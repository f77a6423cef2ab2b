// VersionScout.dll binds as the other modules do: its factory under the plain
// name and under the __stdcall-decorated one, each handing out a working object.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <windows.h>

#include "IVersionScout.h"
#include "kova_test/support.h"

TEST(VersionScoutExports, TheFactoryUnderBothNamesMakesAnObject) {
  HMODULE lib = LoadLibraryW(host::to_wide(kova_test::stage_dir() + "/VersionScout.dll").c_str());
  ASSERT_NE(lib, nullptr);
  for (const char* name : {"GetIVersionScout", "_GetIVersionScout"}) {
    SCOPED_TRACE(name);
    auto factory = reinterpret_cast<GetIVersionScoutFn>(GetProcAddress(lib, name));
    ASSERT_NE(factory, nullptr);
    IVersionScout* scout = factory();
    ASSERT_NE(scout, nullptr);
    // Not bound to WebLink yet: no answer, whichever name made it.
    EXPECT_EQ(scout->CheckVersion(nullptr), -1);
    delete scout;
  }
  FreeLibrary(lib);
}
