// SealKeeper.dll binds as the other modules do: its factory under the plain
// name and under the name the compiler gives `ICSealKeeper* ManagerCert()`,
// one function.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <host/extras.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "ICSealKeeper.h"
#include "kova_test/support.h"

TEST(SealKeeperExports, TheFactoryUnderItsDecoratedNameIsTheSameFunction) {
  HMODULE lib = LoadLibraryW(host::to_wide(kova_test::stage_dir() + "/SealKeeper.dll").c_str());
  ASSERT_NE(lib, nullptr);
  const char* decorated = "_Z11ManagerCertv";
  // The name is the compiler's for a function of no arguments called ManagerCert.
  int status = -1;
  char* plain = abi::__cxa_demangle(decorated, nullptr, nullptr, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::string(plain), "ManagerCert()");
  std::free(plain);
  FARPROC undecorated = GetProcAddress(lib, "ManagerCert");
  FARPROC alias = GetProcAddress(lib, decorated);
  ASSERT_NE(undecorated, nullptr);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias, undecorated);
  FreeLibrary(lib);
}
