// The process and system helpers and the mutex and semaphore wrappers.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Commfunc.h"
#include "Mutex.h"
#include "RegKey.h"
#include "Semaphore.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/process.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {
// The peer under a program name of its own: other tests running at the same
// time must never find (or kill) it by name.
struct Program {
  std::wstring name, path;
};
Program install_peer(const std::string& stem) {
  Program p;
  std::string name = stem + std::to_string(getpid()) + ".exe";
  std::string dest = kova_test::root() + "/drive_c/Kova/" + name;
  fs::create_directories(fs::path(dest).parent_path());
  fs::copy_file(KOVA_SYNC_PEER, dest, fs::copy_options::overwrite_existing);
  p.name = host::from_utf8(name);
  p.path = host::windows_path(dest);
  return p;
}

HANDLE start(const Program& p, const std::wstring& args) {
  std::wstring line = L"\"" + p.path + L"\" " + args;
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(0);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

int count_named(const std::wstring& name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) n += name == e.szExeFile;
  CloseHandle(snap);
  return n;
}

void wait_until_gone(const std::wstring& name) {
  kova_test::wait_until([&] { return count_named(name) == 0; });
}

TEST(Commfunc, EmptyAndUnknownNames) {
  EXPECT_EQ(g_Commfunc.IsProcessRunning(L""), 1);
  EXPECT_EQ(g_Commfunc.KillProcess(L""), 1);
  EXPECT_TRUE(g_Commfunc.StartProcess(L""));
  EXPECT_EQ(g_Commfunc.KillProcess(L"NoSuchProgram.exe"), 0);
  EXPECT_EQ(g_Commfunc.GetProcessIdByName(L"NoSuchProgram.exe"), 0u);
  EXPECT_EQ(g_Commfunc.IsProcessRunning(L"NoSuchProgram.exe"), 0);
  fs::create_directories(kova_test::root() + "/drive_c/Kova");
  EXPECT_FALSE(g_Commfunc.StartProcess(L"C:\\Kova\\NoSuchProgram.exe"));
}

TEST(Commfunc, SearchesCompareNamesAsEachOperationSaysAndKillEndsTheFirst) {
  Program p = install_peer("CfPeer");
  HANDLE a = start(p, L"sleep");
  HANDLE b = start(p, L"sleep");
  ASSERT_TRUE(a && b);
  DWORD first = std::min(GetProcessId(a), GetProcessId(b));
  CStringW lower(p.name.c_str());
  lower.MakeLower();

  EXPECT_EQ(g_Commfunc.IsProcessRunning(lower), 1);  // case ignored
  EXPECT_EQ(g_Commfunc.GetProcessIdByName(lower), 0u);  // exact spelling only
  EXPECT_EQ(g_Commfunc.KillProcess(lower), 0);
  EXPECT_EQ(g_Commfunc.GetProcessIdByName(p.name.c_str()), first);  // the snapshot's order

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_Commfunc.SignalIfNotRunning(lower, event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  EXPECT_NE(g_Commfunc.KillProcess(p.name.c_str()), 0);
  HANDLE killed = GetProcessId(a) == first ? a : b, other = killed == a ? b : a;
  EXPECT_EQ(WaitForSingleObject(killed, 0), WAIT_OBJECT_0);  // gone when the kill returns
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  EXPECT_EQ(g_Commfunc.GetProcessIdByName(p.name.c_str()), GetProcessId(other));
  EXPECT_NE(g_Commfunc.KillProcess(p.name.c_str()), 0);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(other, &code);
  EXPECT_EQ(code, 4u);  // seen by the process that ended it
  wait_until_gone(p.name);
  EXPECT_EQ(g_Commfunc.IsProcessRunning(p.name.c_str()), 0);
  g_Commfunc.SignalIfNotRunning(p.name.c_str(), event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Commfunc, StartProcessStartsASecondCopyByFullPath) {
  Program p = install_peer("CfStart");
  HANDLE a = start(p, L"sleep");
  ASSERT_TRUE(a);
  // The peer without arguments ends at once; it only has to be started.
  EXPECT_TRUE(g_Commfunc.StartProcess(p.path.c_str()));
  const std::string out = kova_test::root() + "/hidden.txt";
  std::wstring long_arg(300, L'x');
  std::wstring cmd = L"\"" + p.path + L"\" args " + host::from_utf8(out) + L" " + long_arg;
  EXPECT_GT(g_Commfunc.WinExecHidden(cmd.c_str()), 31);
  kova_test::wait_until([&] { return access(out.c_str(), F_OK) == 0; });
  // Longer than the 255 characters of a fixed buffer, and still run whole.
  EXPECT_NE(kova_test::read_file(out).find(host::utf8(long_arg) + "\n"), std::string::npos);
  TerminateProcess(a, 4);
  WaitForSingleObject(a, 10000);
  CloseHandle(a);
}

TEST(Commfunc, Wow64AndSystemFolder) {
  unsetenv("KOVA_WOW64");
  EXPECT_FALSE(g_Commfunc.IsWow64());
  CStringW sys = g_Commfunc.GetSystemDir();
  EXPECT_TRUE(sys.Right(9).CompareNoCase(L"\\System32") == 0) << host::utf8(sys.GetString());
  setenv("KOVA_WOW64", "1", 1);
  EXPECT_TRUE(g_Commfunc.IsWow64());
  EXPECT_TRUE(g_Commfunc.GetSystemDir().Right(9).CompareNoCase(L"\\SysWOW64") == 0);
  unsetenv("KOVA_WOW64");
}

TEST(Commfunc, KeyValueFileKeepsTheFirstValueOfAKey) {
  const std::string path = kova_test::root() + "/pairs.txt";
  kova_test::write_file(path, "a,b,c\r\n,x\r\ny,\r\na,d\r\ne,f\r\n");
  std::map<std::string, std::string> pairs;
  g_Commfunc.ReadKeyValueFile(host::windows_path(path), &pairs);
  EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"a", "b,c"}, {"e", "f"}}));
  g_Commfunc.ReadKeyValueFile(host::windows_path(path + ".missing"), &pairs);
  EXPECT_EQ(pairs.size(), 2u);
}

TEST(Commfunc, NowTextHasNoLeadingZeros) {
  std::string now = host::utf8(g_Commfunc.GetNowText().GetString());
  int y, mo, d, h, mi, s;
  ASSERT_EQ(std::sscanf(now.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << now;
  char unpadded[64];
  std::snprintf(unpadded, sizeof unpadded, "%d-%d-%d %d:%d:%d", y, mo, d, h, mi, s);
  EXPECT_EQ(now, unpadded);
  EXPECT_GE(y, 2000);
}

TEST(Commfunc, DeleteDirectoryRemovesTheWholeTree) {
  const std::string dir = kova_test::root() + "/drive_c/Kova/old";
  kova_test::write_file(dir + "/a.txt", "a");
  kova_test::write_file(dir + "/sub/deeper/b.dll", "b");
  kova_test::write_file(dir + "/sub/noext", "c");
  EXPECT_EQ(g_Commfunc.DeleteDirectory(L"C:\\Kova\\old"), 1);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(g_Commfunc.DeleteDirectory(L"C:\\Kova\\old"), 0);
}

TEST(Commfunc, RegistryTreesAndRunValues) {
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, L"Software\\KovaTest\\a\\b"));
  ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, L"Software\\KovaTest\\c"));
  key.SetString(L"v", L"1");
  key.Close();
  EXPECT_EQ(g_Commfunc.DeleteRegTree(HKEY_CURRENT_USER, L"Software\\KovaTest"), ERROR_SUCCESS);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\KovaTest"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(g_Commfunc.DeleteRegTree(HKEY_CURRENT_USER, L"Software\\KovaTest"), ERROR_FILE_NOT_FOUND);

  const wchar_t* run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, run));
  key.SetString(L"Warden", L"C:\\Kova\\Warden.exe");
  key.Close();
  EXPECT_TRUE(g_Commfunc.DeleteRunValue(L""));
  EXPECT_TRUE(g_Commfunc.DeleteRunValue(L"NotThere"));
  EXPECT_TRUE(g_Commfunc.DeleteRunValue(L"Warden"));
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, run), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryString(L"Warden"), L"");
}

TEST(Commfunc, RegFileIsImportedByRegedit) {
  const std::string system32 = kova_test::root() + "/drive_c/Windows/System32";
  fs::create_directories(system32);
  fs::copy_file(KOVA_REGEDIT, system32 + "/regedit.exe");
  const std::string reg = kova_test::root() + "/drive_c/Kova/fix.reg";
  kova_test::write_file(reg, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\KovaImport]\r\n\"Done\"=\"yes\"\r\n");
  g_Commfunc.ImportRegFile(L"C:\\Kova\\fix.reg");
  RegKey key;
  std::wstring value;
  kova_test::wait_until([&] {
    if (key.Open(HKEY_CURRENT_USER, L"Software\\KovaImport") == ERROR_SUCCESS) value = key.QueryString(L"Done");
    key.Close();
    return !value.empty();
  });
  EXPECT_EQ(value, L"yes");
}

DWORD WINAPI wait_once(LPVOID p) { return static_cast<Semaphore*>(p)->Wait(); }

TEST(Wrappers, SemaphoreKeepsReleasesMadeBeforeTheWait) {
  Semaphore s;
  ASSERT_TRUE(s.Create());
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Release());
  EXPECT_EQ(s.Wait(), WAIT_OBJECT_0);
  EXPECT_EQ(s.Wait(), WAIT_OBJECT_0);
  HANDLE worker = CreateThread(nullptr, 0, wait_once, &s, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(worker, 50), WAIT_TIMEOUT);  // the third wait sleeps
  EXPECT_TRUE(s.Release());
  EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
  CloseHandle(worker);
}

TEST(Wrappers, MutexIsRecursiveForItsOwnerAndUncreatedObjectsFailQuietly) {
  CWin32Mutex m;
  ASSERT_TRUE(m.Create());
  EXPECT_EQ(m.Lock(), WAIT_OBJECT_0);
  EXPECT_EQ(m.Lock(), WAIT_OBJECT_0);
  std::thread([&] { EXPECT_FALSE(m.Unlock()); }).join();
  EXPECT_TRUE(m.Unlock());
  EXPECT_TRUE(m.Unlock());
  EXPECT_FALSE(m.Unlock());

  CWin32Mutex never;
  Semaphore none;
  EXPECT_EQ(never.Lock(), WAIT_FAILED);
  EXPECT_EQ(none.Wait(), WAIT_FAILED);
  none.Close();
}
}  // namespace
