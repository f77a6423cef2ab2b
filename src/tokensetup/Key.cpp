// CKey: a key model's driver as the vendor classes share it. Its model table
// is in KeyModels.cpp, the installer engine in KeyInstaller.cpp and the
// package downloads in KeyDownloads.cpp.
#include "Key.h"

#include <winver.h>

#include <memory>
#include <new>

#include "CUser.h"
#include "Commfunc.h"
#include "KeyShared.h"
#include "ProgramFolder.h"

namespace tokensetup {
namespace {
constexpr int kTextSize = 1000;
}  // namespace

bool read_text(const CStringW& file, const CStringW& section, const wchar_t* key, CStringW* out) {
  wchar_t buffer[kTextSize] = {0};
  GetPrivateProfileStringW(section.GetString(), key, L"Error", buffer, kTextSize, file.GetString());
  *out = buffer;
  return !out->IsEmpty();
}

bool exists(const CStringW& path) { return GetFileAttributesW(path.GetString()) != INVALID_FILE_ATTRIBUTES; }

LONGLONG file_size(const CStringW& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path.GetString(), &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  FindClose(find);
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string narrow(const CStringW& text) {
  CUser u;
  return u.WStrToStr(text.GetString());
}

}  // namespace tokensetup

using namespace tokensetup;

bool IsPlainFileName(const CStringW& name) {
  if (name.IsEmpty() || name == L"." || name == L"..") return false;
  if (name.Find(L"..") >= 0) return false;
  for (int i = 0; i < name.GetLength(); ++i) {
    wchar_t c = name[i];
    if (c == L'\\' || c == L'/' || c == L':' || c < 0x20) return false;
  }
  return true;
}

CKey::CKey() {
  m_programDir = ProgramFolder().c_str();
  LoadWebLink();
}

CKey::~CKey() {
  delete m_http;
  if (m_webLink) FreeLibrary(m_webLink);
}

void CKey::LoadWebLink() {
  m_webLink = LoadLibraryW(L"WebLink.dll");
  if (!m_webLink) return;
  auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(m_webLink, "GetKovaHttp"));
  if (factory) m_http = factory();
}

CStringW CKey::SystemDir() { return g_Commfunc.GetSystemDir() + L"\\"; }

CStringW CKey::SystemDrive() {
  CStringW dir = SystemDir();
  int at = dir.Find(L":\\");
  return at < 0 ? CStringW(L"c:\\") : dir.Left(at + 2);
}

CStringW CKey::GetFileVersionText(const CStringW& path) {
  DWORD size = GetFileVersionInfoSizeW(path.GetString(), nullptr);
  if (size == 0) return CStringW();
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block || !GetFileVersionInfoW(path.GetString(), 0, size, block.get())) return CStringW();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) return CStringW();
  CStringW text;
  text.Format(L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
              HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  return text;
}
