// File versions from PE resources and from our deliverables' version section.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/extras.h"
#include "host/version_resource.h"
#include "kova_test/support.h"
#include "winver.h"

namespace {

void put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::size_t at, unsigned long v) {
  put16(s, at, v & 0xffff);
  put16(s, at + 2, (v >> 16) & 0xffff);
}

// A PE image with one section ".rsrc" holding RT_VERSION/1/<lang> = resource
// (no resource directory at all when `resource` is empty), as a linker lays it out.
std::string make_pe(const std::string& resource, bool pe32plus, unsigned lang = 0x0804) {
  std::string f(0x400, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3c, 0x80);
  std::memcpy(&f[0x80], "PE\0\0", 4);
  std::size_t coff = 0x84, opt = coff + 20, opt_size = pe32plus ? 240 : 224;
  put16(f, coff, pe32plus ? 0x8664 : 0x14c);
  put16(f, coff + 2, 1);
  put16(f, coff + 16, static_cast<unsigned>(opt_size));
  put16(f, coff + 18, 0x0102);
  put16(f, opt, pe32plus ? 0x20b : 0x10b);
  std::size_t dirs = opt + (pe32plus ? 112 : 96);
  put32(f, dirs - 4, 16);
  std::string rsrc;
  if (!resource.empty()) {
    rsrc.assign(0x58, '\0');
    auto dir = [&](std::size_t at, unsigned id, unsigned long target) {
      put16(rsrc, at + 14, 1);
      put32(rsrc, at + 16, id);
      put32(rsrc, at + 20, target);
    };
    dir(0x00, 16, 0x80000000ul | 0x18);
    dir(0x18, 1, 0x80000000ul | 0x30);
    dir(0x30, lang, 0x48);
    put32(rsrc, 0x48, 0x1000 + 0x58);
    put32(rsrc, 0x4c, static_cast<unsigned long>(resource.size()));
    rsrc += resource;
    put32(f, dirs + 16, 0x1000);
    put32(f, dirs + 20, static_cast<unsigned long>(rsrc.size()));
  }
  std::size_t section = opt + opt_size;
  std::memcpy(&f[section], ".rsrc", 5);
  put32(f, section + 8, static_cast<unsigned long>(rsrc.size()));
  put32(f, section + 12, 0x1000);
  put32(f, section + 16, static_cast<unsigned long>((rsrc.size() + 0x1ff) & ~0x1ffu));
  put32(f, section + 20, 0x400);
  f += rsrc;
  f.resize(0x400 + ((rsrc.size() + 0x1ff) & ~0x1ffu), '\0');
  return f;
}

std::string driver_resource() {
  static const char16_t* const strings[][2] = {
      {u"CompanyName", u"\u67ef\u65af\u7fce"}, {u"FileVersion", u"3.1.0.12"}, {u"ProductName", u"Key driver"}};
  host::VersionNumbers v = {{3, 1, 0, 12}, {3, 1, 0, 0}, VFT_APP};
  auto r = host::make_version_resource<1536>(v, strings, 3);
  return std::string(reinterpret_cast<const char*>(r.data), r.size);
}

// The block of a file, or an empty one with the reason in `error`.
std::string block_of(const std::wstring& path, DWORD* error = nullptr) {
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (error) *error = GetLastError();
  if (size == 0) return {};
  std::string block(size, '\0');
  EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, &block[0]));
  return block;
}

std::wstring text(const std::string& block, const wchar_t* query) {
  LPVOID p = nullptr;
  UINT n = 0;
  if (!VerQueryValueW(block.data(), query, &p, &n)) return L"<none>";
  const wchar_t* s = static_cast<const wchar_t*>(p);
  EXPECT_EQ(n, std::wcslen(s) + 1);
  return s;
}

std::wstring file_version(const std::string& block) {
  LPVOID p = nullptr;
  UINT n = 0;
  if (!VerQueryValueW(block.data(), L"\\", &p, &n)) return L"<none>";
  EXPECT_EQ(n, sizeof(VS_FIXEDFILEINFO));
  auto* f = static_cast<VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(f->dwSignature, VS_FFI_SIGNATURE);
  return std::to_wstring(HIWORD(f->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(f->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(f->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(f->dwFileVersionLS));
}

}  // namespace

TEST(FileVersion, ReadsTheVersionResourceOfPeImages) {
  std::filesystem::create_directories(kova_test::root() + "/drive_c/pkg");
  for (bool plus : {false, true}) {
    kova_test::write_file(kova_test::root() + "/drive_c/pkg/setup.exe", make_pe(driver_resource(), plus));
    std::string block = block_of(L"C:\\pkg\\SETUP.exe");
    ASSERT_FALSE(block.empty()) << plus;
    EXPECT_EQ(file_version(block), L"3.1.0.12");
    LPVOID p = nullptr;
    UINT n = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &n));
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(static_cast<WORD*>(p)[0], 0x0804);
    EXPECT_EQ(static_cast<WORD*>(p)[1], 1200);
    EXPECT_EQ(text(block, L"\\StringFileInfo\\080404b0\\FileVersion"), L"3.1.0.12");
    // Names compare without regard to case; the texts keep their characters.
    EXPECT_EQ(text(block, L"\\stringfileinfo\\080404B0\\companyname"), L"柯斯翎");
    EXPECT_EQ(text(block, L"\\StringFileInfo\\080404b0\\LegalCopyright"), L"<none>");
    EXPECT_EQ(text(block, L"\\StringFileInfo\\040904b0\\FileVersion"), L"<none>");
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo", &p, &n));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
  }
}

TEST(FileVersion, FilesWithoutVersionAndTooSmallBuffers) {
  std::string dir = kova_test::root() + "/drive_c/pkg";
  std::filesystem::create_directories(dir);
  kova_test::write_file(dir + "/plain.exe", make_pe("", false));
  kova_test::write_file(dir + "/readme.txt", "MZ is not enough: this is text");
  kova_test::write_file(dir + "/notes.txt", "just text");
  std::string cut = make_pe(driver_resource(), false);
  kova_test::write_file(dir + "/cut.exe", cut.substr(0, 0x400 + 0x60));
  struct Case {
    const wchar_t* path;
    DWORD error;
  } cases[] = {
      {L"C:\\pkg\\plain.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {L"C:\\pkg\\cut.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {L"C:\\pkg\\readme.txt", ERROR_RESOURCE_DATA_NOT_FOUND},
      {L"C:\\pkg\\notes.txt", ERROR_RESOURCE_DATA_NOT_FOUND},
      {L"C:\\pkg\\missing.exe", ERROR_FILE_NOT_FOUND},
  };
  // An ELF file without our version section: this test program.
  std::wstring self = host::windows_path(std::filesystem::read_symlink("/proc/self/exe").string());
  DWORD self_error = 0;
  EXPECT_TRUE(block_of(self, &self_error).empty());
  EXPECT_EQ(self_error, static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_TRUE(block_of(c.path, &error).empty()) << host::utf8(c.path);
    EXPECT_EQ(error, c.error) << host::utf8(c.path);
  }

  kova_test::write_file(dir + "/setup.exe", make_pe(driver_resource(), false));
  DWORD size = GetFileVersionInfoSizeW(L"C:\\pkg\\setup.exe", nullptr);
  ASSERT_GT(size, 0u);
  std::string small(size - 1, '\0');
  EXPECT_FALSE(GetFileVersionInfoW(L"C:\\pkg\\setup.exe", 0, size - 1, &small[0]));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  LPVOID p = nullptr;
  UINT n = 0;
  std::string junk(64, 'x');
  EXPECT_FALSE(VerQueryValueW(junk.data(), L"\\", &p, &n));
}

TEST(FileVersion, OurDeliverablesCarryTheVersionOfVersionIni) {
  std::wstring path = host::windows_path(kova_test::stage_dir() + "/WebLink.dll");
  std::string block = block_of(path);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(file_version(block), host::from_utf8(KOVA_FILE_VERSION));
  EXPECT_EQ(text(block, L"\\StringFileInfo\\080404b0\\FileVersion"), host::from_utf8(KOVA_FILE_VERSION));
  EXPECT_EQ(text(block, L"\\StringFileInfo\\080404b0\\OriginalFilename"), L"WebLink.dll");
  EXPECT_EQ(text(block, L"\\StringFileInfo\\080404b0\\ProductName"), L"柯斯翎");
  LPVOID p = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &n));
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(p)->dwFileType, VFT_DLL);
}
