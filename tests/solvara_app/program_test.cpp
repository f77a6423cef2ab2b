// Solvara.exe in a process of its own.
#include <sys/stat.h>

#include <filesystem>

#include "host/extras.h"
#include "solvara_fixture.h"

namespace {

std::wstring exe_path(const std::string& folder) { return host::windows_path(folder + "/Solvara.exe"); }

HANDLE Start(const std::string& folder) {
  std::wstring exe = exe_path(folder);
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

void Stop(HANDLE process) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

class SolvaraProgram : public ::testing::Test {
 protected:
  void SetUp() override { kova_test::init_machine(); }
};

}  // namespace

TEST_F(SolvaraProgram, PublishesItsPortAndAnswersCurlWhileASecondStartEndsAtOnce) {
  HANDLE first = Start(kova_test::stage_dir() + "/Solvara");
  ASSERT_TRUE(first);
  DWORD port = WaitForPort();
  ASSERT_NE(port, 0u);
  std::string out;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/caclient";
  ASSERT_EQ(kova_test::run({"/usr/bin/curl", "-s", "-i", "--max-time", "20", "-X", "POST", "--data",
                            R"({"url":"SOF_GetVersion"})", url},
                           &out),
            0);
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\nServer: Apache-Coyote/1.1\r\nAccess-Control-Allow-Origin: *\r\n"
                      "Content-Type: application/json;charset=UTF-8\r\nContent-Length: ",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\r\nDate: "), std::string::npos);
  EXPECT_EQ(BodyOf(out), "{\n   \"puiVersion\" : \"1.0.0.1\",\n   \"resultCode\" : \"0\"\n}\n");

  // A second instance ends at once with code 0; the first keeps its port.
  std::string second_out;
  EXPECT_EQ(kova_test::run({kova_test::stage_dir() + "/Solvara/Solvara.exe"}, &second_out), 0);
  EXPECT_EQ(PublishedPort(), port);
  EXPECT_NE(BodyOf(Post(static_cast<u_short>(port), R"({"url":"GetVersion"})")).find("1.0.0.1"), std::string::npos);
  Stop(first);
}

TEST_F(SolvaraProgram, WithoutConfigIniItEndsAndPublishesNoPort) {
  std::string dir = MakeProgramDir("");
  std::string exe = dir + "/Solvara.exe";
  kova_test::write_file(exe, kova_test::read_file(kova_test::stage_dir() + "/Solvara/Solvara.exe"));
  chmod(exe.c_str(), 0755);
  std::string out;
  int rc = kova_test::run({exe}, &out);
  EXPECT_NE(rc, -1) << out;
  EXPECT_EQ(PublishedPort(), 0u);
}

// The shipped device table on the staged program folder: the Longmai key's
// interface library is found where the stage puts it, beside Solvara\.
TEST_F(SolvaraProgram, ListsAPluggedLongmaiKeyThroughTheShippedDeviceTable) {
  softtoken({"register-all", kova_test::stage_dir()});
  softtoken({"create", "LM1", "--user-pin", "111111"});  // a Longmai GM3000: vid_055c&pid_e618
  softtoken({"plug", "LM1"});
  // The Longmai driver's SKF library, in System32 where the driver puts it.
  const std::string system32 = kova_test::root() + "/drive_c/Windows/System32";
  std::filesystem::create_directories(system32);
  std::filesystem::create_symlink(std::filesystem::absolute(kova_test::stage_dir() + "/mtoken_gm3000_kova.dll"),
                                  system32 + "/mtoken_gm3000_kova.dll");
  HANDLE solvara = Start(kova_test::stage_dir() + "/Solvara");
  ASSERT_TRUE(solvara);
  DWORD port = WaitForPort();
  ASSERT_NE(port, 0u);
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/curl", "-s", "--max-time", "20", "-X", "POST", "--data",
                            R"({"url":"GetDeviceIDList"})", "http://127.0.0.1:" + std::to_string(port) + "/caclient"},
                           &out),
            0);
  // The key's ID is its SKF device name, which the key is created with.
  EXPECT_EQ(out, "{\n   \"IDList\" : \"LongmaiGM3000||LM1\",\n   \"resultCode\" : \"0\"\n}\n");
  Stop(solvara);
}
