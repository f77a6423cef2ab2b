// Command lines, the process snapshot, process handles and starting programs.
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/extras.h"
#include "host/files.h"
#include "host/process.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::wstring> argv_of(const wchar_t* line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &n);
  std::vector<std::wstring> out;
  if (!argv) return out;
  for (int i = 0; i < n; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

using Items = std::vector<std::wstring>;

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const wchar_t* line;
    Items items;
  } cases[] = {
      {L"\"C:\\Program Files\\Kova\\a.exe\" x  y", {L"C:\\Program Files\\Kova\\a.exe", L"x", L"y"}},
      {L" NOTIFYTRAY", {L"", L"NOTIFYTRAY"}},  // a leading blank leaves the program empty
      {L"a.exe  NOTIFYTRAY ", {L"a.exe", L"NOTIFYTRAY"}},
      {L"C:\\dir\\\"x y", {L"C:\\dir\\\"x", L"y"}},  // the program item takes backslashes and quotes as they are
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},         // 2n+1 backslashes and a quote: n and a quote
      {L"p \"a\\\\\\\\\" c", {L"p", L"a\\\\", L"c"}},  // 2n backslashes and a quote: n, quote toggles
      {L"p a\\\\b", {L"p", L"a\\\\b"}},             // backslashes without a quote stay
      {L"p \"a\"\"b c\"", {L"p", L"a\"b c"}},       // "" inside quotes is one quote
      {L"p \"\" x", {L"p", L"", L"x"}},
      {L"p \"a b\"c\td", {L"p", L"a bc", L"d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(argv_of(c.line), c.items) << std::string(c.line, c.line + wcslen(c.line));

  // An empty line stands for the running program.
  auto self = argv_of(L"");
  ASSERT_EQ(self.size(), 1u);
  EXPECT_FALSE(self[0].empty());
  int n = 0;
  EXPECT_EQ(CommandLineToArgvW(nullptr, &n), nullptr);
}

TEST(CommandLine, JoinedItemsSplitBackWhole) {
  Items items{L"C:\\Program Files\\x.exe", L"plain", L"with blank", L"quote\"in", L"trail\\", L"trail blank\\", L"",
              L"a\\\\\"b", L"; rm -rf / &&"};
  EXPECT_EQ(host::split_command_line(host::join_command_line(items)), items);
  // The process's own line splits into its own arguments.
  auto own = argv_of(GetCommandLineW());
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own[0].find(L"host_process_tests"), std::wstring::npos);
}

// A copy of the peer under a name of the suite, inside the machine's C: drive.
std::string install_peer(const std::string& windows_rel, std::wstring* windows_path) {
  std::string dest = kova_test::root() + "/drive_c/" + windows_rel;
  fs::create_directories(fs::path(dest).parent_path());
  fs::copy_file(KOVA_SYNC_PEER, dest, fs::copy_options::overwrite_existing);
  if (windows_path) *windows_path = host::windows_path(dest);
  return dest;
}

using kova_test::await_file;

DWORD exit_code(HANDLE h) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  return code;
}

// Whether a snapshot taken now lists the process.
bool listed(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) found |= e.th32ProcessID == pid;
  CloseHandle(snap);
  return found;
}

// Each machine root is a machine of its own: its programs do not see, and
// cannot end by name, the programs another root runs.
TEST(Processes, SnapshotListsOnlyTheProcessesOfThisMachineRoot) {
  const std::wstring name = L"KovaRoot" + std::to_wstring(getpid()) + L".exe";
  const std::string peer = install_peer("Kova/" + host::utf8(name), nullptr);
  HANDLE here = host::spawn_process(peer, {name, L"sleep"});
  const std::string root = kova_test::root();
  const std::string other = root + "/other-machine";
  setenv("KOVA_ROOT", other.c_str(), 1);
  HANDLE there = host::spawn_process(peer, {name, L"sleep"});
  setenv("KOVA_ROOT", root.c_str(), 1);
  ASSERT_TRUE(here);
  ASSERT_TRUE(there);
  EXPECT_TRUE(listed(GetCurrentProcessId()));
  EXPECT_TRUE(listed(GetProcessId(here)));
  EXPECT_FALSE(listed(GetProcessId(there)));
  for (HANDLE h : {here, there}) {
    TerminateProcess(h, 4);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
}

// A machine root is its user's alone: another user's programs are not on it,
// even with the same root in their environment, whose file that user cannot
// read (the program would otherwise take root's service for its own).
TEST(Processes, SnapshotListsNoProcessOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const std::wstring name = L"KovaOwn" + std::to_wstring(getpid()) + L".exe";
  const std::string peer = install_peer("Kova/" + host::utf8(name), nullptr);
  HANDLE mine = host::spawn_process(peer, {name, L"sleep"});
  ASSERT_TRUE(mine);
  const std::string pid = std::to_string(GetProcessId(mine));
  EXPECT_EQ(kova_test::run({KOVA_SYNC_PEER, "listed", pid}), 0);
  EXPECT_EQ(kova_test::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KOVA_SYNC_PEER,
                            "listed", pid}),
            1)
      << "another user's snapshot lists root's program of the same root";
  TerminateProcess(mine, 4);
  WaitForSingleObject(mine, 10000);
  CloseHandle(mine);
}

TEST(Processes, SnapshotStartsWithTheIdleProcessAndNamesProgramsByTheirFile) {
  // A name of its own: tests running beside this one may end programs by name.
  const std::wstring name = L"KovaSnap" + std::to_wstring(getpid()) + L".exe";
  std::wstring peer;
  install_peer("Kova/" + host::utf8(name), &peer);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = peer.c_str();
  info.lpParameters = L"sleep";
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_TRUE(info.hProcess);
  DWORD peer_pid = GetProcessId(info.hProcess);

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e - 1;
  EXPECT_FALSE(Process32FirstW(snap, &e));  // the size field must be set
  e.dwSize = sizeof e;
  ASSERT_TRUE(Process32FirstW(snap, &e));
  EXPECT_EQ(e.th32ProcessID, 0u);
  EXPECT_STREQ(e.szExeFile, L"[System Process]");
  bool self = false, child = false;
  while (Process32NextW(snap, &e)) {
    if (e.th32ProcessID == GetCurrentProcessId()) self = std::wstring(e.szExeFile) == L"host_process_tests";
    if (e.th32ProcessID == peer_pid) {
      child = std::wstring(e.szExeFile) == name;
      EXPECT_EQ(e.th32ParentProcessID, GetCurrentProcessId());
    }
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(self);
  EXPECT_TRUE(child);
  CloseHandle(snap);

  EXPECT_EQ(exit_code(info.hProcess), STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  // A second handle from OpenProcess ends the process; both handles see it.
  HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, peer_pid);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(TerminateProcess(opened, 4));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(opened, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code(info.hProcess), 4u);  // the code this process asked for
  EXPECT_FALSE(TerminateProcess(opened, 4));  // already ended
  CloseHandle(opened);
  CloseHandle(info.hProcess);
}

TEST(Processes, AKilledProcessGivingItsMemoryBackIsNoLongerThere) {
  // After a kill the system takes a while to take back a large process's
  // memory; the process runs nothing of its own by then, and a program that
  // ended it and looks for it again must not find it (and start nothing).
  // That while is a few hundredths of a second: the kill is repeated so that
  // the looks fall into it.
  const std::wstring name = L"KovaExit" + std::to_wstring(getpid()) + L".exe";
  const std::string peer = install_peer("Kova/" + host::utf8(name), nullptr);
  // Past the state: ppid pgrp session tty_nr tpgid, then the flags.
  auto exiting = [](DWORD pid) {
    std::string line = kova_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = line.rfind(')');
    if (at == std::string::npos) return true;
    std::istringstream in(line.substr(at + 2));
    std::string state;
    long skip = 0;
    unsigned long flags = 0;
    in >> state >> skip >> skip >> skip >> skip >> skip >> flags;
    return state == "Z" || (flags & 0x4) != 0;  // PF_EXITING
  };
  int listed_on_its_way_out = 0, opened_on_its_way_out = 0;
  for (int round = 0; round < 5; ++round) {
    const std::string ready = kova_test::root() + "/held" + std::to_string(round);
    HANDLE h = host::spawn_process(peer, {name, L"hold-memory", L"256", host::from_utf8(ready)});
    ASSERT_TRUE(h);
    ASSERT_EQ(await_file(ready), "held");
    const DWORD pid = GetProcessId(h);
    ASSERT_TRUE(listed(pid));
    ASSERT_TRUE(TerminateProcess(h, 4));
    // Looked at until the process is gone: once it is seen on its way out,
    // it cannot be opened, and the first snapshot after does not list it.
    bool snapshot_taken = false;
    while (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
      if (!exiting(pid)) continue;
      if (HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        ++opened_on_its_way_out;
        CloseHandle(opened);
      }
      if (!snapshot_taken && listed(pid)) ++listed_on_its_way_out;
      snapshot_taken = true;
    }
    EXPECT_EQ(exit_code(h), 4u);
    CloseHandle(h);
  }
  EXPECT_EQ(opened_on_its_way_out, 0);
  EXPECT_EQ(listed_on_its_way_out, 0);
}

TEST(Processes, ExitCodesAndBadIds) {
  std::wstring peer;
  install_peer("Kova/peer.exe", &peer);
  std::wstring line = L"\"" + peer + L"\" exit 7";
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(0);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code(pi.hProcess), 7u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x7FFFFFF0), nullptr);
  // Another user's process may be watched but not ended (not as root).
  if (geteuid() != 0) {
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(exit_code(GetCurrentProcess()), STILL_ACTIVE);
}

TEST(Processes, Wow64IsOffUnlessSwitchedOn) {
  BOOL wow = TRUE;
  unsetenv("KOVA_WOW64");
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
  setenv("KOVA_WOW64", "1", 1);
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_TRUE(wow);
  EXPECT_TRUE(host::is_wow64());
  unsetenv("KOVA_WOW64");
}

TEST(Shell, ProgramsGetTheirParametersAsArgumentsNeverThroughAShell) {
  std::wstring peer;
  install_peer("Program Files/Kova Suite/Solvara.exe", &peer);
  const std::string out = kova_test::root() + "/args.txt";
  std::wstring params = L"args \"" + host::from_utf8(out) + L"\" \"two words\" $(id) ;echo>x a\\\"b";
  HINSTANCE r = ShellExecuteW(nullptr, L"open", peer.c_str(), params.c_str(), L"C:\\", SW_HIDE);
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  std::string got = await_file(out);
  std::string program = host::utf8(peer);
  EXPECT_EQ(got, program + "\nargs\n" + out + "\ntwo words\n$(id)\n;echo>x\na\"b\ncwd=" + kova_test::root() +
                     "/drive_c\n");
  EXPECT_FALSE(fs::exists(kova_test::root() + "/drive_c/x"));
}

TEST(Shell, WinExecFindsAProgramWhosePathHasBlanksUnquoted) {
  std::wstring peer;
  install_peer("Program Files/Kova Suite/peer.exe", &peer);
  const std::string out = kova_test::root() + "/winexec.txt";
  std::string line = host::to_bytes(peer) + " args " + out + " x";
  EXPECT_GT(WinExec(line.c_str(), SW_HIDE), 31u);
  EXPECT_NE(await_file(out).find("\nargs\n"), std::string::npos);
  EXPECT_EQ(WinExec("C:\\nowhere\\none.exe a", SW_HIDE), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
}

TEST(Shell, DocumentsAndUrlsGoToTheOpener) {
  unsetenv("KOVA_OPENER");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  kova_test::write_file(kova_test::root() + "/drive_c/fix.bat", "echo\r\n");
  struct Case {
    const wchar_t* file;
    const wchar_t* params;
    INT_PTR result;
  } cases[] = {
      {L"C:\\fix.bat", nullptr, 42},
      {L"https://example.invalid/a?b=1", nullptr, 42},
      {L"iexplore.exe", L"http://example.invalid/news", 42},  // no browser here: the address is opened
      {L"C:\\missing.txt", nullptr, SE_ERR_FNF},
      {L"C:\\nowhere\\Kestrovane.exe", nullptr, SE_ERR_PNF},
      {L"Kestrovane.exe", nullptr, SE_ERR_FNF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", c.file, c.params, nullptr, SW_SHOWNORMAL)),
              c.result);
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/run/opened.log"),
            "open\tC:\\fix.bat\t\nopen\thttps://example.invalid/a?b=1\t\nopen\thttp://example.invalid/news\t\n");

  // With an opener set, it is started with the target (a local file by its
  // Linux path) and the parameters.
  const std::string opener = kova_test::root() + "/opener.sh", out = kova_test::root() + "/opener.txt";
  kova_test::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + out + "'\necho >> '" + out + "'\n");
  chmod(opener.c_str(), 0755);
  setenv("KOVA_OPENER", opener.c_str(), 1);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"print";
  info.lpFile = L"C:\\fix.bat";
  info.lpParameters = L"/p \"two words\"";
  EXPECT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);  // documents give no process
  info.lpFile = L"C:\\missing.txt";
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  kova_test::wait_until([&] { return kova_test::read_file(out).find('\n') != std::string::npos; });
  EXPECT_EQ(kova_test::read_file(out), kova_test::root() + "/drive_c/fix.bat|/p|two words|\n");
  unsetenv("KOVA_OPENER");
}

// On a desktop an open goes to the desktop's opener, the first xdg-open in
// PATH, with the one target; KOVA_OPENER still comes first, and a run
// without a desktop (or told to stay headless) keeps the record.
TEST(Shell, OnADesktopOpenGoesToXdgOpen) {
  const std::string bin = kova_test::root() + "/bin", out = kova_test::root() + "/xdg.txt";
  fs::create_directories(bin);
  kova_test::write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + out +
                                               "'\ncut -d' ' -f6 /proc/$$/stat >> '" + out + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string opener = kova_test::root() + "/opener.sh", opener_out = kova_test::root() + "/opener.txt";
  kova_test::write_file(opener, "#!/bin/sh\nprintf '%s|\\n' \"$@\" >> '" + opener_out + "'\n");
  chmod(opener.c_str(), 0755);
  kova_test::write_file(kova_test::root() + "/drive_c/报告 1.pdf", "%PDF");
  fs::create_directories(kova_test::root() + "/drive_c/Docs");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  unsetenv("KOVA_OPENER");
  unsetenv("WAYLAND_DISPLAY");

  struct Case {
    const char* display;
    const char* wayland;
    const char* ui;
    const char* opener;
    const wchar_t* verb;
    const wchar_t* file;
    const wchar_t* params;
    const char* where;  // "xdg", "opener" or "log"
  } cases[] = {
      {":7", nullptr, nullptr, nullptr, L"open", L"C:\\报告 1.pdf", L"/x", "xdg"},
      {nullptr, "wayland-0", nullptr, nullptr, nullptr, L"https://example.invalid/a?b=1&c", nullptr, "xdg"},
      {":7", nullptr, nullptr, nullptr, L"explore", L"C:\\Docs", nullptr, "xdg"},
      {":7", nullptr, nullptr, nullptr, L"open", L"iexplore.exe", L" http://example.invalid/news", "xdg"},
      {":7", nullptr, "terminal", nullptr, L"open", L"C:\\Docs", nullptr, "xdg"},
      {":7", nullptr, "headless", nullptr, L"open", L"C:\\Docs", nullptr, "log"},
      {nullptr, nullptr, nullptr, nullptr, L"open", L"C:\\Docs", nullptr, "log"},
      {":7", nullptr, nullptr, nullptr, L"print", L"C:\\报告 1.pdf", nullptr, "log"},
      {":7", nullptr, nullptr, "set", L"open", L"C:\\报告 1.pdf", L"/x", "opener"},
  };
  auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  std::string want_xdg, want_log, want_opener;
  const std::string sid = std::to_string(getsid(0));
  for (const auto& c : cases) {
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    put("KOVA_UI", c.ui);
    put("KOVA_OPENER", c.opener ? opener.c_str() : nullptr);
    size_t before = kova_test::read_file(out).size();
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, c.verb, c.file, c.params, nullptr, SW_SHOWNORMAL)), 42)
        << c.where;
    std::string target = host::utf8(c.file);
    if (target.rfind("C:\\", 0) == 0) target = kova_test::root() + "/drive_c/" + target.substr(3);
    if (std::string(c.where) == "xdg") {
      if (host::utf8(c.file) == "iexplore.exe") target = "http://example.invalid/news";
      // One target, no parameters; the opener runs in a session of its own.
      ASSERT_TRUE(kova_test::wait_until([&] {
        std::string got = kova_test::read_file(out);
        return got.size() > before && got.back() == '\n';
      })) << target;
      std::string line = kova_test::read_file(out).substr(before);
      EXPECT_EQ(line.substr(0, target.size() + 1), target + "|");
      EXPECT_NE(line.substr(target.size() + 1), sid + "\n") << line;
    } else if (std::string(c.where) == "opener") {
      want_opener += target + "|\n/x|\n";
    } else {
      want_log += host::utf8(c.verb) + "\t" + host::utf8(c.file) + "\t\n";
    }
  }
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/run/opened.log"), want_log);
  kova_test::wait_until([&] { return kova_test::read_file(opener_out).size() >= want_opener.size(); });
  EXPECT_EQ(kova_test::read_file(opener_out), want_opener);

  // No opener on the desktop: no association.
  setenv("PATH", "/nonexistent", 1);
  put("KOVA_OPENER", nullptr);
  put("KOVA_UI", nullptr);
  put("DISPLAY", ":7");
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\Docs", nullptr, nullptr, SW_SHOWNORMAL)),
            SE_ERR_NOASSOC);
  setenv("PATH", path.c_str(), 1);
  unsetenv("DISPLAY");
}
}  // namespace
