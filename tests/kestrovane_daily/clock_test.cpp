// The server's clock as the check reads it, the push thread's count, and
// the root certificates that the one-click check imports from the files
// beside the program.
#include <ctime>

#include "daily_fixture.h"

namespace {
using namespace daily_test;

class Clock : public DailyWork {
 protected:
  void Up(const std::string& time_answer) {
    if (!time_answer.empty()) server_.set_answer("/vane/QueryCert.asp", time_answer);
    Folder({"SealKeeper.dll", "RenewAgent.dll"});
    Servers({{server_.port(), "up"}});
    Services();
    Start();
  }
  peers::SuiteServer server_;
};

TEST_F(Clock, ServerTimeIsTakenOnlyFromFourteenDigitsOfARealTime) {
  Up("");
  const struct {
    const char* answer;
    bool taken;
  } cases[] = {
      {"20240229235959", true},   {"20261215240000", false}, {"20261215236000", false},
      {"20261215235960", false},  {"20230229083000", false}, {"19691231235959", false},
      {"2026121508300", false},   {"202612150830000", false}, {"<html>busy</html>", false},
  };
  for (const auto& c : cases) {
    server_.set_answer("/vane/QueryCert.asp", c.answer);
    const std::time_t before = std::time(nullptr);
    const ATL::CTime t = wnd_.load()->GetServerTime();
    const std::time_t after = std::time(nullptr);
    if (c.taken) {
      EXPECT_EQ(host::utf8(t.Format(L"%Y%m%d%H%M%S").GetString()), c.answer);
    } else {
      // The local clock instead.
      EXPECT_GE(t.GetTime(), before) << c.answer;
      EXPECT_LE(t.GetTime(), after) << c.answer;
    }
  }
  // No server answering at all: the local clock too.
  server_.set_status(500);
  const std::time_t before = std::time(nullptr);
  EXPECT_GE(wnd_.load()->GetServerTime().GetTime(), before);
}

TEST_F(Clock, RequestedCheckCountsTheDaysAgainstTheServersClock) {
  // The key's certificate ends in 20 days by this machine's clock; the
  // server's clock is 100 days behind, so it has 120 days left.
  tagCertInfo c;
  c.strCN = L"Server Clock";
  c.strSerialNum = L"0c10c4";
  c.strPidVid = L"vid_055c&pid_e618";
  c.tmNotAfter = ATL::CTime(std::time(nullptr) + 20L * 86400);
  const ATL::CTime behind(std::time(nullptr) - 100L * 86400);
  before_create_ = [&](CMainWnd* wnd) { wnd->CertPage().m_certList.push_back(c); };
  Up(host::utf8(behind.Format(L"%Y%m%d%H%M%S").GetString()));
  ASSERT_TRUE(user_->add_rule(L"dialog 延期提示 => click okbtn"));
  // The check at start comes first (one check runs at a time, and a request
  // made while it runs is dropped); it shows nothing.
  ASSERT_TRUE(
      WaitUntil([&] { return Log().find("certificate check: no extension needed") != std::string::npos; }, 30000))
      << Log();
  wnd_.load()->StartCertCheckThread();
  ASSERT_TRUE(WaitUntil([&] { return user_->rules_left() == 0; }, 30000)) << Log();
  bool told = false, waited = false;
  for (const auto& r : host::ui::history()) {
    for (const auto& t : r.texts)
      if (t == L"证书：Server Clock 不需要延期.") told = true;
    if (r.class_name == L"CWaitFreshDlg") {
      waited = true;
      EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), L"正在获取证书信息，请稍候..."), r.texts.end());
    }
  }
  EXPECT_TRUE(told);
  EXPECT_TRUE(waited);
}

// The counter values the push thread logged between two of its lines.
std::vector<int> TicksBefore(const std::string& log, size_t end) {
  std::vector<int> out;
  size_t line_start = log.rfind('\n', end == 0 ? 0 : end - 1);
  size_t stop = line_start == std::string::npos ? 0 : line_start;
  size_t at = 0;
  while (at < stop) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos || nl > stop) nl = stop;
    const std::string line = log.substr(at, nl - at);
    if (line.rfind("INFO ", 0) == 0 && line.size() > 5 &&
        line.find_first_not_of("0123456789", 5) == std::string::npos)
      out.push_back(std::atoi(line.c_str() + 5));
    at = nl + 1;
  }
  return out;
}

TEST_F(Clock, PushQueriesComeAfter120TicksAnd30AfterAKeyArrival) {
  // The count is of the thread's one-second ticks, which the test clock
  // shortens: what is checked is the count, not the time it took.
  setenv("KOVA_TIME_SCALE", "200", 1);
  Folder({"SealKeeper.dll", "RenewAgent.dll"});
  Servers({{server_.port(), "up"}});
  Services();
  std::string cfg = kova_test::read_file(dir_ + "/conf/ExCfg.ini");
  const size_t at = cfg.find("ISSHOWLOG=false");
  ASSERT_NE(at, std::string::npos) << cfg;
  cfg.replace(at, 15, "ISSHOWLOG=true");
  kova_test::write_file(dir_ + "/conf/ExCfg.ini", cfg);
  Start();
  // The main program logs in the ANSI code page.
  const std::string query = host::to_bytes(L"等待结束，开始到后台查询推送消息.");
  const std::string reset_line = host::to_bytes(L"检测到等待时间变更");
  ASSERT_TRUE(WaitUntil([&] { return Log().find(query) != std::string::npos; }, 60000)) << Log();
  std::string log = Log();
  size_t first = log.find(query);
  std::vector<int> ticks = TicksBefore(log, first);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.back(), 120);
  EXPECT_EQ(log.substr(0, first).find(reset_line), std::string::npos);
  // After the query the interval is two hours.
  EXPECT_TRUE(WaitUntil([&] { return wnd_.load()->PushInterval() == 7200; }));

  // A key arrives: the count starts again and ends at 30.
  ASSERT_TRUE(WaitUntil([&] { return Log().find(reset_line) != std::string::npos; }));
  const size_t reset_seen = Log().size();
  wnd_.load()->SetMsgPushMode(1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string l = Log();
        return l.find(reset_line, reset_seen) != std::string::npos && l.find(query, reset_seen) != std::string::npos;
      },
      60000))
      << Log();
  log = Log();
  const size_t reset = log.find(reset_line, reset_seen);
  const size_t second = log.find(query, reset);
  ticks = TicksBefore(log.substr(reset), second - reset);
  // The interval's own log line ("30") may stand between; the count is 1..30.
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.back(), 30);
  EXPECT_TRUE(WaitUntil([&] { return wnd_.load()->PushInterval() == 7200; }));
}

// A root certificate of the maker's name, DER.
std::string MakeRoot(const std::string& cn) {
  const std::string key = kova_test::root() + "/" + cn + ".key", der = kova_test::root() + "/" + cn + ".der";
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                            "-subj", "/C=CN/O=Kova/CN=" + cn, "-days", "3650", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign", "-outform", "DER", "-out", der},
                           &out),
            0)
      << out;
  return kova_test::read_file(der);
}

bool KeyExists(const std::wstring& path) {
  HKEY k = nullptr;
  const bool found = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
  if (k) RegCloseKey(k);
  return found;
}

TEST_F(Clock, OneClickCheckImportsOnlyTheMissingRootsWhoseFilesExist) {
  unsetenv("KOVA_TIME_SCALE");  // the import waits 300 ms for regedit, as on Windows
  Folder({"RenewAgent.dll"});
  Servers({{server_.port(), "up"}});
  Services();
  // KOVA_ROOT is in the root store; TAVO_ROOT_RSA only in its file; the
  // files of the two others are missing. Each file also leaves a mark.
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, MakeRoot("KOVA_ROOT")));
  const std::string tavo = MakeRoot("TAVO_ROOT_RSA");
  std::vector<std::wstring> before_keys;
  {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", 0,
                            KEY_READ, &k),
              ERROR_SUCCESS);
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD n = 256;
      if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      before_keys.push_back(name);
    }
    RegCloseKey(k);
  }
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, tavo));
  std::wstring tavo_key;
  {
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates", 0, KEY_READ, &k);
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD n = 256;
      if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (std::find(before_keys.begin(), before_keys.end(), name) == before_keys.end()) tavo_key = name;
    }
    RegCloseKey(k);
  }
  ASSERT_FALSE(tavo_key.empty());
  const std::wstring tavo_path = L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + tavo_key;
  fs::create_directories(dir_ + "/rootcert");
  const std::string exported = kova_test::root() + "/tavo.reg";
  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regedit.exe", "/e", exported,
                            "HKEY_CURRENT_USER\\" + host::utf8(tavo_path)},
                           &out),
            0)
      << out;
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, tavo_path.c_str()), ERROR_SUCCESS);
  auto mark = [](const char* file) {
    return std::string("\r\n[HKEY_CURRENT_USER\\Software\\KovaRootMarks]\r\n\"") + file + "\"=\"1\"\r\n";
  };
  // regedit writes its export in UTF-16 with a byte-order mark; the mark goes in the same form.
  std::wstring text = host::to_wide(kova_test::read_file(exported), CP_UTF8);
  {
    const std::string raw = kova_test::read_file(exported);
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
      text.assign(reinterpret_cast<const char16_t*>(raw.data() + 2),
                  reinterpret_cast<const char16_t*>(raw.data() + raw.size()));
    }
  }
  auto write_reg = [&](const std::string& name, const std::wstring& body) {
    const std::wstring all = body + host::to_wide(mark(name.c_str()), CP_UTF8);
    std::string bytes = "\xFF\xFE";
    for (wchar_t ch : all) {
      bytes += static_cast<char>(ch & 0xFF);
      bytes += static_cast<char>((ch >> 8) & 0xFF);
    }
    kova_test::write_file(dir_ + "/rootcert/" + name, bytes);
  };
  write_reg("TVCSP.reg", text);
  write_reg("phCSP.reg", L"Windows Registry Editor Version 5.00\r\n");
  Start();
  CMainWnd* wnd = wnd_;
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 228, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return KeyExists(tavo_path); }, 20000));
  // The import makes the key before it sets the mark's value in it.
  ASSERT_TRUE(WaitUntil([] {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KovaRootMarks", 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    const bool set = RegQueryValueExW(k, L"TVCSP.reg", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(k);
    return set;
  }));
  // The root already there was not imported again.
  HKEY marks = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KovaRootMarks", 0, KEY_READ, &marks), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(marks, L"phCSP.reg", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(marks, L"TVCSP.reg", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(marks);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KovaRootMarks"), ERROR_SUCCESS);

  // The next check finds both roots: nothing is imported, both are listed.
  // Each check runs whole in the window's handling of its message.
  ASSERT_TRUE(PostedHandled(hwnd_));
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 228, 0, 0));
  ASSERT_TRUE(PostedHandled(hwnd_));
  std::vector<std::string> names;
  for (const auto& r : wnd->CertPage().m_rootList) names.push_back(host::utf8(r.strCN.GetString()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KOVA_ROOT", "TAVO_ROOT_RSA"}));
  EXPECT_FALSE(KeyExists(L"Software\\KovaRootMarks"));
}

}  // namespace
