// kova-machine init: the machine root it lays out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "helpers.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/registry.h"
#include "shlwapi.h"

using namespace files_test;

namespace {
// The tools folder beside the stage, also where the test environment does not name it.
std::string kova_machine() {
  std::string named = kova_test::tools_dir() + "/kova-machine";
  return exists(named) ? named : kova_test::stage_dir() + "/../tools/kova-machine";
}
}  // namespace

TEST(MachineInit, LaysOutARootAndSaysWhatItHolds) {
  std::string out;
  // Twice: a second init keeps what the first made.
  ASSERT_EQ(kova_test::run({kova_machine(), "init", kova_test::root()}, &out), 0) << out;
  kova_test::write_file(kova_test::root() + "/tokens/t1", "x");
  out.clear();
  ASSERT_EQ(kova_test::run({kova_machine(), "init", kova_test::root() + "/"}, &out), 0)
      << out;
  EXPECT_NE(out.find("machine root " + kova_test::root() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1 software tokens"), std::string::npos) << out;
  EXPECT_NE(out.find("(mode 700)"), std::string::npos) << out;

  const std::string user = host::user_name();
  for (const std::string& p :
       {drive_c("/Windows/System32"), drive_c("/Windows/SysWOW64"), drive_c("/Program Files"),
        kova_test::root() + "/users/" + user + "/AppData/Local/Temp", kova_test::root() + "/users/" + user + "/Desktop",
        kova_test::root() + "/usb", kova_test::root() + "/registry.db"})
    EXPECT_TRUE(exists(p)) << p;
  struct stat st{};
  ASSERT_EQ(::stat((kova_test::root() + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The folders the programs ask for are the ones laid out.
  WCHAR buf[MAX_PATH];
  GetSystemDirectoryW(buf, MAX_PATH);
  EXPECT_TRUE(PathFileExistsW(buf));
  GetTempPathW(MAX_PATH, buf);
  EXPECT_EQ(host::unix_path(buf), kova_test::root() + "/users/" + user + "/AppData/Local/Temp");

  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);

  // The software provider that session keys and enveloped messages name is there, as on every Windows.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\"
                          L"Microsoft Enhanced Cryptographic Provider v1.0",
                          0, KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD type = 0, size = sizeof type;
  EXPECT_EQ(RegQueryValueExW(k, L"Type", nullptr, nullptr, reinterpret_cast<BYTE*>(&type), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, 1u);
  RegCloseKey(k);
}
