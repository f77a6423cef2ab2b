// config.ini values read per request come from a cache that looks at the
// file at most once per interval and reads it again only when it changed.
#include <gtest/gtest.h>
#include <host/extras.h>

#include <string>

#include "ProfileCache.h"
#include "kova_test/support.h"

namespace {
std::string WindowsPath(const std::string& file) { return host::to_bytes(host::windows_path(file)); }
}  // namespace

TEST(ProfileCache, AChangedFileIsReadAgainAtTheNextLook) {
  const std::string file = kova_test::root() + "/config.ini";
  kova_test::write_file(file, "[Common]\r\nversion=1.0.0.1\r\n");
  const std::string path = WindowsPath(file);
  solvara::ProfileCache every_time(0);
  EXPECT_EQ(every_time.Get(path, "Common", "version", ""), "1.0.0.1");
  EXPECT_EQ(every_time.Get(path, "Common", "missing", "dflt"), "dflt");
  // A longer text: the file's size tells the change even within its time stamp's step.
  kova_test::write_file(file, "[Common]\r\nversion=2.10.0.8\r\nmissing=here\r\n");
  EXPECT_EQ(every_time.Get(path, "Common", "version", ""), "2.10.0.8");
  EXPECT_EQ(every_time.Get(path, "Common", "missing", "dflt"), "here");
  // The text is bounded as GetPrivateProfileStringA bounds it.
  EXPECT_EQ(every_time.Get(path, "Common", "version", "", 5), "2.10");
  kova_test::write_file(file, "");
  EXPECT_EQ(every_time.Get(path, "Common", "version", "none"), "none");
}

TEST(ProfileCache, WithinTheIntervalTheFileIsNotLookedAt) {
  const std::string file = kova_test::root() + "/config.ini";
  kova_test::write_file(file, "[Common]\r\nversion=1.0.0.1\r\n");
  const std::string path = WindowsPath(file);
  solvara::ProfileCache hourly(3600 * 1000);
  EXPECT_EQ(hourly.Get(path, "Common", "version", ""), "1.0.0.1");
  kova_test::write_file(file, "[Common]\r\nversion=9.9.9.9\r\n");
  EXPECT_EQ(hourly.Get(path, "Common", "version", ""), "1.0.0.1");
  // Another file is its own.
  const std::string other = kova_test::root() + "/other.ini";
  kova_test::write_file(other, "[Common]\r\nversion=3.0\r\n");
  EXPECT_EQ(hourly.Get(WindowsPath(other), "Common", "version", ""), "3.0");
}
