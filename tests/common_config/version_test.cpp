// The suite's version record, read from the files beside the program and carried by the stage.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "VersionRecord.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace {
class LocalVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kova_test::root() + "/drive_c/Kova";
    std::filesystem::create_directories(dir_ + "/conf");
    host::set_program_path(dir_ + "/Kestrovane.exe");
  }
  void TearDown() override { host::set_program_path(""); }
  void write(const std::string& text) { kova_test::write_file(dir_ + "/conf/version.ini", text); }
  std::string dir_;
};
}  // namespace

TEST_F(LocalVersion, ReadsTheFourTextsBesideTheProgram) {
  write("[versioninfo]\r\nMajorVersion=2\r\nMinorVersion=0\r\nBuild=1\r\nPrivateNumber=15\r\n");
  tagVersionIni v;
  ASSERT_EQ(ReadLocalVersion(v), 0);
  EXPECT_EQ(VersionText(v), "2.0.1.15");

  write("[versioninfo]\nMajorVersion=3\nBuild=7\n");
  ASSERT_EQ(ReadLocalVersion(v), 0);
  EXPECT_EQ(VersionText(v), "3..7.");
}

TEST_F(LocalVersion, MissingOrBrokenFilesLeaveTheRecord) {
  tagVersionIni v{"9", "8", "7", "6"};
  EXPECT_EQ(ReadLocalVersion(v), -1);  // no file yet
  write("[versioninfo\nMajorVersion=2\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadLocalVersion(v), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(VersionText(v), "9.8.7.6");
}

TEST(StagedVersion, TheProgramFolderCarriesOne) {
  tagVersionIni v;
  std::string path = host::utf8(host::windows_path(kova_test::stage_dir() + "/conf/version.ini"));
  ASSERT_EQ(ReadVersionFile(path, v), 0);
  for (const std::string* part : {&v.MajorVersion, &v.MinorVersion, &v.Build, &v.PrivateNumber}) {
    EXPECT_FALSE(part->empty());
    EXPECT_EQ(part->find_first_not_of("0123456789"), std::string::npos);
  }
}
