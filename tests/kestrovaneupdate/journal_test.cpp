// A zip package's installation cut off by a kill at any moment or by a full
// disk, in a real child process over files of a few megabytes: afterwards
// every file of the program folder is whole, old or new, and the next run
// completes the installation. And the journal's own recovery at a start.
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <random>

#include "InstallJournal.h"
#include "upd_fixture.h"

namespace {
using namespace upd_test;

std::string child() { return kova_test::build_dir() + "/tests/upd_install_child"; }

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string file_list(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<FILELIST>\n";
  for (const auto& [path, name] : files)
    xml += "<FILE><FILENAME>" + name + "</FILENAME><PATH>" + path + "</PATH><ACTIONS><A>COPY</A></ACTIONS></FILE>\n";
  return xml + "</FILELIST>\n";
}

class CutInstall : public ::testing::Test {
 protected:
  struct File {
    std::string path, name, old_bytes, new_bytes;
    std::string where() const { return folder() + "/" + (path.empty() ? "" : path + "/") + name; }
  };
  void SetUp() override {
    kova_test::init_machine();
    fs::create_directories(folder() + "/update");
    fs::create_directories(folder() + "/data");
  }
  void TearDown() override {
    if (mounted_) ::umount2(folder().c_str(), MNT_DETACH);
  }
  // Three files of a few megabytes, each of a size of its own in its new version.
  void Lay(size_t megabytes) {
    files_ = {{"", "Tool.dll", "", ""}, {"", "Big.dat", "", ""}, {"data", "Part.bin", "", ""}};
    std::vector<std::pair<std::string, std::string>> entries, list;
    unsigned seed = 1;
    for (auto& f : files_) {
      f.old_bytes = random_bytes((megabytes << 20) + seed * 4096, seed);
      f.new_bytes = random_bytes((megabytes << 20) + seed * 8192 + 1, seed + 100);
      ++seed;
      entries.push_back({f.name, f.new_bytes});
      list.push_back({f.path, f.name});
    }
    entries.insert(entries.begin(), {"VersionFileList.xml", file_list(list)});
    kova_test::write_file(folder() + "/update/pkg.zip", make_zip(entries));
    Restore();
  }
  void Restore() {
    for (const auto& f : files_) kova_test::write_file(f.where(), f.old_bytes);
  }
  // Every file whole, in its old or its new version.
  void ExpectWhole(const std::string& when) {
    for (const auto& f : files_) {
      const std::string now = kova_test::read_file(f.where());
      EXPECT_TRUE(now == f.old_bytes || now == f.new_bytes) << f.name << " " << when << ": " << now.size() << " bytes";
    }
  }
  void ExpectNew(const std::string& when) {
    for (const auto& f : files_) EXPECT_TRUE(kova_test::read_file(f.where()) == f.new_bytes) << f.name << " " << when;
    EXPECT_FALSE(fs::exists(folder() + "/update/install.journal")) << when;
    for (const auto& e : fs::recursive_directory_iterator(folder()))
      EXPECT_EQ(e.path().string().find(".kovanew"), std::string::npos) << e.path() << " " << when;
  }
  long Run() {
    Program install(child(), {host::from_utf8(folder()), L"pkg.zip"});
    return install.wait(60000);
  }

  std::vector<File> files_;
  bool mounted_ = false;
};

TEST_F(CutInstall, AKillAtAnyMomentLeavesEveryFileWholeAndTheNextRunCompletes) {
  Lay(3);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(), 0);
  const long whole_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ExpectNew("after an uncut run");
  const unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long> moment(0, whole_ms * 6 / 5);
  for (int i = 0; i < 20; ++i) {
    Restore();
    const long at = moment(gen);
    const std::string when = "killed after " + std::to_string(at) + " of " + std::to_string(whole_ms) + " ms (seed " +
                             std::to_string(seed) + ")";
    {
      Program install(child(), {host::from_utf8(folder()), L"pkg.zip"});
      ASSERT_TRUE(install.started());
      std::this_thread::sleep_for(std::chrono::milliseconds(at));
      ::kill(static_cast<pid_t>(install.pid()), SIGKILL);
      install.wait(30000);
    }
    ExpectWhole(when);
    EXPECT_EQ(Run(), 0) << when;
    ExpectNew(when);
    if (HasFailure()) break;
  }
}

TEST_F(CutInstall, AFullDiskChangesNothingAndAnInstallWithRoomCompletes) {
  const std::string dir = folder();
  // Room for the old files, the package and what it unpacks to, but not for the new files beside the old.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=26m") != 0) GTEST_SKIP() << "no tmpfs here: " << errno;
  mounted_ = true;
  fs::create_directories(folder() + "/update");
  fs::create_directories(folder() + "/data");
  Lay(2);
  EXPECT_EQ(Run(), 1);
  // The package unpacked; what did not fit was the new files beside the old ones.
  EXPECT_TRUE(fs::exists(folder() + "/update/pkg/Big.dat"));
  ExpectWhole("on a full disk");
  for (const auto& f : files_) EXPECT_EQ(kova_test::read_file(f.where()), f.old_bytes) << f.name;
  EXPECT_FALSE(fs::exists(folder() + "/update/install.journal"));
  for (const auto& e : fs::recursive_directory_iterator(folder()))
    EXPECT_EQ(e.path().string().find(".kovanew"), std::string::npos) << e.path();
  // Room again: the same package installs.
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << errno;
  EXPECT_EQ(Run(), 0);
  ExpectNew("with room");
}

TEST(InstallJournalRecovery, ACommittedJournalIsFinishedAndACutStagingUndone) {
  kova_test::init_machine();
  const std::string dir = folder();
  fs::create_directories(dir + "/update");
  const std::wstring prog = folder_windows();
  for (const char* state : {"commit", "staging"}) {
    SCOPED_TRACE(state);
    kova_test::write_file(dir + "/A.dll", "old a");
    kova_test::write_file(dir + "/B.dll", "new b");  // placed before the cut
    kova_test::write_file(dir + "/Self.exe", "old self");
    kova_test::write_file(dir + "/A.dll.kovanew", "new a");
    kova_test::write_file(dir + "/Self.exe.kovanew", "new self");
    kova_test::write_file(dir + "/../Outside.dll.kovanew", "elsewhere");
    const std::string journal = std::string(state) + "\n" + host::to_bytes(prog) + "A.dll\t\n" + host::to_bytes(prog) +
                                "B.dll\t\n" + host::to_bytes(prog) + "Self.exe\t" + host::to_bytes(prog) +
                                "Self_bak.exe\n" + host::to_bytes(prog) + "..\\Outside.dll\t\n" + "C:\\Outside.dll\t\n";
    kova_test::write_file(dir + "/update/install.journal", journal);
    InstallJournal::Recover(prog);
    const bool commit = std::string(state) == "commit";
    EXPECT_EQ(kova_test::read_file(dir + "/A.dll"), commit ? "new a" : "old a");
    EXPECT_EQ(kova_test::read_file(dir + "/B.dll"), "new b");
    EXPECT_EQ(kova_test::read_file(dir + "/Self.exe"), commit ? "new self" : "old self");
    EXPECT_EQ(fs::exists(dir + "/Self_bak.exe"), commit);
    EXPECT_FALSE(fs::exists(dir + "/A.dll.kovanew"));
    EXPECT_FALSE(fs::exists(dir + "/Self.exe.kovanew"));
    EXPECT_FALSE(fs::exists(dir + "/update/install.journal"));
    // What the journal names outside the program folder is left alone.
    EXPECT_EQ(kova_test::read_file(dir + "/../Outside.dll.kovanew"), "elsewhere");
    EXPECT_FALSE(fs::exists(dir + "/../Outside.dll"));
    fs::remove(dir + "/Self_bak.exe");
  }
  // A journal cut in its last line was never written whole: only its whole lines count.
  kova_test::write_file(dir + "/A.dll", "old a");
  kova_test::write_file(dir + "/A.dll.kovanew", "new a");
  kova_test::write_file(dir + "/update/install.journal", "commit\n" + host::to_bytes(prog) + "A.dll\t\nC:\\Pro");
  InstallJournal::Recover(prog);
  EXPECT_EQ(kova_test::read_file(dir + "/A.dll"), "new a");
}

}  // namespace
