// CreateFile and the file operations: dispositions, errors, and programs in use.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "helpers.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/files.h"
#include "kova_test/tmpfs.h"

using namespace files_test;

namespace {
HANDLE open_file(const wchar_t* path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

TEST(CreateFile, DispositionsAndTheirErrors) {
  mkdirs(drive_c("/d"));
  kova_test::write_file(drive_c("/d/old.txt"), "12345");
  const struct {
    const wchar_t* path;
    DWORD disposition;
    bool ok;
    DWORD error;
    const char* content_after;
  } cases[] = {
      {L"C:\\d\\old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "12345"},
      {L"C:\\d\\old.txt", OPEN_EXISTING, true, ERROR_SUCCESS, "12345"},
      {L"C:\\d\\old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "12345"},
      {L"C:\\d\\old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {L"C:\\d\\missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {L"C:\\nofolder\\x.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
      {L"C:\\nofolder\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {L"C:\\d\\new.txt", CREATE_NEW, true, ERROR_SUCCESS, ""},
      {L"C:\\d", OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},  // a folder without backup semantics
  };
  for (const auto& c : cases) {
    SetLastError(12345);
    HANDLE h = open_file(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << host::utf8(c.path) << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << host::utf8(c.path) << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.content_after) {
      EXPECT_EQ(kova_test::read_file(host::unix_path(c.path)), c.content_after);
    }
  }
}

TEST(CreateFile, ReadsWritesSeeksAndTruncates) {
  HANDLE h = open_file(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success with 0 bytes
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  SetFilePointer(h, 5, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_TRUE(FlushFileBuffers(h));

  FILETIME write{};
  SYSTEMTIME st{2020, 2, 0, 29, 12, 30, 15, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &write));
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &write));
  FILETIME got{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
  EXPECT_EQ(CompareFileTime(&got, &write), 0);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(kova_test::read_file(drive_c("/data.bin")), "hello");

  // The same size and time in one look at the path, and a folder's size is 0.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA("c:\\DATA.BIN", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &write), 0);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(data.nFileSizeLow, 0u);
  EXPECT_FALSE(GetFileAttributesExW(L"C:\\nothing.bin", GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(GetFileAttributesExW(L"C:\\data.bin", GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A handle that is not a file is refused.
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FileOperations, ReadOnlyCopyMoveAndFolders) {
  mkdirs(drive_c("/f"));
  kova_test::write_file(drive_c("/f/a.txt"), "A");
  kova_test::write_file(drive_c("/f/b.txt"), "B");

  ASSERT_TRUE(SetFileAttributesW(L"C:\\f\\a.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"C:\\F\\A.TXT") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(L"C:\\f\\a.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(open_file(L"C:\\f\\a.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f\\a.txt", FILE_ATTRIBUTE_NORMAL));

  EXPECT_FALSE(CopyFileW(L"C:\\f\\a.txt", L"C:\\f\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_TRUE(CopyFileW(L"C:\\f\\a.txt", L"C:\\f\\b.txt", FALSE));
  EXPECT_EQ(kova_test::read_file(drive_c("/f/b.txt")), "A");

  EXPECT_FALSE(MoveFileW(L"C:\\f\\a.txt", L"C:\\f\\b.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  kova_test::write_file(drive_c("/f/a.txt"), "A2");
  ASSERT_TRUE(MoveFileExW(L"C:\\f\\a.txt", L"C:\\f\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(kova_test::read_file(drive_c("/f/b.txt")), "A2");
  EXPECT_FALSE(exists(drive_c("/f/a.txt")));
  EXPECT_FALSE(DeleteFileW(L"C:\\f\\a.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  EXPECT_FALSE(CreateDirectoryW(L"C:\\f", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\x\\y", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(L"C:\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\nothing"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(DeleteFileW(L"C:\\f\\b.txt"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\f"));
}

// A copy over a file on a full disk fails as Windows says it, and the file
// it would have replaced stays whole; with room the copy replaces it.
TEST(FileOperations, ACopyThatDoesNotFitKeepsTheFileItWouldReplace) {
  kova_test::Tmpfs disk(drive_c("/full"), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const std::string big(40 * 1024, 'n');
  kova_test::write_file(drive_c("/new.bin"), big);
  kova_test::write_file(drive_c("/full/old.bin"), "old");
  ASSERT_TRUE(disk.fill());
  EXPECT_FALSE(CopyFileW(L"C:\\new.bin", L"C:\\full\\old.bin", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(kova_test::read_file(drive_c("/full/old.bin")), "old");
  size_t names = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(disk.dir())) ++names;
  EXPECT_EQ(names, 2u);  // the file and the filler
  disk.free();
  EXPECT_TRUE(CopyFileW(L"C:\\new.bin", L"C:\\full\\old.bin", FALSE));
  EXPECT_EQ(kova_test::read_file(drive_c("/full/old.bin")), big);
}

TEST(FileOperations, ProgramsInUseCanBeRenamedButNotReplacedOrDeleted) {
  mkdirs(drive_c("/App"));
  std::filesystem::copy_file("/bin/sleep", drive_c("/App/Prog.exe"));
  kova_test::write_file(drive_c("/App/new.exe"), "\x7f" "ELF new");
  pid_t child = fork();
  if (child == 0) {
    execl(drive_c("/App/Prog.exe").c_str(), "Prog.exe", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // The program is in use once the child runs it.
  kova_test::wait_until([&] { return host::file_in_use(drive_c("/App/Prog.exe")); }, 2000);
  ASSERT_TRUE(host::file_in_use(drive_c("/App/Prog.exe")));

  EXPECT_FALSE(DeleteFileW(L"C:\\App\\Prog.exe"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CopyFileW(L"C:\\App\\new.exe", L"C:\\App\\Prog.exe", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(open_file(L"C:\\App\\Prog.exe", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(L"C:\\App\\new.exe", L"C:\\App\\Prog.exe", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE reader = open_file(L"C:\\App\\Prog.exe", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);

  // Self-replacement: the running file moves aside and the new one takes its name.
  ASSERT_TRUE(MoveFileW(L"C:\\App\\Prog.exe", L"C:\\App\\Prog_bak.exe"));
  ASSERT_TRUE(CopyFileW(L"C:\\App\\new.exe", L"C:\\App\\Prog.exe", FALSE));
  EXPECT_FALSE(DeleteFileW(L"C:\\App\\Prog_bak.exe"));

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(DeleteFileW(L"C:\\App\\Prog_bak.exe"));
}

TEST(FileOperations, LoadedLibrariesAreInUse) {
  mkdirs(drive_c("/lib"));
  const char* candidates[] = {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"};
  std::string src;
  for (const char* c : candidates)
    if (exists(c)) src = c;
  if (src.empty()) GTEST_SKIP() << "no libz to load";
  std::filesystem::copy_file(src, drive_c("/lib/Mod.dll"));
  void* h = dlopen(drive_c("/lib/Mod.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(DeleteFileW(L"C:\\lib\\mod.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  dlclose(h);
  // The copy is a file of its own, so closing it unmaps it.
  EXPECT_TRUE(DeleteFileW(L"C:\\lib\\mod.dll"));
}

TEST(FindFile, WildcardsWithoutRegardToCase) {
  mkdirs(drive_c("/list/sub"));
  for (const char* n : {"a.TXT", "b.txt", "c.log", "README"}) kova_test::write_file(drive_c("/list/") + n, "12");
  auto names = [](const wchar_t* pattern) {
    std::set<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.insert(d.cFileName);
    while (FindNextFileW(h, &d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(h);
    return out;
  };
  using S = std::set<std::wstring>;
  EXPECT_EQ(names(L"C:\\list\\*.txt"), (S{L"a.TXT", L"b.txt"}));
  EXPECT_EQ(names(L"c:\\LIST\\?.LOG"), (S{L"c.log"}));
  EXPECT_EQ(names(L"C:\\list\\*"), (S{L".", L"..", L"a.TXT", L"b.txt", L"c.log", L"README", L"sub"}));
  EXPECT_EQ(names(L"C:\\list\\*.*"), names(L"C:\\list\\*"));
  EXPECT_EQ(names(L"C:\\list\\readme"), (S{L"README"}));

  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(L"C:\\list\\sub", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  h = FindFirstFileW(L"C:\\list\\b.txt", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, 2u);
  FindClose(h);

  EXPECT_EQ(FindFirstFileW(L"C:\\list\\*.exe", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(L"C:\\nolist\\*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(TempFileName, CreatesAFreshFileEachTime) {
  mkdirs(drive_c("/t"));
  WCHAR a[MAX_PATH], b[MAX_PATH];
  UINT na = GetTempFileNameW(L"C:\\t", L"kovaX", 0, a);
  UINT nb = GetTempFileNameW(L"C:\\t\\", L"kova", 0, b);
  ASSERT_NE(na, 0u);
  ASSERT_NE(nb, 0u);
  EXPECT_NE(std::wstring(a), std::wstring(b));
  EXPECT_EQ(std::wstring(a).rfind(L"C:\\t\\kov", 0), 0u);
  EXPECT_EQ(std::wstring(a).substr(std::wstring(a).size() - 4), L".TMP");
  EXPECT_TRUE(exists(host::unix_path(a)));
  EXPECT_EQ(GetTempFileNameW(L"C:\\t", L"k", 0x1A, a), 0x1Au);
  EXPECT_STREQ(a, L"C:\\t\\k1A.TMP");
  EXPECT_EQ(GetTempFileNameW(L"C:\\missing", L"k", 0, a), 0u);

  GUID g1{}, g2{};
  ASSERT_EQ(CoCreateGuid(&g1), S_OK);
  ASSERT_EQ(CoCreateGuid(&g2), S_OK);
  EXPECT_NE(g1, g2);
  EXPECT_EQ(g1.Data3 >> 12, 4);
}

TEST(DiskFreeSpace, FiguresOfTheFoldersDriveAndRefusals) {
  mkdirs(drive_c("/space"));
  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\space", &avail, &total, &free));
  struct statvfs vfs{};
  ASSERT_EQ(statvfs(drive_c("/space").c_str(), &vfs), 0);
  const ULONGLONG unit = vfs.f_frsize;
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_blocks) * unit);
  EXPECT_GT(avail.QuadPart, 0u);
  EXPECT_LE(avail.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_TRUE(GetDiskFreeSpaceExW(L"C:\\space", nullptr, nullptr, nullptr));
  SetLastError(0);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\no such folder", &avail, nullptr, nullptr));
  EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) << GetLastError();
  kova_test::write_file(drive_c("/space/f.txt"), "x");
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\space\\f.txt", &avail, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// What is made in a folder only its owner may enter is its owner's alone too,
// whichever call makes it; elsewhere new files keep the usual permissions.
TEST(FileOperations, AnOwnerOnlyFolderPassesItsRestrictionOn) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto mode_of = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  for (const bool private_folder : {true, false}) {
    SCOPED_TRACE(private_folder ? "owner-only folder" : "shared folder");
    const std::string name = private_folder ? "mine" : "ours";
    const std::wstring dir = std::wstring(L"C:\\") + std::wstring(name.begin(), name.end());
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ::chmod(drive_c("/" + name).c_str(), private_folder ? 0700 : 0755);
    const mode_t file = private_folder ? 0600 : 0666 & ~mask, folder = private_folder ? 0700 : 0755 & ~mask;

    ASSERT_TRUE(CreateDirectoryW((dir + L"\\day").c_str(), nullptr));
    EXPECT_EQ(mode_of(drive_c("/" + name + "/day")), folder);
    HANDLE h = CreateFileW((dir + L"\\a.log").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(mode_of(drive_c("/" + name + "/a.log")), file);
    FILE* f = nullptr;
    ASSERT_EQ(fopen_s(&f, ("C:\\" + name + "\\b.log").c_str(), "ab"), 0);
    std::fclose(f);
    EXPECT_EQ(mode_of(drive_c("/" + name + "/b.log")), file);
    ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"v", (dir + L"\\c.ini").c_str()));
    EXPECT_EQ(mode_of(drive_c("/" + name + "/c.ini")), file);
  }
}
