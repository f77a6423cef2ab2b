// The profile-string cache: every change of the file is seen by the next read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "helpers.h"
#include "host/files.h"

using namespace files_test;

// Profiles are kept parsed between reads; every change of the file, by this
// process or any other, is seen by the next read.
namespace {
const wchar_t* kIni = L"C:\\conf\\cached.ini";
std::string ini() { return drive_c("/conf/cached.ini"); }
std::wstring port(const wchar_t* file = kIni) {
  WCHAR buf[64] = {};
  GetPrivateProfileStringW(L"Common", L"Port", L"none", buf, 64, file);
  return buf;
}
// Writes in place, keeping the size and the modification time: only the
// change time tells the versions apart.
void overwrite_keeping_times(const std::string& path, const std::string& text) {
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
}  // namespace

TEST(ProfileCache, EveryChangeOfTheFileIsSeenByTheNextRead) {
  mkdirs(drive_c("/conf"));
  kova_test::write_file(ini(), "[Common]\r\nPort=1111\r\n");
  EXPECT_EQ(port(), L"1111");
  // Rewritten at once with the same size: the file's times may not move.
  overwrite_keeping_times(ini(), "[Common]\r\nPort=2222\r\n");
  EXPECT_EQ(port(), L"2222");

  // A file left alone for a while is kept between reads. The while is the
  // thing tested: the cache trusts only a version older than its settling
  // time (a little over 2 s), so the time itself has to pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(port(), L"2222");
  EXPECT_EQ(port(), L"2222");
  overwrite_keeping_times(ini(), "[Common]\r\nPort=3333\r\n");
  EXPECT_EQ(port(), L"3333");
  // Replaced by a rename, written through the profile functions, removed.
  kova_test::write_file(drive_c("/conf/next.ini"), "[Common]\r\nPort=4444\r\n");
  ASSERT_EQ(std::rename(drive_c("/conf/next.ini").c_str(), ini().c_str()), 0);
  EXPECT_EQ(port(), L"4444");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Common", L"Port", L"5555", kIni));
  EXPECT_EQ(port(), L"5555");
  // Another spelling of the name reads the same file.
  EXPECT_EQ(port(L"c:/CONF/Cached.INI"), L"5555");
  ASSERT_EQ(std::remove(ini().c_str()), 0);
  EXPECT_EQ(port(), L"none");
  EXPECT_EQ(port(L"c:/CONF/Cached.INI"), L"none");
}
