// CipherDesk.exe as a child process: the Explorer entries it writes and
// removes, its command line, and a whole encrypt / open round through the
// shell's verbs with a scripted user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/extras.h"

namespace {

using namespace cipherdesk_test;

std::string program() { return kova_test::stage_dir() + "/CipherDesk.exe"; }

// The text of a value under HKEY_CLASSES_ROOT; "<none>" when the key or value is missing.
std::wstring hkcr(const std::wstring& key, const wchar_t* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<none>";
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return L"<none>";
  return type == REG_SZ ? std::wstring(buf) : L"<not text>";
}

bool key_exists(const std::wstring& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

int run(const std::vector<std::string>& args, const std::string& script = "") {
  if (!script.empty()) {
    setenv("KOVA_UI_SCRIPT", file("ui.txt", script).c_str(), 1);
  } else {
    unsetenv("KOVA_UI_SCRIPT");
  }
  std::vector<std::string> argv = {program()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int rc = kova_test::run(argv, &out);
  EXPECT_EQ(rc, 0) << out;
  return rc;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override { kova_test::init_machine(); }
};

TEST_F(Program, InstallWritesTheEightEntriesAndUninstallRemovesThem) {
  // The commands name the program as its starter wrote it (here a path with "/").
  const std::wstring exe = host::from_utf8(program());
  const std::wstring folder = exe.substr(0, exe.find_last_of(L'/') + 1);
  auto cmd = [&](const wchar_t* verb) { return L"\"" + exe + L"\" " + verb + L" \"%1\""; };
  // Something else already under .kova goes with it.
  HKEY stray = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L".kova\\shell\\old\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &stray, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stray);
  for (const char* verb : {"installCipherDesk", "INSTALLcipherdesk"}) {
    SCOPED_TRACE(verb);
    run({verb});
    EXPECT_EQ(hkcr(L"*\\shell\\CA文件加密", L"icon"), folder + L"conf\\crypt_enc.ico");
    EXPECT_EQ(hkcr(L"*\\shell\\CA文件加密\\command", L""), cmd(L"encryptFile"));
    EXPECT_EQ(hkcr(L".kova\\DefaultIcon", L""), folder + L"conf\\crypt_encFile.ico");
    EXPECT_EQ(hkcr(L".kova\\shell\\open\\command", L""), cmd(L"openDecFile"));
    EXPECT_EQ(hkcr(L".kova\\shell\\CA文件加密", L"icon"), folder + L"conf\\crypt_enc.ico");
    EXPECT_EQ(hkcr(L".kova\\shell\\CA文件加密\\command", L""), cmd(L"encryptFile"));
    EXPECT_EQ(hkcr(L".kova\\shell\\CA文件解密", L"icon"), folder + L"conf\\crypt_dec.ico");
    EXPECT_EQ(hkcr(L".kova\\shell\\CA文件解密\\command", L""), cmd(L"decryptFile"));
    // The menu shows the verb keys' names: they carry no text of their own.
    EXPECT_EQ(hkcr(L".kova\\shell\\CA文件加密", L""), L"<none>");
    EXPECT_FALSE(key_exists(L".kova\\shell\\old"));
  }
  // The icons the entries name are in the program folder.
  for (const char* icon : {"crypt_enc.ico", "crypt_dec.ico", "crypt_encFile.ico"})
    EXPECT_TRUE(fs::exists(kova_test::stage_dir() + "/conf/" + icon)) << icon;
  run({"uninstallCipherDesk"});
  EXPECT_FALSE(key_exists(L"*\\shell\\CA文件加密"));
  EXPECT_FALSE(key_exists(L".kova"));
  EXPECT_TRUE(key_exists(L"*"));
}

TEST_F(Program, OtherCommandLinesDoNothing) {
  // A bare program name has no folder to put the icons in: nothing is written.
  std::string out;
  const std::string link = kova_test::root() + "/bin";
  fs::create_directories(link);
  fs::create_symlink(program(), link + "/CipherDesk.exe");
  const std::string path = std::string("PATH=") + link + ":" + std::getenv("PATH");
  EXPECT_EQ(kova_test::run({"/usr/bin/env", path, "CipherDesk.exe", "installCipherDesk"}, &out), 0) << out;
  // No arguments, unknown verbs and too many arguments print the usage and
  // show no window (it would wait for ever); only a bare start is no mistake.
  unsetenv("KOVA_UI_SCRIPT");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate", "x"}, {"encryptFile", "a", "b"}, {"installCipherDesk", "x", "y"}}) {
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string shown;
    EXPECT_EQ(kova_test::run(argv, &shown), args.empty() ? 0 : 2) << shown;
    EXPECT_NE(shown.find("usage:"), std::string::npos) << shown;
  }
  EXPECT_FALSE(key_exists(L".kova"));
  EXPECT_FALSE(key_exists(L"*\\shell\\CA文件加密"));
}

TEST_F(Program, EncryptWithoutAPathTellsTheMissingFile) {
  // The person at the terminal (a pipe) is shown the window of a missing
  // source and confirms it; a second window would find nobody to answer and
  // the time limit would end the program.
  unsetenv("KOVA_UI_SCRIPT");
  std::string out;
  const int rc = kova_test::run(
      {"/bin/sh", "-c", "printf 'click okbtn\\n' | KOVA_UI=terminal timeout 60 '" + program() + "' encryptFile"}, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("文件不存在"), std::string::npos) << out;
}

TEST_F(Program, EncryptThenOpenThroughTheVerbsRemovesThePlainTextOnConfirm) {
  prepare_machine();
  make_key("R1", "rsa", "Zhang San");
  const std::string doc = file("季度 report.txt", "the numbers");
  run({"encryptFile", doc}, "dialog 选择证书 => click 203:0; click 1\nany 文件加密成功 => click okbtn\n");
  const std::string envelope = kova_test::root() + "/季度 report_enc.kova";
  ASSERT_TRUE(fs::exists(envelope));
  run({"openDecFile", envelope},
      "dialog 选择证书 => click 203:0; click 1\n"
      "always dialog 请输入用户PIN码 => type 1001 111111; click 1\n"
      "any 文件解密并打开成功 => click okbtn\n");
  // The decrypted file went to the opener, and was removed when the user confirmed.
  const std::string log = kova_test::read_file(kova_test::root() + "/run/opened.log");
  ASSERT_NE(log.find("open\t"), std::string::npos) << log;
  const std::string opened = log.substr(log.find('\t') + 1, log.find('\t', log.find('\t') + 1) - log.find('\t') - 1);
  EXPECT_EQ(opened.substr(opened.size() - 4), ".txt");
  EXPECT_FALSE(fs::exists(host::unix_path(host::from_utf8(opened))));
}

TEST_F(Program, TheSkinsCloseBoxConfirmsLikeOk) {
  prepare_machine();
  make_key("R1", "rsa", "Zhang San");
  const std::string doc = file("memo.txt", "memo");
  run({"encryptFile", doc}, "dialog 选择证书 => click 203:0; click 1\nany 文件加密成功 => click okbtn\n");
  run({"openDecFile", kova_test::root() + "/memo_enc.kova"},
      "dialog 选择证书 => click 203:0; click 1\n"
      "always dialog 请输入用户PIN码 => type 1001 111111; click 1\n"
      "any 文件解密并打开成功 => close\n");
  const std::string log = kova_test::read_file(kova_test::root() + "/run/opened.log");
  const size_t a = log.find('\t') + 1;
  const std::string opened = log.substr(a, log.find('\t', a) - a);
  ASSERT_FALSE(opened.empty()) << log;
  EXPECT_FALSE(fs::exists(host::unix_path(host::from_utf8(opened))));
}

}  // namespace
