// The machine root is the user's alone: made 0700, closed up when an older
// version left it open, and what is made in it (by kova-machine, the registry,
// the file functions) inherits it and is readable by no other user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/registry.h"

using namespace files_test;
namespace fs = std::filesystem;

namespace {
std::string kova_machine() {
  std::string named = kova_test::tools_dir() + "/kova-machine";
  return exists(named) ? named : kova_test::stage_dir() + "/../tools/kova-machine";
}

mode_t mode_of(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Entries under `dir` that another user could read, write or enter.
std::vector<std::string> open_entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) continue;  // a link's own mode means nothing
    const mode_t m = mode_of(it->path().string());
    if (m & 077) out.push_back(it->path().string() + " " + std::to_string(m));
  }
  return out;
}

// A machine root below a folder anyone may enter, as ~/.local/share is.
class PrivateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = kova_test::root() + "/home-share";
    ASSERT_EQ(::mkdir(parent_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(parent_.c_str(), 0755), 0);
    machine_ = parent_ + "/kova";
    setenv("KOVA_ROOT", machine_.c_str(), 1);
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask_);
    setenv("KOVA_ROOT", kova_test::root().c_str(), 1);
  }
  std::string parent_, machine_;
  mode_t old_mask_ = 0;
};
}  // namespace

TEST_F(PrivateRoot, TheFirstRegistryWriteMakesTheRootTheUsersAlone) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Kova", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(mode_of(machine_), 0700u);
  EXPECT_EQ(mode_of(parent_), 0755u);  // above the root is not ours to close
  EXPECT_EQ(open_entries(machine_), std::vector<std::string>{});
}

TEST_F(PrivateRoot, InitAndWhatTheProgramsMakeInheritIt) {
  std::string out;
  ASSERT_EQ(kova_test::run({kova_machine(), "init", machine_}, &out), 0) << out;
  EXPECT_EQ(mode_of(machine_), 0700u);

  // The program folder and what the programs write into it and beside it.
  const std::wstring folder = L"C:\\Program Files\\Kova Suite\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_EQ(mode_of(host::unix_path(folder)), 0700u);
  for (const wchar_t* name : {L"user_certs.dat", L"user_client.dat"}) {
    HANDLE h =
        CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(mode_of(host::unix_path(folder + name)), 0600u) << host::utf8(name);
  }
  ASSERT_TRUE(CreateDirectoryW((folder + L"Logs").c_str(), nullptr));
  EXPECT_EQ(mode_of(host::unix_path(folder + L"Logs")), 0700u);
  ASSERT_TRUE(WritePrivateProfileStringW(L"a", L"b", L"c", (folder + L"user.ini").c_str()));
  EXPECT_EQ(mode_of(host::unix_path(folder + L"user.ini")), 0600u);
  FILE* f = _wfopen((folder + L"c.txt").c_str(), L"w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(mode_of(host::unix_path(folder + L"c.txt")), 0600u);
  // A key plugged by the tool.
  ASSERT_EQ(kova_test::run({kova_machine(), "plug", "055c", "e618", "K1"}, &out), 0) << out;

  EXPECT_EQ(open_entries(machine_), std::vector<std::string>{});
}

TEST_F(PrivateRoot, ARootLeftOpenIsClosedUpAtTheNextStart) {
  ASSERT_EQ(::mkdir(machine_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(machine_.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(kova_test::run({kova_machine(), "init", machine_}, &out), 0) << out;
  EXPECT_EQ(mode_of(machine_), 0700u);
  EXPECT_EQ(mode_of(machine_ + "/tokens"), 0700u);
  EXPECT_EQ(mode_of(machine_ + "/registry.db"), 0600u);
}
