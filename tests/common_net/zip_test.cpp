// The zip unpacker: trees and times, entries that would leave the folder, extension filters, bombs.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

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
    // What the refused archive wrote before is removed again.
    EXPECT_FALSE(fs::exists(out + "/fine.txt"));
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

namespace {
// Deflates `bytes` with no zlib wrapper, as a zip entry holds them.
std::string raw_deflate(const std::string& bytes) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, bytes.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// An archive whose entries declare the sizes given, whatever their data holds:
// (name, data, declared uncompressed size).
struct Forged {
  std::string name, data;
  unsigned long long declared;
};
std::string make_forged_zip(const std::string& name, const std::vector<Forged>& entries) {
  std::string path = kova_test::root() + "/" + name;
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    const std::string packed = raw_deflate(e.data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    zipOpenNewFileInZip3_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_BEST_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 1);
    zipWriteInFileInZip(z, packed.data(), static_cast<unsigned>(packed.size()));
    zipCloseFileInZipRaw64(z, e.declared, crc);
  }
  zipClose(z, nullptr);
  return path;
}

// Every file below `dir`.
std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(ZipReader, ABombIsRefusedBeforeAnyByteIsWritten) {
  // 1 GiB of zeros that packs into about a megabyte, beside a small entry.
  std::string path = kova_test::root() + "/bomb.zip";
  {
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    zipOpenNewFileInZip(z, "readme.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_COMPRESSION);
    zipWriteInFileInZip(z, "hi", 2);
    zipCloseFileInZip(z);
    zipOpenNewFileInZip(z, "big/zeros.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_COMPRESSION);
    const std::string chunk(1 << 20, '\0');
    for (int i = 0; i < 1024; ++i) zipWriteInFileInZip(z, chunk.data(), static_cast<unsigned>(chunk.size()));
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
  }
  ASSERT_LT(fs::file_size(path), 4u << 20);
  const std::string out = kova_test::root() + "/bomb-out";
  ZipReader z;
  ASSERT_TRUE(z.Open(win(path).c_str()));
  // The default limit of the program folder's settings (no settings file here).
  EXPECT_FALSE(z.ExtractAll(win(out).c_str(), false));
  EXPECT_TRUE(files_below(out).empty());
  // Entry by entry the same: the small one unpacks, the large one is refused.
  ASSERT_TRUE(z.GotoFirstFile());
  EXPECT_TRUE(z.ExtractCurrentFile(win(out).c_str(), false));
  ASSERT_TRUE(z.GotoNextFile());
  EXPECT_FALSE(z.ExtractCurrentFile(win(out).c_str(), false));
  EXPECT_EQ(files_below(out), std::vector<std::string>{out + "/readme.txt"});

  // A set limit in place of the setting; the total counts, not each entry.
  std::string two = make_zip("two.zip", {{"a.bin", std::string(600 << 10, 'a')}, {"b.bin", std::string(600 << 10, 'b')}});
  ZipReader small;
  ASSERT_TRUE(small.Open(win(two).c_str()));
  small.SetSizeLimit(1 << 20);
  EXPECT_FALSE(small.ExtractAll(win(out + "2").c_str(), false));
  EXPECT_TRUE(files_below(out + "2").empty());
  small.SetSizeLimit(2 << 20);
  EXPECT_TRUE(small.ExtractAll(win(out + "2").c_str(), false));
  EXPECT_EQ(fs::file_size(out + "2/b.bin"), 600u << 10);
}

TEST(ZipReader, EntriesThatLieAboutTheirSizeOrDriveAreStoppedAndWhatWasWrittenGoes) {
  const std::string data(1 << 20, 'x');
  const std::string out = kova_test::root() + "/forged-out";
  // More data than declared: stopped at the declared size, where the checksum fails.
  std::vector<Forged> short_one = {{"keep/first.txt", "first", 5}, {"sub/dir/forged.bin", data, 100}};
  // More declared in all than the drive holds: nearly 4 GiB an entry, as many as it takes.
  std::vector<Forged> too_big = {{"keep/first.txt", "first", 5}};
  struct statvfs vfs{};
  ASSERT_EQ(statvfs(kova_test::root().c_str(), &vfs), 0);
  const unsigned long long free_bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  for (unsigned long long i = 0; i <= free_bytes / 0xFFFFFFF0ull; ++i)
    too_big.push_back({"sub/dir/part" + std::to_string(i) + ".bin", "p", 0xFFFFFFF0ull});
  for (const auto* entries : {&short_one, &too_big}) {
    SCOPED_TRACE(entries == &short_one ? "more data than declared" : "more than the drive holds");
    std::string zip = make_forged_zip("forged.zip", *entries);
    fs::remove_all(out);
    fs::create_directories(out + "/keep");
    kova_test::write_file(out + "/keep/other.txt", "someone else's");
    ZipReader z;
    ASSERT_TRUE(z.Open(win(zip).c_str()));
    z.SetSizeLimit(~0ull);
    EXPECT_FALSE(z.ExtractAll(win(out).c_str(), false));
    // Only what was there before stays: the first entry and the new folders are gone.
    EXPECT_EQ(files_below(out), (std::vector<std::string>{out + "/keep", out + "/keep/other.txt"}));
  }
  // Told the truth, the same entry unpacks.
  std::string zip = make_forged_zip("honest.zip", {{"sub/dir/forged.bin", data, data.size()}});
  ZipReader z;
  ASSERT_TRUE(z.Open(win(zip).c_str()));
  EXPECT_TRUE(z.ExtractAll(win(kova_test::root() + "/honest").c_str(), false));
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/honest/sub/dir/forged.bin"), data);
}

TEST(ZipReader, OneEntryGoesIntoTheGivenFolderAndOpenPrintsNothing) {
  std::string zip = make_zip("pkg.zip", {{"sub/", ""}, {"sub/f.txt", "f"}});
  ZipReader z;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(z.Open(win(zip).c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string out = kova_test::root() + "/one";
  ASSERT_TRUE(z.GotoFirstFile());
  EXPECT_TRUE(z.ExtractCurrentFile(win(out).c_str(), false));
  ASSERT_TRUE(z.GotoNextFile());
  EXPECT_TRUE(z.ExtractCurrentFile(win(out).c_str(), false));
  EXPECT_TRUE(fs::is_directory(out + "/sub"));
  EXPECT_EQ(kova_test::read_file(out + "/sub/f.txt"), "f");
  // Nothing beside the archive, where its output folder would be.
  EXPECT_FALSE(fs::exists(kova_test::root() + "/pkg"));
}
