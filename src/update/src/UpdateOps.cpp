#include "UpdateOps.h"

#include <windows.h>
#include <winver.h>

#include <cwctype>
#include <vector>

#include "CUser.h"
#include "KovaLogging.h"

int CompareVersion(const std::wstring& a, const std::wstring& b) {
  std::wstring x = a, y = b;
  for (;;) {
    if (x.empty() && y.empty()) return 0;
    size_t dx = x.find(L'.'), dy = y.find(L'.');
    long long hx = _wtoi64(x.substr(0, dx).c_str()), hy = _wtoi64(y.substr(0, dy).c_str());
    if (hx > hy) return 1;
    if (hx < hy) return 0;
    x = dx == std::wstring::npos ? L"" : x.substr(dx + 1);
    y = dy == std::wstring::npos ? L"" : y.substr(dy + 1);
  }
}

std::wstring GetFileNameFromUrl(const std::wstring& url) {
  if (url.empty()) return L"";
  size_t cut = url.rfind(L'\\');
  if (cut == std::wstring::npos) cut = url.rfind(L'/');
  std::wstring name = cut == std::wstring::npos ? url : url.substr(cut + 1);
  size_t first = name.find(L'_');
  if (first != std::wstring::npos && first > 0) {
    size_t last = name.rfind(L'_');
    name = name.substr(0, first) + name.substr(last + 1);
  }
  return name;
}

std::wstring RedecodeName(const std::wstring& name) {
  CUser user;
  return user.StrToWStr(user.Utf8ToAnsi(user.WStrToStr(name)));
}

std::wstring GetFileVersion(const std::wstring& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) {
    LOG(ERROR) << "Failed to GetFileVersionInfoSize(): " << CUser().WStrToStr(path) << " Errno: " << GetLastError();
    return L"";
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    LOG(ERROR) << "Failed to  GetFileVersionInfo(): " << CUser().WStrToStr(path) << " Errno: " << GetLastError();
    return L"";
  }
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) {
    LOG(ERROR) << "Failed to  VerQueryValue():  Errno: " << GetLastError();
    return L"";
  }
  wchar_t text[64] = {0};
  swprintf(text, 64, L"%d.%d.%d.%d", static_cast<int>(HIWORD(info->dwFileVersionMS)),
           static_cast<int>(LOWORD(info->dwFileVersionMS)), static_cast<int>(HIWORD(info->dwFileVersionLS)),
           static_cast<int>(LOWORD(info->dwFileVersionLS)));
  return text;
}

bool IsPlainFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos && name.find(L"..") == std::wstring::npos;
}

bool IsRelativeInside(const std::wstring& path) {
  if (path.empty() || path[0] == L'\\' || path[0] == L'/' || path.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    if (end == start || path.compare(start, end - start, L"..") == 0 || path.compare(start, end - start, L".") == 0)
      return false;
    start = end + 1;
  }
  return true;
}

bool IsConfigFileName(const std::wstring& name) {
  size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  std::wstring ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<wchar_t>(towlower(c));
  static const wchar_t* const kConfig[] = {L"xml", L"ini", L"dat", L"dax", L"dai", L"dal",
                                           L"json", L"conf", L"config", L"cfg", L"txt"};
  for (const wchar_t* e : kConfig)
    if (ext == e) return true;
  return false;
}

namespace {
std::wstring folded(std::wstring s) {
  for (auto& c : s) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
  return s;
}
}  // namespace

bool IsSuiteConfigFile(const std::wstring& relative_path) {
  // The server list keeps the library name it was installed under; the
  // scrambled service list is named here too, whatever its extension says.
  static const wchar_t* const kOwn[] = {L"conf\\ServCfg.dll", L"conf\\data\\urlConfig.dax"};
  const std::wstring p = folded(relative_path);
  for (const wchar_t* own : kOwn)
    if (p == folded(own)) return true;
  return false;
}

bool IsReplaceableConfig(const std::wstring& program_folder, const std::wstring& target) {
  const std::wstring folder = folded(program_folder), path = folded(target);
  if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  const std::wstring relative = target.substr(program_folder.size());
  if (!IsRelativeInside(relative)) return false;
  const size_t cut = relative.find_last_of(L"\\/");
  return IsConfigFileName(cut == std::wstring::npos ? relative : relative.substr(cut + 1)) ||
         IsSuiteConfigFile(relative);
}
