#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <sys/stat.h>

#include "ZipUnpacker.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {
// An archive made with minizip's writer; every entry dated 2021-03-04 05:06:08.
std::string make_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string path = kova_test::root() + "/" + name;
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = tm_zip{8, 6, 5, 4, 2, 2021};
    if (!e.first.empty() && e.first.back() == '/') info.external_fa = 0x10;
    zipOpenNewFileInZip(z, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(z, e.second.data(), static_cast<unsigned>(e.second.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
  return path;
}
std::wstring win(const std::string& p) { return host::windows_path(p); }
}  // namespace

TEST(ZipReader, ExtractsTreeWithStoredTimesOrFlat) {
  std::string zip = make_zip("update.zip", {{"a/", ""}, {"a/b/c.txt", std::string(5000, 'c')}, {"d.txt", "dd"}});
  ZipReader z;
  ASSERT_TRUE(z.Open(win(zip).c_str()));
  EXPECT_EQ(std::wstring(z.GetOutputFolder()), win(kova_test::root() + "/update"));
  EXPECT_EQ(z.GetFileCount(), 3);
  std::string out = kova_test::root() + "/out";
  ASSERT_TRUE(z.ExtractAll(win(out).c_str(), false));
  EXPECT_EQ(kova_test::read_file(out + "/a/b/c.txt"), std::string(5000, 'c'));
  EXPECT_EQ(kova_test::read_file(out + "/d.txt"), "dd");
  struct stat st;
  ASSERT_EQ(stat((out + "/d.txt").c_str(), &st), 0);
  struct tm tm{};
  time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year, 121);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_hour, 5);
  EXPECT_EQ(tm.tm_sec, 8);

  std::string flat = kova_test::root() + "/flat";
  ASSERT_TRUE(z.ExtractAll(win(flat).c_str(), true));
  EXPECT_TRUE(fs::exists(flat + "/c.txt"));
  EXPECT_FALSE(fs::exists(flat + "/a"));
  EXPECT_TRUE(z.Close());
  EXPECT_FALSE(z.Close());
  EXPECT_FALSE(z.ExtractAll(win(flat).c_str(), true));
  EXPECT_EQ(z.GetFileCount(), 0);
}

TEST(ZipReader, RefusesEntriesLeavingTheFolderAndBadTargets) {
  for (const char* evil : {"../evil.txt", "ok/../../evil.txt", "/abs.txt", "C:/drive.txt", "\\lead.txt"}) {
    std::string zip = make_zip("evil.zip", {{"fine.txt", "f"}, {evil, "x"}});
    ZipReader z;
    ASSERT_TRUE(z.Open(win(zip).c_str()));
    std::string out = kova_test::root() + "/e/inner";
    EXPECT_FALSE(z.ExtractAll(win(out).c_str(), false)) << evil;
    EXPECT_TRUE(fs::exists(out + "/fine.txt"));
    EXPECT_FALSE(fs::exists(kova_test::root() + "/e/evil.txt")) << evil;
    EXPECT_FALSE(fs::exists(kova_test::root() + "/evil.txt")) << evil;
  }
  std::string empty = make_zip("empty.zip", {});
  ZipReader z;
  // minizip may refuse an archive without entries outright; either way nothing is extracted.
  if (z.Open(win(empty).c_str())) {
    EXPECT_FALSE(z.ExtractAll(win(kova_test::root() + "/none").c_str(), false));
    EXPECT_TRUE(fs::is_directory(kova_test::root() + "/none"));
  }
  kova_test::write_file(kova_test::root() + "/afile", "x");
  EXPECT_FALSE(z.SetOutputFolder(win(kova_test::root() + "/afile").c_str()));
  ZipReader bad;
  kova_test::write_file(kova_test::root() + "/junk.zip", "not a zip");
  EXPECT_FALSE(bad.Open(win(kova_test::root() + "/junk.zip").c_str()));
  EXPECT_FALSE(bad.Open(L""));
}

TEST(ZipReader, ExtensionFilterIgnoresCase) {
  std::string zip = make_zip("f.zip", {{"noext", "1"}, {"a.txt", "2"}, {"conf/b.xml", "3"}, {"c.XmL", "4"}});
  ZipReader z;
  ASSERT_TRUE(z.Open(win(zip).c_str()));
  ZipEntryInfo info;
  ASSERT_TRUE(z.GotoFirstFile(L"XML"));
  ASSERT_TRUE(z.GetCurrentFileInfo(info));
  EXPECT_STREQ(info.name, L"conf\\b.xml");
  ASSERT_TRUE(z.GotoNextFile(L"xml"));
  z.GetCurrentFileInfo(info);
  EXPECT_STREQ(info.name, L"c.XmL");
  EXPECT_FALSE(z.GotoNextFile(L"xml"));
  ASSERT_TRUE(z.GotoFirstFile(nullptr));
  z.GetCurrentFileInfo(info);
  EXPECT_STREQ(info.name, L"noext");
}
