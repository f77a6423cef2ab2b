// The registry shared by processes: concurrent writers, a killed writer, volatile keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/extras.h"
#include "kova_test/child.h"
#include "reg_util.h"

using kova_test::Child;
using namespace regtest;

namespace {
std::string writer() { return kova_test::build_dir() + "/tests/host_registry_writer"; }

std::string pattern(const std::string& tag, int i) {
  std::string s(4096, '\0');
  for (size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>((j * 31 + static_cast<size_t>(i) * 7 + tag.size()) & 0xff);
  s.replace(0, tag.size(), tag);
  return s;
}

std::string blob_of(HKEY k, const std::wstring& name, LONG* rc) {
  std::string b(8192, '\0');
  DWORD size = static_cast<DWORD>(b.size());
  *rc = RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(&b[0]), &size);
  b.resize(*rc == ERROR_SUCCESS ? size : 0);
  return b;
}
}  // namespace

TEST(RegistryProcesses, ConcurrentWritersAllLand) {
  const int per = 60;
  std::vector<std::unique_ptr<Child>> kids;
  for (const char* tag : {"p1", "p2", "p3", "p4"})
    kids.push_back(std::make_unique<Child>(std::vector<std::string>{writer(), "fill", tag, std::to_string(per)}));
  // This process writes to the shared key meanwhile, from two threads.
  auto local = [](const std::wstring& tag) {
    Key k;
    ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Conc\\Shared", &k), ERROR_SUCCESS);
    for (int i = 0; i < per; ++i) ASSERT_EQ(set_dword(k, (tag + L"-" + std::to_wstring(i)).c_str(), i), ERROR_SUCCESS);
  };
  std::thread t1(local, L"t1"), t2(local, L"t2");
  t1.join();
  t2.join();
  for (auto& k : kids) EXPECT_EQ(k->wait_exit(), 0);

  Key shared;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Conc\\Shared", 0, KEY_READ, shared.out()), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(6 * per));
  for (const char* tag : {"p1", "p4"}) {
    Key own;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (L"Software\\Conc\\" + host::from_utf8(tag)).c_str(), 0, KEY_READ,
                            own.out()),
              ERROR_SUCCESS);
    for (int i = 0; i < per; i += 7) {
      LONG rc;
      EXPECT_EQ(blob_of(own, L"v" + std::to_wstring(i), &rc), pattern(tag, i));
    }
  }
}

TEST(RegistryProcesses, KilledWriterLeavesConsistentRegistry) {
  int last = -1;
  {
    Child c({writer(), "forever", "killed"});
    ASSERT_TRUE(c.started());
    char line[64];
    while (last < 80 && std::fgets(line, sizeof line, c.out())) last = std::atoi(line);
    ASSERT_GE(last, 80);
    c.kill_now();
  }
  // An independent look at the file: SQLite's own check of the database.
  std::string check;
  ASSERT_EQ(kova_test::run({"/usr/bin/sqlite3", kova_test::root() + "/registry.db", "PRAGMA integrity_check;"}, &check),
            0);
  EXPECT_EQ(check, "ok\n");
  Key own;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Conc\\killed", 0, KEY_ALL_ACCESS, own.out()), ERROR_SUCCESS);
  // Every value is whole or absent, and all that were reported are there.
  int present = 0;
  for (int i = 0; i <= last + 2; ++i) {
    LONG rc;
    std::string b = blob_of(own, L"v" + std::to_wstring(i), &rc);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(b, pattern("killed", i)) << i;
    ++present;
  }
  EXPECT_GE(present, last + 1);
  // The dead writer holds no lock: another process and this one write at once.
  Child again({writer(), "fill", "after", "3"});
  EXPECT_EQ(again.wait_exit(), 0);
  EXPECT_EQ(set_dword(own, L"after", 1), ERROR_SUCCESS);
}

TEST(RegistryProcesses, VolatileKeysOfAnEarlierBootAreGone) {
  Key v, s;
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Boot\\Old", &v, nullptr, REG_OPTION_VOLATILE), ERROR_SUCCESS);
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Boot\\Stays", &s), ERROR_SUCCESS);
  // Pretend the machine restarted since the key was made.
  ASSERT_EQ(kova_test::run({"/usr/bin/sqlite3", kova_test::root() + "/registry.db",
                            "UPDATE keys SET boot='earlier' WHERE volatile=1;"}),
            0);
  const std::string out = kova_test::root() + "/boot.reg";
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regedit.exe", "/e", out, "HKEY_CURRENT_USER\\Software\\Boot"}), 0);
  const std::string bytes = kova_test::read_file(out);
  ASSERT_GT(bytes.size(), 2u);
  const std::wstring text = host::from_utf16(bytes.data() + 2, bytes.size() - 2);
  EXPECT_NE(text.find(L"\\Software\\Boot\\Stays]"), std::wstring::npos);
  EXPECT_EQ(text.find(L"Old"), std::wstring::npos);
}

namespace {
// Until the registry's files were last changed well in the past, as a reader
// that keeps what it read while the files stay the same requires of them.
void wait_until_files_rest() {
  const std::string db = host::machine_root() + "/registry.db";
  auto rested = [&] {
    timespec newest{};
    for (const std::string& f : {db, db + "-wal"}) {
      struct stat st;
      if (::stat(f.c_str(), &st) != 0) continue;
      for (const timespec& t : {st.st_mtim, st.st_ctim})
        if (t.tv_sec > newest.tv_sec || (t.tv_sec == newest.tv_sec && t.tv_nsec > newest.tv_nsec)) newest = t;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec - newest.tv_sec) * 1000LL + (now.tv_nsec - newest.tv_nsec) / 1000000 > 300;
  };
  ASSERT_TRUE(kova_test::wait_until(rested, 30000, 20));
}

int run_writer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{writer()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c(argv);
  return c.wait_exit();
}

// The value as this process reads it now: opened afresh, as a caller that
// looks a setting up for each request does.
std::wstring path_value(LONG* rc) {
  Key k;
  *rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kova\\Probe", 0, KEY_READ, k.out());
  if (*rc != ERROR_SUCCESS) return L"";
  wchar_t buf[64] = {};
  DWORD size = sizeof buf;
  *rc = RegQueryValueExW(k, L"Path", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &size);
  return *rc == ERROR_SUCCESS ? buf : L"";
}
}  // namespace

// Reads of keys and values that did not change are answered without the
// database; what another process changed is seen by the next read, whether
// the files had long been at rest or changed a moment before.
TEST(RegistryProcesses, AChangeByAnotherProcessIsSeenByTheNextRead) {
  ASSERT_EQ(run_writer({"set", "SOFTWARE\\Kova\\Probe", "Path", "a"}), 0);
  LONG rc;
  struct Step {
    std::vector<std::string> change;
    LONG rc;
    const wchar_t* value;
  };
  const Step steps[] = {
      {{"set", "SOFTWARE\\Kova\\Probe", "Path", "b"}, ERROR_SUCCESS, L"b"},
      {{"set", "SOFTWARE\\Kova\\Probe", "Path", "c"}, ERROR_SUCCESS, L"c"},  // same length, same size of row
      {{"unset", "SOFTWARE\\Kova\\Probe", "Path"}, ERROR_FILE_NOT_FOUND, L""},
      {{"set", "SOFTWARE\\Kova\\Probe", "Path", "d"}, ERROR_SUCCESS, L"d"},
      {{"drop", "SOFTWARE\\Kova\\Probe"}, ERROR_FILE_NOT_FOUND, L""},
      {{"set", "SOFTWARE\\Kova\\Probe", "Path", "e"}, ERROR_SUCCESS, L"e"},
  };
  for (bool rested : {true, false}) {
    ASSERT_EQ(run_writer({"set", "SOFTWARE\\Kova\\Probe", "Path", "a"}), 0);
    for (const Step& s : steps) {
      if (rested) {
        wait_until_files_rest();
        // Read twice while nothing changes: the second answer may come from memory.
        path_value(&rc);
        path_value(&rc);
      }
      ASSERT_EQ(run_writer(s.change), 0) << s.change[0];
      const std::wstring v = path_value(&rc);
      EXPECT_EQ(rc, s.rc) << s.change[0] << (rested ? " after rest" : " at once");
      EXPECT_EQ(v, s.value) << s.change[0] << (rested ? " after rest" : " at once");
    }
  }
  // This process's own changes, read back at once.
  wait_until_files_rest();
  EXPECT_EQ(path_value(&rc), L"e");
  {
    Key k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kova\\Probe", 0, KEY_ALL_ACCESS, k.out()), ERROR_SUCCESS);
    const wchar_t f[] = L"f";
    ASSERT_EQ(RegSetValueExW(k, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(f), sizeof f), ERROR_SUCCESS);
  }
  EXPECT_EQ(path_value(&rc), L"f");
}

// The registry and the journal files beside it are the user's alone, also
// when an older version left them readable to others.
TEST(RegistryProcesses, TheDatabaseAndItsJournalsAreTheUsersAlone) {
  const std::string db = kova_test::root() + "/registry.db";
  auto modes_are_private = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      if (stat((db + suffix).c_str(), &st) != 0) continue;  // a journal the last process removed
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  };
  {
    Child c({writer(), "forever", "modes"});
    ASSERT_TRUE(c.started());
    char line[64];
    ASSERT_TRUE(std::fgets(line, sizeof line, c.out()));
    struct stat st {};
    ASSERT_EQ(stat((db + "-wal").c_str(), &st), 0);
    modes_are_private();
    c.kill_now();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) chmod((db + suffix).c_str(), 0644);
  Child again({writer(), "fill", "after", "1"});
  EXPECT_EQ(again.wait_exit(), 0);
  modes_are_private();
}
