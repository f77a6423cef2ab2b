// Objects shared between processes: real child processes of the peer
// program, started and ended through the host's own process functions.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/extras.h"
#include "host/process.h"
#include "host/sync.h"
#include "host/registry.h"
#include "kova_test/support.h"

namespace {
// Starts the peer with `args` and returns its process handle.
HANDLE start_peer(const std::wstring& args) {
  std::wstring line = L"\"" + host::from_utf8(KOVA_SYNC_PEER) + L"\" " + args;
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// The report a peer writes once it has done its part ("" if it never came).
std::string await_report(const std::string& path) { return kova_test::await_file(path); }

void end_peer(HANDLE process) {
  TerminateProcess(process, 4);
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  CloseHandle(process);
}

std::wstring w(const std::string& s) { return host::from_utf8(s); }

TEST(TwoProcesses, NamedMutexIsSharedAndFreedWhenItsOwnerIsKilled) {
  const std::string ready = kova_test::root() + "/held";
  HANDLE peer = start_peer(L"hold-mutex Kova.Test.Shared \"" + w(ready) + L"\"");
  ASSERT_TRUE(peer);
  ASSERT_EQ(await_report(ready), "new owned");

  HANDLE m = CreateMutexW(nullptr, FALSE, L"Kova.Test.Shared");
  ASSERT_TRUE(m);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);  // the peer owns it

  end_peer(peer);
  // The kernel dropped the dead owner's lock; we learn it died owning it.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);

  // A second peer finds the mutex that we own: it is not made its owner.
  const std::string again = kova_test::root() + "/again";
  HANDLE second = start_peer(L"hold-mutex Kova.Test.Shared \"" + w(again) + L"\"");
  ASSERT_TRUE(second);
  EXPECT_EQ(await_report(again), "existed waiting");
  EXPECT_TRUE(ReleaseMutex(m));
  end_peer(second);
  CloseHandle(m);

  // Once no living process holds it, the name is gone.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Kova.Test.Shared"), nullptr);
}

TEST(TwoProcesses, InstanceCountIsSharedAndStartsAgainWhenAllHaveDied) {
  const std::string a = kova_test::root() + "/a", b = kova_test::root() + "/b", c = kova_test::root() + "/c";
  HANDLE first = start_peer(L"count Kestrovane \"" + w(a) + L"\"");
  ASSERT_EQ(await_report(a), "1");
  HANDLE second = start_peer(L"count Kestrovane \"" + w(b) + L"\"");
  ASSERT_EQ(await_report(b), "2");
  EXPECT_EQ(host::InstanceCounter::named("Kestrovane").Value(), 2);
  // Another program counts apart.
  EXPECT_EQ(host::InstanceCounter::named("Warden").Value(), 0);

  end_peer(second);
  EXPECT_EQ(host::InstanceCounter::named("Kestrovane").Value(), 2);  // never lowered while one runs
  end_peer(first);
  EXPECT_EQ(host::InstanceCounter::named("Kestrovane").Value(), 0);

  HANDLE third = start_peer(L"count Kestrovane \"" + w(c) + L"\"");
  EXPECT_EQ(await_report(c), "1");
  end_peer(third);
}

TEST(TwoProcesses, CounterOfThisProcessCountsEveryIncrement) {
  auto& mine = host::InstanceCounter::named("SelfCount");
  EXPECT_EQ(mine.Increment(), 1);
  EXPECT_EQ(mine.Increment(), 2);
  const std::string r = kova_test::root() + "/r";
  HANDLE peer = start_peer(L"count SelfCount \"" + w(r) + L"\"");
  EXPECT_EQ(await_report(r), "3");
  end_peer(peer);
}
TEST(TwoProcesses, RegistryValueWrittenByOneIsReadByTheOther) {
  const std::string r = kova_test::root() + "/reg";
  HANDLE peer = start_peer(L"reg-write 4242 \"" + w(r) + L"\"");
  ASSERT_TRUE(peer);
  EXPECT_EQ(WaitForSingleObject(peer, 10000), WAIT_OBJECT_0);
  CloseHandle(peer);
  ASSERT_EQ(await_report(r), "written");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KovaTwoProcesses", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, type = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, L"Written", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 4242u);
  RegCloseKey(key);
}
}  // namespace
