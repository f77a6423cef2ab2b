// The launcher `kova` as a person starts it: an installed program folder that
// no one may write, a home that holds nothing yet, and the user's machine root
// it makes and keeps up to date from the installed folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {

// A program of the fake suite: a script that notes how it was started and
// writes beside itself, as the programs do (a settings file of its own, a line
// added to a file the package shipped).
std::string fake_program(const std::string& name) {
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$KOVA_ROOT\" \"$PWD\" \"$#\" \"$@\" > \"ran-" +
         name +
         ".txt\"\n"
         "echo written > user.dat\n"
         "echo 'LastStart=1' >> conf/driverCfg.ini\n";
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = kova_test::root() + "/launcher";
    installed_ = base_ + "/usr/lib/kova/program";
    home_ = base_ + "/home";
    fs::create_directories(installed_ + "/conf");
    fs::create_directories(installed_ + "/Solvara");
    fs::create_directories(home_);
    write_installed("1.0.0.1", "first");
  }
  void TearDown() override {
    if (read_only_) ::umount2(installed_.c_str(), MNT_DETACH);
  }

  // The package's program folder at a version; its files carry `stamp` as
  // their time (seconds after a fixed moment), as dpkg keeps a build's times.
  void write_installed(const std::string& version, const std::string& mark, long stamp = 0) {
    const auto part = [&](int i) {
      size_t b = 0;
      for (int k = 0; k < i; ++k) b = version.find('.', b) + 1;
      return version.substr(b, version.find('.', b) - b);
    };
    kova_test::write_file(installed_ + "/conf/version.ini", "[versioninfo]\r\nMajorVersion=" + part(0) +
                                                                "\r\nMinorVersion=" + part(1) + "\r\nBuild=" + part(2) +
                                                                "\r\nPrivateNumber=" + part(3) + "\r\n");
    kova_test::write_file(installed_ + "/conf/driverCfg.ini", "[LMDriverConfig]\r\n");
    kova_test::write_file(installed_ + "/mark.txt", mark + "\n");
    for (const char* p : {"Kestrovane.exe", "Solvara/Solvara.exe"}) {
      kova_test::write_file(installed_ + "/" + p, fake_program(fs::path(p).stem().string()));
      fs::permissions(installed_ + "/" + p, fs::perms(0755));
    }
    for (const auto& e : fs::recursive_directory_iterator(installed_))
      if (e.is_regular_file()) set_time(e.path().string(), stamp);
  }
  static void set_time(const std::string& path, long stamp) {
    const struct timespec times[2] = {{1700000000L + stamp, 0}, {1700000000L + stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // The package's folder as installed: no one writes it, root included.
  void make_read_only() {
    for (const auto& e : fs::recursive_directory_iterator(installed_))
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    if (::mount(installed_.c_str(), installed_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      read_only_ = true;
      ASSERT_EQ(::mount(nullptr, installed_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
  }

  // Runs the launcher with HOME (and XDG_DATA_HOME when given) and nothing of
  // the test's own machine root.
  int kova(const std::vector<std::string>& args, const std::string& xdg_data = "", std::string* out = nullptr) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "KOVA_ROOT",
                                     "-u",
                                     "XDG_DATA_HOME",
                                     "HOME=" + home_,
                                     "KOVA_INSTALLED_PROGRAM=" + installed_,
                                     "KOVA_INSTALLED_TOOLS=" + kova_test::tools_dir()};
    if (!xdg_data.empty()) argv.push_back("XDG_DATA_HOME=" + xdg_data);
    argv.push_back(kova_test::source_dir() + "/packaging/kova");
    argv.insert(argv.end(), args.begin(), args.end());
    return kova_test::run(argv, out);
  }
  std::string user_root() const { return home_ + "/.local/share/kova"; }
  std::string user_folder() const { return user_root() + "/drive_c/Program Files/Kova Suite"; }
  std::vector<std::string> ran(const std::string& name) const {
    std::vector<std::string> lines;
    std::string text = kova_test::read_file(user_folder() + "/ran-" + name + ".txt");
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
      e = text.find('\n', b);
      if (e == std::string::npos) e = text.size();
      lines.push_back(text.substr(b, e - b));
    }
    return lines;
  }

  std::string base_, installed_, home_;
  bool read_only_ = false;
};

TEST_F(Launcher, FirstStartOnAnEmptyHomeLaysOutTheUsersRootAndStartsTheSuite) {
  make_read_only();
  ASSERT_EQ(kova({}), 0);

  struct stat st {};
  ASSERT_EQ(::stat(user_root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(fs::exists(user_root() + "/registry.db"));
  EXPECT_TRUE(fs::exists(user_root() + "/drive_c/Windows/System32/regedit.exe"));
  EXPECT_EQ(kova_test::read_file(user_folder() + "/mark.txt"), "first\n");
  // Kestrovane ran from the user's copy, on the user's root.
  const auto lines = ran("Kestrovane");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], user_root());
  EXPECT_EQ(fs::canonical(lines[1]), fs::canonical(user_folder()));
  EXPECT_EQ(lines[2], "0");
  // What was made in the root is the user's alone, and the copies are the
  // user's to upgrade although the installed files are read-only.
  for (const auto& e : fs::recursive_directory_iterator(user_root())) {
    if (e.is_symlink()) continue;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
  }
  for (const auto& e : fs::recursive_directory_iterator(user_folder())) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u) << e.path();
  }
  EXPECT_NE(::stat((user_folder() + "/Kestrovane.exe").c_str(), &st), -1);
  EXPECT_NE(st.st_mode & 0100, 0u);
}

TEST_F(Launcher, TheRootFollowsXdgDataHome) {
  const std::string data = base_ + "/data";
  ASSERT_EQ(kova({}, data), 0);
  EXPECT_TRUE(fs::exists(data + "/kova/registry.db"));
  EXPECT_TRUE(fs::exists(data + "/kova/drive_c/Program Files/Kova Suite/ran-Kestrovane.txt"));
  EXPECT_FALSE(fs::exists(user_root()));
}

TEST_F(Launcher, ALaterStartKeepsWhatTheProgramsWrote) {
  make_read_only();
  ASSERT_EQ(kova({}), 0);
  const std::string written = kova_test::read_file(user_folder() + "/conf/driverCfg.ini");
  ASSERT_NE(written.find("LastStart=1"), std::string::npos);
  fs::remove(user_folder() + "/ran-Kestrovane.txt");

  ASSERT_EQ(kova({}), 0);
  ASSERT_EQ(ran("Kestrovane").size(), 3u);  // it ran again
  // The shipped file the program wrote to holds both starts' lines: the older
  // installed copy did not replace it.
  const std::string again = kova_test::read_file(user_folder() + "/conf/driverCfg.ini");
  EXPECT_EQ(again, written + "LastStart=1\n");
  EXPECT_EQ(kova_test::read_file(user_folder() + "/user.dat"), "written\n");
}

struct Upgrade {
  const char* user_version;       // the version in the user's root
  const char* installed_version;  // the package installed since
  bool taken;
};

class LauncherUpgrade : public Launcher, public ::testing::WithParamInterface<Upgrade> {};

// The user's root at one version (as a package or a self-upgrade left it),
// then a package of another whose files are all newer than the user's copies.
TEST_P(LauncherUpgrade, ANewerPackageIsTakenAnOlderOneIsNot) {
  const Upgrade u = GetParam();
  write_installed(u.user_version, "user's", 0);
  ASSERT_EQ(kova({}), 0);
  // A self-upgrade writes its files at its own moment, before the package came.
  kova_test::write_file(user_folder() + "/mark.txt", "user's\n");
  set_time(user_folder() + "/mark.txt", 50);

  write_installed(u.installed_version, "installed", 100);
  make_read_only();
  ASSERT_EQ(kova({}), 0);
  EXPECT_EQ(kova_test::read_file(user_folder() + "/mark.txt"), u.taken ? "installed\n" : "user's\n");
  EXPECT_NE(
      kova_test::read_file(user_folder() + "/conf/version.ini")
          .find(std::string("PrivateNumber=") + std::string(u.taken ? u.installed_version : u.user_version).substr(6)),
      std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, LauncherUpgrade,
                         ::testing::Values(Upgrade{"1.0.0.1", "1.0.0.2", true}, Upgrade{"1.0.0.2", "1.0.0.2", true},
                                           Upgrade{"1.0.0.9", "1.0.0.2", false},
                                           // numbers, not texts: 10 is after 9
                                           Upgrade{"1.0.0.9", "1.0.0.10", true}, Upgrade{"1.9.9.9", "2.0.0.0", true},
                                           Upgrade{"2.0.0.0", "1.9.9.9", false}),
                         [](const ::testing::TestParamInfo<Upgrade>& info) {
                           std::string name =
                               std::string("From") + info.param.user_version + "To" + info.param.installed_version;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_F(Launcher, RunStartsAProgramOfTheUsersFolderWithItsArguments) {
  make_read_only();
  for (const char* path : {"Solvara/Solvara.exe", "Solvara\\Solvara.exe"}) {
    ASSERT_EQ(kova({"run", path, "encryptFile", "/tmp/a b.txt"}), 0) << path;
    const auto lines = ran("Solvara");
    ASSERT_EQ(lines.size(), 5u) << path;
    EXPECT_EQ(lines[0], user_root());
    EXPECT_EQ(lines[2], "2");
    EXPECT_EQ(lines[3], "encryptFile");
    EXPECT_EQ(lines[4], "/tmp/a b.txt");
  }
  EXPECT_FALSE(fs::exists(user_folder() + "/ran-Kestrovane.txt"));
}

TEST_F(Launcher, RunRefusesAProgramOutsideTheProgramFolder) {
  fs::create_directories(home_ + "/x");
  kova_test::write_file(base_ + "/usr/lib/kova/evil.exe", fake_program("evil"));
  fs::permissions(base_ + "/usr/lib/kova/evil.exe", fs::perms(0755));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"run"},
                                             {"run", "../evil.exe"},
                                             {"run", "Solvara/../../evil.exe"},
                                             {"run", "..\\evil.exe"},
                                             {"run", base_ + "/usr/lib/kova/evil.exe"},
                                             {"start"}}) {
    std::string out;
    EXPECT_EQ(kova(args, "", &out), 2) << args.back() << ": " << out;
  }
  EXPECT_FALSE(fs::exists(user_root() + "/drive_c/Program Files/ran-evil.txt"));
  EXPECT_FALSE(fs::exists(base_ + "/usr/lib/kova/ran-evil.txt"));
}

// A new package's host tools lay the root out again (System32's tools among
// it); the same installation's later start leaves the laid-out root as it is.
TEST_F(Launcher, NewHostToolsLayTheRootOutAgain) {
  const std::string tools = base_ + "/tools";
  fs::create_directories(tools);
  for (const auto& e : fs::directory_iterator(kova_test::tools_dir()))
    if (e.path().filename() == "kova-machine" || e.path().extension() == ".exe")
      fs::copy_file(e.path(), tools + "/" + e.path().filename().string());
  auto start = [&] {
    return kova_test::run({"/usr/bin/env", "-u", "KOVA_ROOT", "-u", "XDG_DATA_HOME", "HOME=" + home_,
                           "KOVA_INSTALLED_PROGRAM=" + installed_, "KOVA_INSTALLED_TOOLS=" + tools,
                           kova_test::source_dir() + "/packaging/kova"});
  };
  ASSERT_EQ(start(), 0);
  const std::string regedit = user_root() + "/drive_c/Windows/System32/regedit.exe";
  ASSERT_EQ(fs::read_symlink(regedit), fs::path(tools + "/regedit.exe"));
  fs::remove(regedit);
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(regedit)));
  set_time(tools + "/kova-machine", 100);  // the package's newer build
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(fs::read_symlink(regedit), fs::path(tools + "/regedit.exe"));
  EXPECT_EQ(ran("Kestrovane").size(), 3u);
}

TEST_F(Launcher, WithoutAnInstalledSuiteItSaysSoAndMakesNothing) {
  fs::remove_all(installed_);
  std::string out;
  EXPECT_EQ(kova({}, "", &out), 1);
  EXPECT_NE(out.find("not installed"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(user_root()));
}

}  // namespace
