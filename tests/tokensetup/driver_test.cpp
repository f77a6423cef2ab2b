// TokenSetup.dll loaded from the stage as the main program loads it, driving a
// vendor's package (tests/peers/fake_driver) on the machine root, with the
// fake suite server for the version list and downloads.
#include <gtest/gtest.h>

#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ITokenSetup.h"
#include "KovaLogging.h"
#include "UsbKeyTable.h"
#include "host/extras.h"
#include "kova_test/support.h"
#include "suite_server.h"

KOVA_LOGGING_OWN

namespace fs = std::filesystem;

namespace {

const wchar_t* kLm = L"vid_055c&pid_e618";
const char* kPackage = "GM3000KOVA_Setup.exe";
const char* kVendorDir = "/drive_c/Program Files/LMKey/GM3000KOVA";

// The vendor package of the key model vid_055c&pid_e618 as conf\DrvCheckConfig.ini describes it.
const char* kPlan =
    "[GM3000KOVA_Setup.exe]\r\n"
    "Role=install\r\nMode=%MODE%\r\nSilent=1\r\n"
    "Dir=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
    "Files=lmkeygm3000kova_p11.dll|readme.txt\r\n"
    "Copies=mToken_Monitor.exe|unins000.exe\r\n"
    "System=mtoken_gm3000_kova.dll|lmkeygm3000kova_csp.dll\r\n"
    "Key=SOFTWARE\\LMKey\\GM3000KOVA\r\nName=InstallPath\r\nValue=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
    "Keys=SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LMKeyGM3000KOVA_is1|"
    "SOFTWARE\\LMKey\\GM3000KOVA\\Components\r\n"
    "Run=mToken_Monitor\r\n"
    "[unins000.exe]\r\n"
    "Role=uninstall\r\nMode=%UNMODE%\r\nDir=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
    "Files=lmkeygm3000kova_p11.dll|readme.txt\r\n"
    "Key=SOFTWARE\\LMKey\\GM3000KOVA\r\nName=InstallPath\r\n"
    "[mToken_Monitor.exe]\r\nRole=monitor\r\n";

class TokenSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits run five times faster; an installer still has 3 s to finish on a busy machine.
    setenv("KOVA_TIME_SCALE", "5", 1);
    kova_test::init_machine();
    root_ = kova_test::root();
    prog_ = root_ + "/prog";
    fs::create_directories(prog_ + "/conf");
    fs::create_directories(prog_ + "/drivers");
    fs::create_directories(prog_ + "/update");
    for (const char* f : {"driverCfg.ini", "DrvCheckConfig.ini", "drivekeyConfig.xml"})
      fs::copy_file(kova_test::stage_dir() + "/conf/" + f, prog_ + "/conf/" + f);
    for (const char* m : {"TokenSetup.dll", "WebLink.dll"})
      fs::create_symlink(kova_test::stage_dir() + "/" + m, prog_ + "/" + m);
    host::set_program_path(prog_ + "/Kestrovane.exe");
    fs::current_path(root_);
    Plan("ok", "ok");
    fs::copy_file(FAKE_DRIVER_V1, prog_ + "/drivers/" + kPackage);
    // What the clean-up must leave alone.
    fs::create_directories(root_ + "/drive_c/Program Files/LMKey/Other");
    kova_test::write_file(root_ + "/drive_c/Program Files/LMKey/Other/keep.txt", "x");
    kova_test::write_file(System32() + "/keep.dll", "x");
    SetValue(L"SOFTWARE\\LMKey\\Other", L"Keep", L"1");
    SetValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Other", L"other.exe");

    module_ = LoadLibraryW(L"TokenSetup.dll");
    ASSERT_NE(module_, nullptr);
    auto factory = reinterpret_cast<DriverManagerFn>(GetProcAddress(module_, "DriverManager"));
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(GetProcAddress(module_, "_Z13DriverManagerv"), nullptr);
    setup_ = factory();
    ASSERT_NE(setup_, nullptr);
  }
  void TearDown() override {
    delete setup_;
    if (module_) FreeLibrary(module_);
    host::set_program_path("");
    unsetenv("KOVA_TIME_SCALE");
  }

  void Plan(const std::string& mode, const std::string& uninstall_mode) {
    std::string plan = kPlan;
    plan.replace(plan.find("%MODE%"), 6, mode);
    plan.replace(plan.find("%UNMODE%"), 8, uninstall_mode);
    fs::create_directories(root_ + "/drive_c/FakeVendor");
    kova_test::write_file(root_ + "/drive_c/FakeVendor/plan.ini", plan);
  }
  std::string System32() { return root_ + "/drive_c/Windows/System32"; }
  std::string Runs() { return kova_test::read_file(root_ + "/drive_c/FakeVendor/runs.log"); }
  // The resident program is started, not waited for.
  bool WaitForRun(const std::string& what) {
    for (int i = 0; i < 500; ++i) {
      if (Runs().find(what) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::wstring Cfg(const wchar_t* key, const wchar_t* section = L"LMDriverConfig") {
    wchar_t buffer[1000] = {0};
    std::wstring file = host::windows_path(prog_ + "/conf/driverCfg.ini");
    GetPrivateProfileStringW(section, key, L"<absent>", buffer, 1000, file.c_str());
    return buffer;
  }
  static void SetValue(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  static bool HasKey(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != 0) return false;
    RegCloseKey(k);
    return true;
  }
  static bool HasValue(const wchar_t* key, const wchar_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != 0) return false;
    bool found = RegQueryValueExW(k, name, nullptr, nullptr, nullptr, nullptr) == 0;
    RegCloseKey(k);
    return found;
  }
  bool Installed() {
    return fs::exists(root_ + kVendorDir + "/mToken_Monitor.exe") &&
           fs::exists(System32() + "/mtoken_gm3000_kova.dll") &&
           HasValue(L"SOFTWARE\\LMKey\\GM3000KOVA", L"InstallPath");
  }
  void ExpectOthersUntouched() {
    EXPECT_TRUE(fs::exists(root_ + "/drive_c/Program Files/LMKey/Other/keep.txt"));
    EXPECT_TRUE(fs::exists(System32() + "/keep.dll"));
    EXPECT_TRUE(fs::exists(prog_ + "/conf/driverCfg.ini"));
    EXPECT_TRUE(HasValue(L"SOFTWARE\\LMKey\\Other", L"Keep"));
    EXPECT_TRUE(HasValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"Other"));
  }
  // True while a process of this case runs a program below `dir` (cases run in parallel).
  static bool RunningFrom(const std::string& folder) {
    std::string dir = fs::weakly_canonical(folder).string();
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::error_code ec;
      fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (!ec && exe.string().rfind(dir, 0) == 0) return true;
    }
    return false;
  }
  static std::string Md5(const std::string& path) {
    std::string out;
    kova_test::run({"/usr/bin/md5sum", path}, &out);
    return out.substr(0, 32);
  }
  // The server lists version 2.0.0.0 of the model's package with `digest`.
  void Serve(peers::SuiteServer& server, const std::string& digest) {
    std::string entry = std::string("{\"ownerCode\":\"") + digest +
                        "\",\"pidvid\":\"vid_055c&pid_e618\",\"verId\":77,\"verName\":\"GM3000KOVA_Setup.exe\","
                        "\"verVersion\":\"2.0.0.0\",\"verUrl\":\"http://" +
                        server.host_port() + "/files/GM3000KOVA_Setup.exe\",\"verType\":2}";
    server.set_version_list(2, "{\"drivers\":[" + entry + "]}");
    server.set_answer("/files/GM3000KOVA_Setup.exe", kova_test::read_file(FAKE_DRIVER_V2));
    // Driver packages are taken only with the publisher's signature: the server signs with the demo key.
    const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
    fs::copy_file(keys + "/package-sign.pub.pem", prog_ + "/conf/PackageKey.pem", fs::copy_options::overwrite_existing);
    server.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
    kova_test::write_file(prog_ + "/conf/ServCfg.dll",
                          "[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(server.port()) + "\r\n");
    setup_->SetServer(L"127.0.0.1", std::to_wstring(server.port()));
  }

  std::string root_, prog_;
  HMODULE module_ = nullptr;
  ITokenSetup* setup_ = nullptr;
};

}  // namespace

TEST_F(TokenSetup, InstallsThePackageSilentlyAndRecordsIt) {
  // The key is plugged in; its device id comes from the USB devices as the main program takes it.
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "T1"}), 0);
  std::wstring plugged;
  ASSERT_EQ(GetUsbKeyType(plugged), 19);
  ASSERT_EQ(plugged, kLm);
  ASSERT_EQ(setup_->InstallDriver(plugged.c_str()), kTokenSetupDone);
  std::string runs = Runs();
  EXPECT_EQ(Count(runs, "GM3000KOVA_Setup.exe|/VERYSILENT /SP-\n"), 1) << runs;
  EXPECT_TRUE(WaitForRun("mToken_Monitor.exe|")) << runs;  // the resident program started after it
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Cfg(L"InstallState"), L"1");
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"1.0.0.1");
  EXPECT_EQ(Cfg(L"LastVersion"), L"1.0.0.1");
  EXPECT_EQ(Cfg(L"VersionList"), L"1.0.0.1");
  EXPECT_EQ(Cfg(L"InstallPath"), L"C:\\Program Files\\LMKey\\GM3000KOVA\\");
  EXPECT_EQ(Cfg(L"DriverName"), L"GM3000KOVA_Setup.exe");
  EXPECT_NE(Cfg(L"InstallTime"), L"<absent>");

  // Installed already: nothing runs but the resident program.
  EXPECT_EQ(setup_->InstallDriver(kLm), kTokenSetupAlreadyInstalled);
  EXPECT_EQ(Count(Runs(), "GM3000KOVA_Setup.exe|"), 1);

  std::vector<TAG_KEY_DRV_INFO> list;
  setup_->GetDriverList(&list);
  setup_->GetDriverList(&list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::wstring(list[0].PidVid), kLm);
  EXPECT_EQ(std::wstring(list[0].CurrentVersion), L"1.0.0.1");
  EXPECT_EQ(std::wstring(list[0].InstallState), L"1");
  EXPECT_EQ(std::wstring(list[0].ProcessName), L"mToken_Monitor.exe");
  EXPECT_EQ(std::wstring(list[1].InstallPath), L"C:\\Program Files\\LMKey\\GM3000KOVA\\");
}

TEST_F(TokenSetup, UpgradesFromTheServerRollsBackAndUninstalls) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  peers::SuiteServer server;
  Serve(server, Md5(FAKE_DRIVER_V2));
  EXPECT_EQ(setup_->CheckDriverUpdate(), 1);
  EXPECT_EQ(Cfg(L"NewVersion"), L"2.0.0.0");
  std::wstring installed_at = Cfg(L"InstallTime");

  ASSERT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDone);
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
  EXPECT_EQ(kova_test::read_file(prog_ + "/update/1.0.0.1GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V1));
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"2.0.0.0");
  EXPECT_EQ(Cfg(L"LastVersion"), L"1.0.0.1");
  EXPECT_EQ(Cfg(L"VerId"), L"77");
  EXPECT_EQ(Cfg(L"InstallTime"), installed_at);
  EXPECT_EQ(Count(Runs(), "unins000.exe|/ VERYSILENT / NORESTART"), 1);
  EXPECT_EQ(Count(Runs(), "GM3000KOVA_Setup.exe|/VERYSILENT /SP-"), 2);
  EXPECT_TRUE(Installed());

  ASSERT_EQ(setup_->RollbackDriver(kLm), kTokenSetupDone);
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V1));
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"1.0.0.1");
  EXPECT_EQ(Cfg(L"InstallState"), L"1");
  EXPECT_TRUE(Installed());

  ASSERT_EQ(setup_->UninstallDriver(kLm), kTokenSetupUninstallRan);
  EXPECT_FALSE(fs::exists(root_ + kVendorDir));
  EXPECT_FALSE(HasKey(L"SOFTWARE\\LMKey\\GM3000KOVA"));
  EXPECT_FALSE(HasKey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LMKeyGM3000KOVA_is1"));
  EXPECT_FALSE(HasValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"mToken_Monitor"));
  EXPECT_FALSE(fs::exists(System32() + "/mtoken_gm3000_kova.dll"));
  EXPECT_FALSE(fs::exists(System32() + "/lmkeygm3000kova_csp.dll"));
  EXPECT_EQ(Cfg(L"InstallState"), L"0");
  EXPECT_EQ(Cfg(L"LastVersion"), L"1.0.0.1");
  ExpectOthersUntouched();
  std::vector<TAG_KEY_DRV_INFO> list;
  setup_->GetDriverList(&list);
  EXPECT_TRUE(list.empty());
  // Nothing left to remove counts as removed.
  EXPECT_EQ(setup_->UninstallDriver(kLm), kTokenSetupUninstallRan);
}

TEST_F(TokenSetup, InstallersThatHangOrFailAreFailures) {
  Plan("hang", "ok");
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupInstallerFailed);
  EXPECT_FALSE(RunningFrom(prog_));
  EXPECT_EQ(Cfg(L"InstallState"), L"<absent>");
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"<absent>");

  Plan("fail", "ok");
  EXPECT_EQ(setup_->InstallDriver(kLm), kTokenSetupInstallerFailed);
  EXPECT_EQ(Cfg(L"InstallState"), L"<absent>");

  // An uninstaller that fails or hangs leaves the driver, and its record
  // says so (the interface answers that the uninstall ran).
  Plan("ok", "fail");
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  EXPECT_EQ(setup_->UninstallDriver(kLm), kTokenSetupUninstallRan);
  EXPECT_EQ(Cfg(L"InstallState"), L"1");
  EXPECT_TRUE(Installed());
  Plan("ok", "hang");
  EXPECT_EQ(setup_->UninstallDriver(kLm), kTokenSetupUninstallRan);
  EXPECT_FALSE(RunningFrom(root_ + kVendorDir));
  EXPECT_EQ(Cfg(L"InstallState"), L"1");
  EXPECT_TRUE(Installed());
}

TEST_F(TokenSetup, PackagesThatDoNotMatchTheirDigestAreRefused) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  peers::SuiteServer server;
  Serve(server, Md5(FAKE_DRIVER_V1));  // the list's digest is not the served file's
  ASSERT_EQ(setup_->CheckDriverUpdate(), 1);
  EXPECT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDownloadFailed);
  EXPECT_FALSE(fs::exists(prog_ + "/update/2.0.0.0GM3000KOVA_Setup.exe"));
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V1));
  EXPECT_EQ(Count(Runs(), "GM3000KOVA_Setup.exe|"), 1);
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"1.0.0.1");

  // A kept package is checked too: a tampered one is replaced by a checked download.
  Serve(server, Md5(FAKE_DRIVER_V2));
  kova_test::write_file(prog_ + "/update/2.0.0.0GM3000KOVA_Setup.exe", "tampered");
  ASSERT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDone);
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
}

TEST_F(TokenSetup, AKeptPackageIsUsedWhenNoListIsAtHandIfItsSignatureHolds) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  peers::SuiteServer server;
  Serve(server, Md5(FAKE_DRIVER_V2));
  ASSERT_EQ(setup_->CheckDriverUpdate(), 1);
  ASSERT_EQ(Cfg(L"NewVersion"), L"2.0.0.0");
  // A download of an earlier run, its signature beside it; the server has no list now.
  const std::string kept = prog_ + "/update/2.0.0.0GM3000KOVA_Setup.exe";
  ASSERT_EQ(kova_test::run({"/usr/bin/curl", "-sSf", "-o", kept + ".sig",
                            "http://" + server.host_port() + "/files/GM3000KOVA_Setup.exe.sig"}),
            0);
  server.set_version_list(2, "{\"drivers\":[]}");
  // Bytes the signature does not vouch for are sent away, and with no list nothing replaces them.
  kova_test::write_file(kept, "tampered");
  EXPECT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDownloadFailed);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V1));
  // The publisher's package is used as it is kept: nothing is fetched.
  fs::copy_file(FAKE_DRIVER_V2, kept);
  server.clear_received();
  ASSERT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDone);
  EXPECT_TRUE(server.received("/files/GM3000KOVA_Setup.exe").empty());
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"2.0.0.0");
}

TEST_F(TokenSetup, ServerFailuresLeaveThePackageInPlace) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  std::string v1 = kova_test::read_file(FAKE_DRIVER_V1);
  struct Case {
    const char* what;
    int status;
    const char* list;  // null: the good list
    bool truncate;
  } cases[] = {
      {"404", 404, nullptr, false},      {"500", 500, nullptr, false},
      {"html list", 0, "<html><body>maintenance</body></html>", false},
      {"empty list", 0, "{\"drivers\":[]}", false},
      {"wrong kinds", 0, "{\"drivers\":[{\"verId\":\"x\",\"pidvid\":7}]}", false},
      {"truncated package", 0, nullptr, true},
  };
  for (const Case& c : cases) {
    peers::SuiteServer server;
    Serve(server, Md5(FAKE_DRIVER_V2));
    if (c.list) server.set_version_list(2, c.list);
    server.set_status(c.status);
    server.set_truncate(c.truncate);
    EXPECT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDownloadFailed) << c.what;
    EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), v1) << c.what;
    EXPECT_FALSE(fs::exists(prog_ + "/update/2.0.0.0GM3000KOVA_Setup.exe")) << c.what;
    EXPECT_TRUE(Installed()) << c.what;
    if (!c.truncate) {
      // The check answers 1 all the same; what it found is recorded only.
      const std::string cfg = kova_test::read_file(prog_ + "/conf/driverCfg.ini");
      EXPECT_EQ(setup_->CheckDriverUpdate(), 1) << c.what;
      EXPECT_EQ(kova_test::read_file(prog_ + "/conf/driverCfg.ini"), cfg) << c.what;
    }
  }
  // No server at all.
  int gone;
  {
    peers::SuiteServer tmp;
    gone = tmp.port();
  }
  setup_->SetServer(L"127.0.0.1", std::to_wstring(gone));
  // The check answers 1 whatever it found.
  EXPECT_EQ(setup_->CheckDriverUpdate(), 1);
  EXPECT_EQ(Cfg(L"NewVersion"), L"1.0.0.1");
}

TEST_F(TokenSetup, BadInputGivesTheResultsAndNoHalfInstall) {
  // Device ids no class knows, and the empty id.
  for (const wchar_t* id : {L"vid_1ea8&pid_c001", L"VID_055C&PID_E618", L"garbage"}) {
    EXPECT_EQ(setup_->InstallDriver(id), kTokenSetupUnknownModel);
    EXPECT_EQ(setup_->UninstallDriver(id), kTokenSetupUnknownModel);
    EXPECT_EQ(setup_->RollbackDriver(id), kTokenSetupUnknownModel);
    EXPECT_EQ(setup_->UpgradeDriver(id), kTokenSetupUnknownModel);
  }
  EXPECT_EQ(setup_->InstallDriver(L""), kTokenSetupDone);
  EXPECT_EQ(setup_->UninstallDriver(L""), 1);
  EXPECT_EQ(setup_->RollbackDriver(L""), 1);
  EXPECT_EQ(setup_->UpgradeDriver(L""), 1);
  EXPECT_EQ(Runs(), "");

  // Known models without their package.
  fs::remove(prog_ + "/drivers/GM3000KOVA_Setup.exe");
  EXPECT_EQ(setup_->InstallDriver(kLm), kTokenSetupPackageMissing);
  EXPECT_EQ(setup_->InstallDriver(L"vid_5448&pid_0004"), kTokenSetupPackageMissing);
  fs::copy_file(FAKE_DRIVER_V1, prog_ + "/drivers/GM3000KOVA_Setup.exe");

  // Broken configuration files.
  kova_test::write_file(prog_ + "/conf/driverCfg.ini", std::string("\x01\xff[LMDriverConfig\r\n=\r\n\0\0", 20));
  kova_test::write_file(prog_ + "/conf/drivekeyConfig.xml", "<config><drivekeys><oops");
  EXPECT_EQ(setup_->InstallDriver(kLm), kTokenSetupNoKeyRecord);
  EXPECT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupConfigOrFileFailed);
  std::vector<TAG_KEY_DRV_INFO> list;
  setup_->GetDriverList(&list);
  EXPECT_TRUE(list.empty());
  fs::remove(prog_ + "/conf/DrvCheckConfig.ini");
  EXPECT_EQ(setup_->UninstallDriver(kLm), kTokenSetupUninstallRan);
  ExpectOthersUntouched();
  EXPECT_EQ(Count(Runs(), "GM3000KOVA_Setup.exe|"), 0);
}

TEST_F(TokenSetup, UninstallNeverTouchesSharedFoldersKeysOrFiles) {
  SetValue(L"SOFTWARE\\Microsoft\\Canary", L"Keep", L"1");
  SetValue(L"SYSTEM\\CurrentControlSet\\Services\\Canary", L"Keep", L"1");
  kova_test::write_file(root_ + "/drive_c/Windows/keep.ini", "x");
  fs::create_directories(System32() + "/sub");
  kova_test::write_file(System32() + "/sub/keep.dll", "x");
  struct Case {
    const char* filedir;
    const wchar_t* install_path;
  } cases[] = {
      {"Windows\\System32", L"C:\\Windows\\System32"},
      {"Windows", L"C:\\Windows"},
      {"", L"C:\\"},
      {"Program Files", L"C:\\"},
      {"Program Files\\LMKey\\GM3000KOVA", L"C:\\Program Files\\LMKey\\Other"},
  };
  for (const Case& c : cases) {
    std::string description = std::string("[KOVA_LM_GM3000_KEY_PROP]\r\n") +
                              "PRIMARYKEY=SOFTWARE\\LMKey\\GM3000KOVA\r\nPATHKEY=InstallPath\r\n"
                              "FILEDIR=" + c.filedir + "\r\n"
                              "INSTALLFILE=keep.txt\r\nPROCESSNAME=keep.exe\r\n"
                              "KEYLIST=SOFTWARE|SOFTWARE\\Microsoft|SYSTEM\\CurrentControlSet\\Services|"
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|SOFTWARE\\LMKey\\..\\LMKey\\Other\r\n"
                              "UNINSTALLFLIE=..\\keep.ini|sub\\keep.dll|..|\r\n";
    kova_test::write_file(prog_ + "/conf/DrvCheckConfig.ini", description);
    SetValue(L"SOFTWARE\\LMKey\\GM3000KOVA", L"InstallPath", c.install_path);
    setup_->UninstallDriver(kLm);
    SCOPED_TRACE(c.filedir);
    ExpectOthersUntouched();
    EXPECT_TRUE(fs::exists(root_ + "/drive_c/Windows/keep.ini"));
    EXPECT_TRUE(fs::exists(System32() + "/sub/keep.dll"));
    EXPECT_TRUE(fs::is_directory(System32()));
    EXPECT_TRUE(HasValue(L"SOFTWARE\\Microsoft\\Canary", L"Keep"));
    EXPECT_TRUE(HasValue(L"SYSTEM\\CurrentControlSet\\Services\\Canary", L"Keep"));
  }
}

TEST_F(TokenSetup, BookkeepingOfTheVendorClasses) {
  // Uninstall rules on models whose driver is not there (nothing to remove).
  kova_test::write_file(prog_ + "/conf/driverCfg.ini",
                        "[DMDriverConfig]\r\nInstallState=1\r\nCurrentVersion=2.0\r\nLastVersion=1.0\r\nNewVersion=2.0\r\n"
                        "InstallPath=C:\\x\\\r\nInstallTime=t\r\nVersionList=2.0\r\nDriverName=DMKey_Setup.exe\r\n"
                        "[DMSM2DriverConfig]\r\nInstallState=1\r\nCurrentVersion=2.0\r\nLastVersion=1.0\r\nNewVersion=2.0\r\n"
                        "InstallPath=C:\\x\\\r\nInstallTime=t\r\nVersionList=2.0\r\nDriverName=DMSM2_Setup.exe\r\n"
                        "[FT2000DriverConfig]\r\nInstallState=1\r\nCurrentVersion=2.0\r\nLastVersion=1.0\r\nNewVersion=2.0\r\n"
                        "InstallPath=C:\\x\\\r\nInstallTime=t\r\nVersionList=2.0\r\nDriverName=FT2000_Setup.exe\r\n");
  EXPECT_EQ(setup_->UninstallDriver(L"vid_8829&pid_0013"), kTokenSetupUninstallRan);
  EXPECT_EQ(setup_->UninstallDriver(L"vid_8829&pid_4001"), kTokenSetupUninstallRan);
  EXPECT_EQ(setup_->UninstallDriver(L"vid_096e&pid_0305"), kTokenSetupUninstallRan);
  struct Expect {
    const wchar_t* section;
    const wchar_t* current;
    const wchar_t* last;
  } expected[] = {{L"DMDriverConfig", L"2.0", L""}, {L"DMSM2DriverConfig", L"1.0", L"1.0"},
                  {L"FT2000DriverConfig", L"2.0", L"2.0"}};
  for (const Expect& e : expected) {
    EXPECT_EQ(Cfg(L"InstallState", e.section), L"0") << host::utf8(e.section);
    EXPECT_EQ(Cfg(L"CurrentVersion", e.section), e.current) << host::utf8(e.section);
    EXPECT_EQ(Cfg(L"LastVersion", e.section), e.last) << host::utf8(e.section);
  }

  // The 0403 key installs with the 0003 key's record (whose package is not staged).
  EXPECT_EQ(setup_->InstallDriver(L"vid_5448&pid_0403"), kTokenSetupPackageMissing);

  // vid_8829&pid_0010 keeps its bookkeeping in the DM section; its install
  // folder is the folder of the program file the registry names.
  kova_test::write_file(root_ + "/drive_c/FakeVendor/plan.ini",
                        "[DMKey_Setup.exe]\r\nRole=install\r\nSilent=1\r\nDir=C:\\Program Files\\DMKey\\UKey\r\n"
                        "Files=dmkeyukey_p11.dll\r\nCopies=DMKeyMon.exe\r\nSystem=dmkeyukey.dll\r\n"
                        "Key=SOFTWARE\\DMKey\\UKey\r\nName=MonitorPath\r\n"
                        "Value=C:\\Program Files\\DMKey\\UKey\\DMKeyMon.exe\r\n[DMKeyMon.exe]\r\nRole=monitor\r\n");
  fs::copy_file(FAKE_DRIVER_V1, prog_ + "/drivers/DMKey_Setup.exe");
  ASSERT_EQ(setup_->InstallDriver(L"vid_8829&pid_0010"), kTokenSetupDone);
  EXPECT_EQ(Cfg(L"InstallState", L"DMDriverConfig"), L"1");
  EXPECT_EQ(Cfg(L"CurrentVersion", L"DMDriverConfig"), L"1.0.0.1");
  EXPECT_EQ(Cfg(L"InstallPath", L"DMDriverConfig"), L"C:\\Program Files\\DMKey\\UKey\\");
  EXPECT_EQ(Cfg(L"InstallState", L"DMP10DriverConfig"), L"<absent>");
  // The list reads the 0010 record from its own section, which the install did not write.
  std::vector<TAG_KEY_DRV_INFO> list;
  setup_->GetDriverList(&list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::wstring(list[0].PidVid), L"vid_8829&pid_0013");
}

TEST_F(TokenSetup, ASecondUpgradeToTheSameVersionUsesTheKeptPackage) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  peers::SuiteServer server;
  Serve(server, Md5(FAKE_DRIVER_V2));
  ASSERT_EQ(setup_->CheckDriverUpdate(), 1);
  ASSERT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDone);
  auto downloads = [&] {
    int n = 0;
    for (const auto& r : server.received()) n += r.target.find("/files/GM3000KOVA_Setup.exe") == 0;
    return n;
  };
  const int first = downloads();
  EXPECT_GE(first, 1);
  // Again: the package of that version is in update\ already, the current
  // one is that same version, kept there too, so it is deleted, not moved.
  EXPECT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDone);
  EXPECT_EQ(downloads(), first);
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
  EXPECT_EQ(kova_test::read_file(prog_ + "/update/2.0.0.0GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
  EXPECT_EQ(kova_test::read_file(prog_ + "/update/1.0.0.1GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V1));
  EXPECT_FALSE(fs::exists(prog_ + "/drivers/2.0.0.0GM3000KOVA_Setup.exe"));
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"2.0.0.0");
  EXPECT_EQ(Count(Runs(), "GM3000KOVA_Setup.exe|/VERYSILENT /SP-"), 3);
  EXPECT_TRUE(Installed());
}

TEST_F(TokenSetup, RollbackWaitsOnlySoLongForAKeptPackage) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  std::string v1 = kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe");
  // No kept package: the current one is installed again.
  ASSERT_EQ(setup_->RollbackDriver(kLm), kTokenSetupDone);
  EXPECT_EQ(Count(Runs(), "GM3000KOVA_Setup.exe|"), 2);
  EXPECT_EQ(Cfg(L"CurrentVersion"), L"1.0.0.1");
  // A kept package that never fills is given up.
  kova_test::write_file(prog_ + "/update/1.0.0.1GM3000KOVA_Setup.exe", "");
  EXPECT_EQ(setup_->RollbackDriver(kLm), kTokenSetupConfigOrFileFailed);
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), v1);
  EXPECT_TRUE(Installed());
}

TEST_F(TokenSetup, ASystemFileInUseIsSetAsideWithTheTime) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  // Another program holds the vendor's provider library (here: runs it).
  std::string held = System32() + "/lmkeygm3000kova_csp.dll";
  fs::copy_file(FAKE_DRIVER_V1, held, fs::copy_options::overwrite_existing);
  kova_test::write_file(root_ + "/drive_c/FakeVendor/plan.ini",
                        kova_test::read_file(root_ + "/drive_c/FakeVendor/plan.ini") +
                            "[lmkeygm3000kova_csp.dll]\r\nMode=hang\r\n");
  HANDLE holder = host::spawn_process(held, {L"lmkeygm3000kova_csp.dll"});
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(WaitForRun("lmkeygm3000kova_csp.dll|"));

  EXPECT_EQ(setup_->UninstallDriver(kLm), kTokenSetupUninstallRan);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_FALSE(fs::exists(System32() + "/mtoken_gm3000_kova.dll"));
  int stamped = 0;
  for (const auto& e : fs::directory_iterator(System32())) {
    std::string name = e.path().filename().string();
    // "lmkeygm3000kova_csp.dll2026-03-07 09-05-02"
    if (name.rfind("lmkeygm3000kova_csp.dll", 0) == 0 && name.size() == 23 + 19 && name[23 + 10] == ' ') ++stamped;
  }
  EXPECT_EQ(stamped, 1);
  TerminateProcess(holder, 4);
  WaitForSingleObject(holder, 5000);
  CloseHandle(holder);
}

TEST_F(TokenSetup, ListedNamesThatAreNotFileNamesAndAMissingWebLink) {
  ASSERT_EQ(setup_->InstallDriver(kLm), kTokenSetupDone);
  peers::SuiteServer server;
  Serve(server, Md5(FAKE_DRIVER_V2));
  for (const char* version : {"..\\\\..\\\\conf\\\\x", "C:evil", "2.0/../../x"}) {
    std::string entry = std::string("{\"ownerCode\":\"0\",\"pidvid\":\"vid_055c&pid_e618\",\"verId\":1,") +
                        "\"verName\":\"GM3000KOVA_Setup.exe\",\"verVersion\":\"" + version + "\",\"verUrl\":\"x\"}";
    server.set_version_list(2, "{\"drivers\":[" + entry + "]}");
    EXPECT_EQ(setup_->CheckDriverUpdate(), 1) << version;
    EXPECT_EQ(Cfg(L"NewVersion"), L"1.0.0.1") << version;
  }
  // Without WebLink.dll there is no list to fetch and nothing to download;
  // the check still answers 1 and changes nothing.
  fs::remove(prog_ + "/WebLink.dll");
  const std::string cfg = kova_test::read_file(prog_ + "/conf/driverCfg.ini");
  EXPECT_EQ(setup_->CheckDriverUpdate(), 1);
  EXPECT_EQ(kova_test::read_file(prog_ + "/conf/driverCfg.ini"), cfg);
  EXPECT_EQ(setup_->UpgradeDriver(kLm), kTokenSetupDownloadFailed);
  EXPECT_EQ(kova_test::read_file(prog_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V1));
}
