// The registry shared by processes: concurrent writers, a killed writer, volatile keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
