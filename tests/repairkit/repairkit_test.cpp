// RepairKit.exe on a machine root laid out as an installed suite: what it
// removes, what it leaves to other software, its report, and runs on a
// machine where nothing (or nothing more) is installed.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "host/extras.h"
#include "ITokenSetup.h"
#include "suite_server.h"
#include "watcher_fixture.h"

namespace {
using namespace watcher_test;

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kRootCerts = L"SOFTWARE\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
const std::wstring kCaCerts = L"SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\";

std::string system32() { return kova_test::root() + "/drive_c/Windows/System32"; }

std::string local_app_data() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path);
  return host::unix_path(path);
}

// A certificate as a .reg import leaves it in a machine store.
void add_cert_key(const std::wstring& store, const std::string& thumbprint) {
  reg_set_text(HKEY_LOCAL_MACHINE, store + host::from_utf8(thumbprint), L"Blob", L"00");
  reg_set_text(HKEY_LOCAL_MACHINE, store + host::from_utf8(thumbprint) + L"\\Extra", L"x", L"1");
}

class RepairKitProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    repairkit_ = install_stage("RepairKit.exe");
  }
  void TearDown() override {
    for (const wchar_t* p : {L"Kestrovane.exe", L"Warden.exe", L"Solvara.exe", L"Update.exe", L"mToken_Monitor.exe"})
      kill_all(p);
  }
  long repair() {
    Child r(repairkit_, {});
    return r.wait(90000);
  }
  std::string repairkit_;
};

TEST_F(RepairKitProgram, RemovesTheSuiteAndLeavesWhatOtherSoftwareOwns) {
  peers::SuiteServer server;
  // The installed suite: its programs and configuration, the main program
  // running with Warden, Solvara and Update, CipherDesk's verbs.
  for (const char* f : {"TokenSetup.dll", "WebLink.dll", "CipherDesk.exe", "Warden.exe"}) install_stage(f);
  fs::copy(kova_test::stage_dir() + "/conf", program_folder() + "/conf",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  kova_test::write_file(program_folder() + "/conf/ServCfg.dll",
                        "[ServInfo1]\r\nADDRESS=127.0.0.1/\r\nPORT=" + std::to_string(server.port()) + "\r\n");
  kova_test::write_file(program_folder() + "/conf/urlConfig.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<services>\n"
                        "<service name=\"ClientReport\"><url>/Vaen_New/ClientReport.asp</url><type>1</type></service>\n"
                        "</services>\n");
  kova_test::write_file(program_folder() + "/uuid.config", "0123456789abcdef0123456789abcdef");
  install_fake_main();
  install_fake_main("Solvara.exe");
  install_fake_main("Update.exe");
  std::string out;
  ASSERT_EQ(kova_test::run({program_folder() + "/CipherDesk.exe", "installCipherDesk"}, &out), 0) << out;
  ASSERT_TRUE(reg_key_exists(HKEY_CLASSES_ROOT, L".kova"));
  Child warden(program_folder() + "/Warden.exe", {});
  ASSERT_TRUE(wait_until([] { return reg_text(HKEY_LOCAL_MACHINE, kRun, L"Warden.exe") != L"<none>"; }));
  ASSERT_TRUE(wait_until([] { return !processes_named(L"Kestrovane.exe").empty(); }));
  Child solvara(program_folder() + "/Solvara.exe", {}), update(program_folder() + "/Update.exe", {});
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 3; }));

  // Autostart values, uninstall entries and certificates of this and earlier installations, and others'.
  for (const wchar_t* v : {L"柯斯翎", L"柯斯翎2.0", L"KovaAssist", L"OtherApp"})
    reg_set_text(HKEY_LOCAL_MACHINE, kRun, v, L"C:\\x.exe");
  for (const wchar_t* k : {L"柯斯翎_is1", L"KovaCert_is1", L"OtherApp_is1"}) {
    reg_set_text(HKEY_LOCAL_MACHINE, kUninstall + k, L"DisplayName", k);
    reg_set_text(HKEY_LOCAL_MACHINE, kUninstall + k + L"\\Sub", L"x", L"1");
  }
  add_cert_key(kRootCerts, KOVA_REPAIRKIT_TEST_ROOT1);
  add_cert_key(kRootCerts, KOVA_REPAIRKIT_TEST_ROOT2);
  add_cert_key(kCaCerts, KOVA_REPAIRKIT_TEST_CA1);
  const std::string other_root = "0123456789ABCDEF0123456789ABCDEF01234567";
  add_cert_key(kRootCerts, other_root);

  // The system folder: a registered old control, the suite's and a vendor's
  // files, and files of other programs under the generic names.
  fs::copy_file(kova_test::tools_dir() + "/VomexCASign.dll", system32() + "/WebSign.ocx");
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s", system32() + "/WebSign.ocx"}, &out), 0)
      << out;
  ASSERT_TRUE(reg_key_exists(HKEY_CLASSES_ROOT, L"Vomex.CASign.1"));
  fs::copy_file(kova_test::stage_dir() + "/Warden.exe", system32() + "/gkey.dll");
  kova_test::write_file(system32() + "/KLCrypt.dll", "vendor library");
  kova_test::write_file(system32() + "/libeay32.dll", "another program's OpenSSL");
  kova_test::write_file(system32() + "/XmlSign.dll", "another program's library");
  kova_test::write_file(system32() + "/kernel32.dll", "not on the list");
  fs::create_directories(local_app_data() + "/KestrovaneUpdate");
  kova_test::write_file(local_app_data() + "/KestrovaneUpdate/VersionOperate.xml", "<x/>");

  EXPECT_EQ(repair(), 0);

  // The programs are ended.
  EXPECT_EQ(warden.wait(), 137);
  EXPECT_EQ(solvara.wait(), 137);
  EXPECT_EQ(update.wait(), 137);
  EXPECT_TRUE(wait_until([] { return processes_named(L"Kestrovane.exe").empty(); }));
  // The registry: only the suite's entries went.
  for (const wchar_t* v : {L"柯斯翎", L"柯斯翎2.0", L"KovaAssist", L"Warden.exe"})
    EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, kRun, v), L"<none>") << host::utf8(v);
  EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, kRun, L"OtherApp"), L"C:\\x.exe");
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kUninstall + L"柯斯翎_is1"));
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kUninstall + L"KovaCert_is1"));
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, kUninstall + L"OtherApp_is1"));
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kRootCerts + host::from_utf8(KOVA_REPAIRKIT_TEST_ROOT1)));
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kRootCerts + host::from_utf8(KOVA_REPAIRKIT_TEST_ROOT2)));
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kCaCerts + host::from_utf8(KOVA_REPAIRKIT_TEST_CA1)));
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, kRootCerts + host::from_utf8(other_root)));
  // The control was unregistered before its file went.
  EXPECT_FALSE(reg_key_exists(HKEY_CLASSES_ROOT, L"Vomex.CASign.1"));
  EXPECT_FALSE(fs::exists(system32() + "/WebSign.ocx"));
  EXPECT_FALSE(fs::exists(system32() + "/gkey.dll"));
  EXPECT_FALSE(fs::exists(system32() + "/KLCrypt.dll"));
  EXPECT_TRUE(fs::exists(system32() + "/libeay32.dll"));
  EXPECT_TRUE(fs::exists(system32() + "/XmlSign.dll"));
  EXPECT_TRUE(fs::exists(system32() + "/kernel32.dll"));
  EXPECT_FALSE(fs::exists(local_app_data() + "/KestrovaneUpdate/VersionOperate.xml"));
  // CipherDesk, started and not waited for, removes its verbs.
  EXPECT_TRUE(wait_until([] { return !reg_key_exists(HKEY_CLASSES_ROOT, L".kova"); }));
  // One report with the identifier and the operation only.
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/Vaen_New/ClientReport.asp");
  const std::string& body = got[0].body;
  ASSERT_EQ(body.rfind("clientInfo=", 0), 0u) << body;
  EXPECT_NE(body.find("\"UUID\":\"0123456789abcdef0123456789abcdef\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"OPERATION\":{\"oprObjType\":\"00\",\"oprObj\":\"Kestrovane\",\"oprCode\":\"01\""),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\"oprStat\":\"1\""), std::string::npos) << body;
  EXPECT_EQ(body.find("ClientInfo\""), std::string::npos) << body;
  EXPECT_EQ(body.find("KEYS"), std::string::npos) << body;
}

TEST_F(RepairKitProgram, OnAMachineWithNothingInstalledRunsThroughTwiceAndCreatesNothing) {
  // No TokenSetup, CipherDesk, uuid.config or configuration; under WOW64.
  setenv("KOVA_WOW64", "1", 1);
  const std::wstring wow = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
  reg_set_text(HKEY_LOCAL_MACHINE, wow, L"Warden.exe", L"C:\\Program Files\\Kova\\Warden.exe");
  EXPECT_EQ(repair(), 0);
  EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, wow, L"Warden.exe", KEY_WOW64_64KEY), L"<none>");
  EXPECT_EQ(repair(), 0);
  unsetenv("KOVA_WOW64");
  EXPECT_FALSE(fs::exists(local_app_data() + "/KestrovaneUpdate"));
  EXPECT_FALSE(fs::exists(program_folder() + "/conf"));
}
TEST_F(RepairKitProgram, RemovesTheInstalledKeyDriversThroughTokenSetup) {
  // A vendor's package of the key vid_055c&pid_e618, installed by TokenSetup
  // as the main program would have it installed.
  for (const char* f : {"TokenSetup.dll", "WebLink.dll"}) install_stage(f);
  fs::create_directories(program_folder() + "/conf");
  fs::create_directories(program_folder() + "/drivers");
  for (const char* f : {"driverCfg.ini", "DrvCheckConfig.ini", "drivekeyConfig.xml"})
    fs::copy_file(kova_test::stage_dir() + "/conf/" + f, program_folder() + "/conf/" + f);
  fs::copy_file(FAKE_DRIVER, program_folder() + "/drivers/GM3000KOVA_Setup.exe");
  const std::string vendor = kova_test::root() + "/drive_c/Program Files/LMKey/GM3000KOVA";
  fs::create_directories(kova_test::root() + "/drive_c/FakeVendor");
  kova_test::write_file(kova_test::root() + "/drive_c/FakeVendor/plan.ini",
                        "[GM3000KOVA_Setup.exe]\r\nRole=install\r\nMode=ok\r\nSilent=1\r\n"
                        "Dir=C:\\Program Files\\LMKey\\GM3000KOVA\r\nFiles=readme.txt\r\n"
                        "Copies=mToken_Monitor.exe|unins000.exe\r\n"
                        "Key=SOFTWARE\\LMKey\\GM3000KOVA\r\nName=InstallPath\r\n"
                        "Value=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
                        "[unins000.exe]\r\nRole=uninstall\r\nMode=ok\r\n"
                        "Dir=C:\\Program Files\\LMKey\\GM3000KOVA\r\nFiles=readme.txt\r\n"
                        "Key=SOFTWARE\\LMKey\\GM3000KOVA\r\nName=InstallPath\r\n"
                        "[mToken_Monitor.exe]\r\nRole=monitor\r\n");
  {
    host::set_program_path(program_folder() + "/Kestrovane.exe");
    HMODULE module = LoadLibraryW(L"TokenSetup.dll");
    ASSERT_NE(module, nullptr);
    auto factory = reinterpret_cast<ITokenSetup* (*)()>(GetProcAddress(module, "DriverManager"));
    ASSERT_NE(factory, nullptr);
    ITokenSetup* setup = factory();
    ASSERT_EQ(setup->InstallDriver(L"vid_055c&pid_e618"), kTokenSetupDone);
    delete setup;
    FreeLibrary(module);
    host::set_program_path("");
  }
  ASSERT_TRUE(fs::exists(vendor + "/unins000.exe"));

  // Its resident program runs; the vendor's uninstallation ends it.
  EXPECT_EQ(repair(), 0);
  const std::string runs = kova_test::read_file(kova_test::root() + "/drive_c/FakeVendor/runs.log");
  EXPECT_NE(runs.find("unins000.exe"), std::string::npos) << runs;
  EXPECT_FALSE(fs::exists(vendor));
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LMKey\\GM3000KOVA"));
  wchar_t state[32] = {};
  GetPrivateProfileStringW(L"LMDriverConfig", L"InstallState", L"<absent>", state, 32,
                           host::windows_path(program_folder() + "/conf/driverCfg.ini").c_str());
  EXPECT_STREQ(state, L"0");
}
}  // namespace
