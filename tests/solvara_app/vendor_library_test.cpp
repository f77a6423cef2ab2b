// A vendor's Linux SKF library, named by the system table (keys.d) and not
// installed in the program folder or System32: the real Solvara loads it from
// where the package put it and signs through it; a library that is missing or
// cannot load is a line in the log, and the service answers on.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <json/json.h>

#include "Base64.h"
#include "host/extras.h"
#include "kova_test/openssl.h"
#include "solvara_fixture.h"

namespace fs = std::filesystem;

namespace {
constexpr char kLongmai[] = "Longmai mToken GM3000 for KOVA CSP V1.1";

HANDLE Start() {
  std::wstring exe = host::windows_path(kova_test::stage_dir() + "/Solvara/Solvara.exe");
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

Json::Value Call(DWORD port, const std::string& body) {
  std::string out;
  kova_test::run({"/usr/bin/curl", "-s", "--max-time", "60", "-X", "POST", "--data", body,
                  "http://127.0.0.1:" + std::to_string(port) + "/caclient"},
                 &out);
  Json::Value v;
  Json::Reader().parse(out, v);
  return v;
}

// The log lines of the service that name `marker`, wherever its log of the day is.
std::string LogLinesWith(const std::string& marker) {
  std::string found;
  for (const std::string& dir :
       {kova_test::stage_dir() + "/logs", kova_test::stage_dir() + "/Logs", kova_test::root()}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() != ".log") continue;
      std::ifstream in(it->path());
      for (std::string line; std::getline(in, line);)
        if (line.find(marker) != std::string::npos) found += line + "\n";
    }
  }
  return found;
}

class VendorLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = kova_test::root() + "/keys.d";
    fs::create_directories(table_);
    setenv("KOVA_KEYS_D", table_.c_str(), 1);
    rules_ = kova_test::root() + "/rules.txt";
    kova_test::write_file(rules_, "always dialog PIN码 => type 1007 111111; click 1\n");
    setenv("KOVA_UI_SCRIPT", rules_.c_str(), 1);
    kova_test::init_machine();
    softtoken({"create", "LM1", "--user-pin", "111111", "--retries", "6"});  // a Longmai GM3000: vid_055c&pid_e618
    softtoken({"container", "LM1", "SM2_C", "--type", "sm2"});
    softtoken({"issue", "LM1", "SM2_C", "--subject", "CN=Vendor Lib,O=Org,C=CN"});
    softtoken({"plug", "LM1"});
  }
  void TearDown() override {
    if (solvara_) {
      TerminateProcess(solvara_, 1);
      WaitForSingleObject(solvara_, 10000);
      CloseHandle(solvara_);
    }
    unsetenv("KOVA_KEYS_D");
    unsetenv("KOVA_UI_SCRIPT");
  }
  void Table(const std::string& library) {
    kova_test::write_file(table_ + "/longmai.conf", std::string("[CSP]\nName=") + kLongmai + "\nLibrary=" + library +
                                                        "\nVendor=Longmai\nPackage=longmai-gm3000-skf\n"
                                                        "DeviceIds=vid_055c&pid_e618\n");
  }
  DWORD Run() {
    // The port a killed service published stays; the new one's is awaited.
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
      RegDeleteValueW(k, L"HTTP Port");
      RegCloseKey(k);
    }
    solvara_ = Start();
    if (!solvara_) return 0;
    return WaitForPort();
  }
  std::string table_, rules_;
  HANDLE solvara_ = nullptr;
};
}  // namespace

TEST_F(VendorLibrary, TheRealServiceLoadsItFromTheTableAndItsSignatureVerifies) {
  // Outside the program folder and the machine, as /opt/vendor/lib is.
  const std::string library = fs::canonical(kova_test::build_dir() + "/vendor-libs/libkova-skf-standin.so").string();
  Table(library);
  const DWORD port = Run();
  ASSERT_NE(port, 0u);
  const std::string users = Call(port, R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  ASSERT_NE(users.find("Vendor Lib||"), std::string::npos) << users;
  std::string id = users.substr(users.find("Vendor Lib||") + 12);
  id = id.substr(0, id.find("&&&"));

  const std::string maps = kova_test::read_file("/proc/" + std::to_string(GetProcessId(solvara_)) + "/maps");
  EXPECT_NE(maps.find(library), std::string::npos);
  EXPECT_EQ(maps.find("mtoken_gm3000_kova.dll"), std::string::npos);  // the program folder's copy is not the one

  const std::string data = "vendor library data";
  Json::Value r = Call(port, R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":")" + data + "\"}");
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(r["Cert"].asString()), data,
                                                Base64Decode(r["SignData"].asString())));
}

// Missing, and present but no library of this computer: the key is not
// listed, the log says which library and why (the Windows loader's code), and
// the service answers the next request.
TEST_F(VendorLibrary, AMissingOrBrokenLibraryIsALogLineAndTheServiceGoesOn) {
  const std::string broken = kova_test::root() + "/opt-vendor/libbroken.so";
  kova_test::write_file(broken, "/* GNU ld script */\nINPUT(-lgm3000)\n");
  const std::string missing = kova_test::root() + "/opt-vendor/libmissing.so";
  struct Case {
    std::string library;
    std::string code;
  } cases[] = {{missing, "ErrorCode = 126"}, {broken, "ErrorCode = 193"}};
  for (const auto& c : cases) {
    Table(c.library);
    const DWORD port = Run();
    ASSERT_NE(port, 0u) << c.library;
    const std::string users = Call(port, R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    EXPECT_EQ(users.find("Vendor Lib"), std::string::npos) << users;
    // The log names the library as the program has it, in Windows form; the
    // root's own folder name keeps another run's lines out.
    const std::string marker =
        fs::path(kova_test::root()).filename().string() + "\\opt-vendor\\" + fs::path(c.library).filename().string();
    EXPECT_TRUE(kova_test::wait_until([&] { return LogLinesWith(marker).find(c.code) != std::string::npos; }))
        << marker << "\n"
        << LogLinesWith(marker);
    EXPECT_EQ(Call(port, R"({"url":"SOF_GetVersion"})")["resultCode"].asString(), "0");
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(solvara_, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    TerminateProcess(solvara_, 1);
    WaitForSingleObject(solvara_, 10000);
    CloseHandle(solvara_);
    solvara_ = nullptr;
  }
}
