// Kestrovane.exe in processes of its own on a fresh machine root: one
// instance per logon, the messages other programs may and may not send it,
// the watchdog of Solvara, the crash dump.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "host/extras.h"
#include "program_folder.h"

namespace {
using namespace kes_test;

// Holds a port on 127.0.0.1 that a killed Solvara left: every connection is
// closed at once, unanswered, and no other program on the machine (another
// test's Solvara, which picks from the same port numbers) can take it and
// answer the watchdog's probe in the dead one's place.
class HeldPort {
 public:
  explicit HeldPort(DWORD port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // past the dead one's TIME_WAIT
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    held_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    if (held_)
      closer_ = std::thread([this] {
        while (!stop_) {
          pollfd p{fd_, POLLIN, 0};
          if (poll(&p, 1, 50) > 0)
            if (int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) close(c);
        }
      });
  }
  ~HeldPort() {
    stop_ = true;
    if (closer_.joinable()) closer_.join();
    close(fd_);
  }
  bool held() const { return held_; }
  DWORD port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::atomic<bool> stop_{false};
  std::thread closer_;
};

class KestrovaneProcess : public ::testing::Test {
 protected:
  void SetUp() override { kova_test::init_machine(); }
  void TearDown() override {
    for (auto& p : started_) {
      TerminateProcess(p.second, 1);
      WaitForSingleObject(p.second, 10000);
      CloseHandle(p.second);
    }
    for (auto& p : started_)
      for (DWORD pid : SolvaraChildren(p.first))
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
          TerminateProcess(h, 1);
          CloseHandle(h);
        }
  }
  std::string Folder(const FolderOptions& o) {
    FolderOptions copy = o;
    copy.copy_program = true;
    dir_ = MakeProgramFolder(copy);
    return dir_;
  }
  // Starts the program with the command line's arguments, in the program
  // folder; its log is logs/kova.log under the machine root.
  HANDLE Start(const std::wstring& args) {
    std::wstring exe = host::windows_path(dir_ + "/Kestrovane.exe");
    std::wstring cmd = L"\"" + exe + L"\"" + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cwd = host::windows_path(dir_);
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi))
      return nullptr;
    CloseHandle(pi.hThread);
    started_.push_back({pi.dwProcessId, pi.hProcess});
    return pi.hProcess;
  }
  std::string Log() { return kova_test::read_file(kova_test::root() + "/logs/kova.log"); }
  bool LogHas(const std::string& text, int timeout_ms = 60000) {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeout_ms);
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  HWND MainWindow() { return FindWindowW(nullptr, L"柯斯翎"); }
  // The close that ends the program (the one its exit command makes).
  DWORD EndWithClose(HANDLE process) {
    HWND h = MainWindow();
    EXPECT_TRUE(h);
    EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 8, 0));
    EXPECT_EQ(WaitForSingleObject(process, 15000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    return code;
  }

  std::string dir_;
  std::vector<std::pair<DWORD, HANDLE>> started_;
};

TEST_F(KestrovaneProcess, TrayStartThenASecondStartWakesTheFirstAndEndsAndForeignPointerMessagesAreDropped) {
  FolderOptions o;
  o.solvara = false;
  Folder(o);
  HANDLE first = Start(L" NOTIFYTRAY");
  ASSERT_TRUE(first);
  ASSERT_TRUE(LogHas("main window hidden in the tray"));
  ASSERT_TRUE(WaitUntil([&] { return MainWindow() != nullptr; }));
  const size_t lines_before = Log().size();

  // A second start posts WM_USER+10 to the first and ends at once with 0.
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kova_test::run({"/usr/bin/env", "-C", dir_, dir_ + "/Kestrovane.exe"}, &out), 0) << out;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
            10000);
  EXPECT_TRUE(LogHas("another start of the program brings the main window to the front"));
  EXPECT_EQ(Log().find("[Kestrovne START]", lines_before), std::string::npos);  // the second wrote nothing

  // Messages whose lParam is a pointer never cross from another process.
  HWND h = MainWindow();
  for (UINT m : {WM_USER + 100, WM_USER + 202, WM_USER + 205, WM_USER + 213, WM_USER + 240, WM_USER + 256}) {
    SCOPED_TRACE(m - WM_USER);
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(h, m, 22, 0x1234));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The outside tax-service program's WM_COPYDATA: the text up to its first zero byte.
  char request[] = "{\"a\":1}\0tail";
  COPYDATASTRUCT cds{0, sizeof request - 1, request};
  SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  EXPECT_TRUE(LogHas("outside program request of 7 bytes"));
  // The scalar messages Update sends do cross.
  for (UINT m : {WM_USER + 246, WM_USER + 248, WM_USER + 263}) EXPECT_TRUE(PostMessageW(h, m, 0, 0));
  EXPECT_EQ(EndWithClose(first), 0u);
  EXPECT_TRUE(LogHas("[Kestrovne STOP]  ***"));
}

TEST_F(KestrovaneProcess, StartsAtTheSameMomentLeaveExactlyOneInstance) {
  FolderOptions o;
  o.solvara = false;
  Folder(o);
  std::vector<HANDLE> starts;
  for (int i = 0; i < 4; ++i) starts.push_back(Start(L" NOTIFYTRAY"));
  for (HANDLE h : starts) ASSERT_TRUE(h);
  ASSERT_TRUE(WaitUntil([&] { return MainWindow() != nullptr; }));
  // All but one end on their own with 0, without a word in the log.
  ASSERT_TRUE(WaitUntil([&] {
    int running = 0;
    for (HANDLE h : starts) running += WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    return running == 1;
  }));
  // The one left is up and in its loop.
  ASSERT_TRUE(LogHas("main window hidden in the tray"));
  HANDLE survivor = nullptr;
  for (HANDLE h : starts) {
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
      survivor = h;
      continue;
    }
    DWORD code = 99;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 0u);
  }
  ASSERT_TRUE(survivor);
  std::string log = Log();
  size_t first = log.find("[Kestrovne START]");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("[Kestrovne START]", first + 1), std::string::npos) << log;
  EXPECT_EQ(EndWithClose(survivor), 0u);
}

TEST_F(KestrovaneProcess, OnlyTheSingleArgumentNotifyTrayStartsHidden) {
  FolderOptions o;
  o.solvara = false;
  Folder(o);
  struct Case {
    const wchar_t* args;
    bool hidden;
  } cases[] = {{L" NOTIFYTRAY", true}, {L" notifytray", true}, {L"", false}, {L" NOTIFYTRAY more", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(host::utf8(c.args));
    std::error_code ec;
    fs::remove(kova_test::root() + "/logs/kova.log", ec);
    HANDLE p = Start(c.args);
    ASSERT_TRUE(p);
    ASSERT_TRUE(LogHas("Enter CMainWnd::InitWindow"));
    ASSERT_TRUE(LogHas("main window "));
    EXPECT_EQ(Log().find("main window hidden in the tray") != std::string::npos, c.hidden) << Log();
    ASSERT_TRUE(WaitUntil([&] { return MainWindow() != nullptr; }));
    EXPECT_EQ(EndWithClose(p), 0u);
  }
}

// A Solvara killed from outside is started again as soon as it has gone,
// not at the watchdog's next probe two minutes on, when another program
// might hold its port.
TEST_F(KestrovaneProcess, WatchdogStartsAKilledSolvaraAgainAtOnce) {
  Folder(FolderOptions{});
  HANDLE p = Start(L" NOTIFYTRAY");
  ASSERT_TRUE(p);
  const DWORD me = started_.back().first;
  DWORD first = 0;
  ASSERT_TRUE(WaitUntil([&] {
    auto now = SolvaraChildren(me);
    first = now.size() == 1 ? now[0] : 0;
    return first && PublishedPort() != 0;
  }));
  ASSERT_TRUE(WaitUntil([] { return CurlGetVersion(PublishedPort()) == 0; }));
  ASSERT_TRUE(LogHas("m_isSolvaraLog is true and m_thdCheckSolvara is NULL"));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  DWORD second = 0;
  // Well within the two minutes to the first probe.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto now = SolvaraChildren(me);
        second = now.size() == 1 && now[0] != first ? now[0] : 0;
        return second && CurlGetVersion(PublishedPort()) == 0;
      },
      60000));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
  RecordProperty("kill_to_answer_ms", static_cast<int>(ms));
  EXPECT_TRUE(LogHas(" :Solvara ended", 0));
  EXPECT_EQ(Log().find(" :Solvara  zombie "), std::string::npos);
  EXPECT_EQ(EndWithClose(p), 0u);
  // Ended with the main program, and not started again.
  EXPECT_TRUE(WaitUntil([&] { return SolvaraChildren(me).empty(); }));
}

TEST_F(KestrovaneProcess, WatchdogRestartsAKilledSolvaraAndLeavesAHealthyOneWithoutAPortAlone) {
  Folder(FolderOptions{});
  // The watchdog's two minutes pass in 2 s: time enough for a restarted
  // Solvara to publish its new port before the next probe.
  setenv("KOVA_TIME_SCALE", "60", 1);
  HANDLE p = Start(L" NOTIFYTRAY");
  unsetenv("KOVA_TIME_SCALE");
  ASSERT_TRUE(p);
  const DWORD me = started_.back().first;
  DWORD first = 0;
  ASSERT_TRUE(WaitUntil([&] {
    auto now = SolvaraChildren(me);
    first = now.size() == 1 ? now[0] : 0;
    return first && PublishedPort() != 0;
  }));
  ASSERT_TRUE(WaitUntil([] { return CurlGetVersion(PublishedPort()) == 0; }));
  EXPECT_TRUE(LogHas("m_isSolvaraLog is true and m_thdCheckSolvara is NULL"));

  // Its published port answers nothing (as a hung Solvara's would): a
  // probe fails, Solvara is killed and started again.
  auto held = std::make_unique<HeldPort>(0);
  ASSERT_TRUE(held->held());
  const DWORD first_port = held->port();
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key, L"HTTP Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&first_port), sizeof first_port),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ASSERT_TRUE(LogHas(" :Solvara  zombie "));
  // The one started again answers on a port of its own. (On a slow machine a
  // probe of the dead one's port may come before it published that and end
  // it too: the one that answers is the one that stays.)
  DWORD second = 0;
  ASSERT_TRUE(WaitUntil([&] {
    auto now = SolvaraChildren(me);
    second = now.size() == 1 && now[0] != first ? now[0] : 0;
    const DWORD port = PublishedPort();
    return second && port && port != first_port && CurlGetVersion(port) == 0 && SolvaraChildren(me) == now;
  }));
  held.reset();

  // A healthy Solvara whose port value is gone is not judged, so not killed:
  // removed until the watchdog has seen it missing.
  ASSERT_TRUE(WaitUntil([&] {
    RemovePublishedPort();
    return LogHas("no HTTP Port yet", 0);
  }));
  // Two rounds more, each of which finds the value missing.
  const size_t seen = Count(Log(), "no HTTP Port yet");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "no HTTP Port yet") >= seen + 2; })) << Log();
  auto now = SolvaraChildren(me);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0], second);
  EXPECT_EQ(EndWithClose(p), 0u);
  EXPECT_TRUE(WaitUntil([&] { return SolvaraChildren(me).empty(); }));
}

TEST_F(KestrovaneProcess, ACrashWritesTheDumpBesideTheProgramAndShowsTheMessage) {
  FolderOptions o;
  o.solvara = false;
  o.leave_out = {"RenewAgent.dll"};
  Folder(o);
  // A renewal module that tries to replace the program's crash filter and then faults.
  fs::copy_file(KES_CRASHING_MODULE, dir_ + "/RenewAgent.dll");
  // The person at the screen (the terminal, answering through a pipe) reads
  // the message in its box and closes it; the program ends then.
  std::string out;
  const std::string run = "printf 'button 确定\\n' | KOVA_UI=terminal timeout 60 /usr/bin/env -C '" + dir_ + "' '" +
                          dir_ + "/Kestrovane.exe' ' NOTIFYTRAY'";
  int rc = kova_test::run({"/bin/sh", "-c", run}, &out);
  EXPECT_EQ(rc, 21) << out;  // FatalAppExit
  EXPECT_NE(out.find("box #32770 \"Kestrovane.exe - 致命应用程序退出\" [visible]"), std::string::npos) << out;
  EXPECT_NE(out.find("  text \"出现错误，请将目录下的Kestrovane.dmp反馈给我们，谢谢您的配合！\"\n  button 1 \"确定\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("FatalAppExit: 出现错误，请将目录下的Kestrovane.dmp反馈给我们，谢谢您的配合！"), std::string::npos)
      << out;
  std::string dump = kova_test::read_file(dir_ + "/Kestrovane.dmp");
  EXPECT_EQ(dump.rfind("KOVA-MINIDUMP 1\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("code 0xc0000005 signal 11"), std::string::npos) << dump;
  // Only ntdll's data segments go into the dump: none here.
  EXPECT_EQ(dump.find(" flags 0xf "), std::string::npos);
}

TEST_F(KestrovaneProcess, AMissingSkinEndsWithALogLineAndAnExitCode) {
  FolderOptions o;
  o.solvara = false;
  Folder(o);
  fs::remove(dir_ + "/skin/kova/MainWindow.xml");
  std::string out;
  int rc = kova_test::run({"/usr/bin/env", "-C", dir_, dir_ + "/Kestrovane.exe"}, &out);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(Log().find("MainWindow.xml cannot be read"), std::string::npos) << Log();
}

}  // namespace
