// Shell folders and path helpers.
#include "host/extras.h"
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/codepage.h"
#include "internal.h"
#include "shlobj.h"
#include "shlwapi.h"

using namespace host::files;

struct ITEMIDLIST {
  wchar_t path[MAX_PATH];
};

namespace {
// Windows path of a special folder; empty for one the machine does not have.
std::wstring folder_of(int csidl) {
  std::wstring profile = host::windows_path(host::profile_dir_unix());
  switch (csidl & 0xff) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return profile + L"\\Desktop";
    case CSIDL_PERSONAL: return profile + L"\\Documents";
    case CSIDL_APPDATA: return profile + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return profile + L"\\AppData\\Local";
    case CSIDL_PROGRAMS: return profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_STARTUP: return profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case CSIDL_PROFILE: return profile;
    case CSIDL_COMMON_APPDATA: return L"C:\\ProgramData";
    case CSIDL_WINDOWS: return L"C:\\Windows";
    case CSIDL_SYSTEM: return L"C:\\Windows\\System32";
    case CSIDL_SYSTEMX86: return L"C:\\Windows\\SysWOW64";
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86: return L"C:\\Program Files";
    default: return L"";
  }
}

// The folder, made when asked; S_FALSE when it does not exist and was not made.
HRESULT special_folder(int csidl, bool create, std::wstring* out) {
  *out = folder_of(csidl);
  if (out->empty()) return E_INVALIDARG;
  std::string unix = host::unix_path(*out);
  struct stat st{};
  if (::stat(unix.c_str(), &st) == 0) return S_OK;
  if (!create && !(csidl & CSIDL_FLAG_CREATE)) return S_FALSE;
  make_dirs(unix);
  return ::stat(unix.c_str(), &st) == 0 ? S_OK : E_FAIL;
}

bool put_path(const std::wstring& s, LPWSTR out) {
  if (!out || s.size() >= MAX_PATH) return false;
  std::wmemcpy(out, s.c_str(), s.size() + 1);
  return true;
}

bool put_path_a(const std::wstring& s, LPSTR out) {
  std::string a = host::to_bytes(s, CP_ACP);
  if (!out || a.size() >= MAX_PATH) return false;
  std::memcpy(out, a.c_str(), a.size() + 1);
  return true;
}
}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  std::wstring f;
  HRESULT hr = special_folder(csidl, false, &f);
  if (FAILED(hr)) return hr;
  // Like Windows, the path is given also when the folder does not exist (S_FALSE).
  return put_path(f, path) ? hr : E_INVALIDARG;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
  std::wstring f;
  HRESULT hr = special_folder(csidl, false, &f);
  if (FAILED(hr)) return hr;
  return put_path_a(f, path) ? hr : E_INVALIDARG;
}

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
  std::wstring f;
  return special_folder(csidl, create != FALSE, &f) == S_OK && put_path(f, path);
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
  std::wstring f;
  return special_folder(csidl, create != FALSE, &f) == S_OK && put_path_a(f, path);
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* pidl) {
  if (!pidl) return E_INVALIDARG;
  *pidl = nullptr;
  std::wstring f;
  HRESULT hr = special_folder(csidl, false, &f);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return E_FAIL;  // an item list names an existing folder
  // malloc, so that the task allocator's free releases it as well as ILFree.
  auto* item = static_cast<ITEMIDLIST*>(std::calloc(1, sizeof(ITEMIDLIST)));
  if (!item) return E_OUTOFMEMORY;
  if (!put_path(f, item->path)) {
    std::free(item);
    return E_FAIL;
  }
  *pidl = item;
  return S_OK;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path) {
  if (!pidl || !path) return FALSE;
  std::wmemcpy(path, pidl->path, std::wcslen(pidl->path) + 1);
  return TRUE;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path) {
  if (!pidl || !path) return FALSE;
  return put_path_a(pidl->path, path);
}

void ILFree(LPITEMIDLIST pidl) { std::free(pidl); }

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  struct stat st{};
  std::string p = host::unix_path(path);
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

BOOL PathFileExistsA(LPCSTR path) { return PathFileExistsW(WideArg(path).get()); }

BOOL PathIsDirectoryW(LPCWSTR path) {
  DWORD a = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FALSE;
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path || !*path) return FALSE;
  wchar_t* last = std::wcsrchr(path, L'\\');
  if (!last) {
    path[0] = 0;
    return TRUE;
  }
  // "C:\x" keeps "C:\", "\x" keeps "\".
  if ((last == path + 2 && path[1] == L':') || last == path) {
    if (last[1] == 0) return FALSE;
    last[1] = 0;
    return TRUE;
  }
  *last = 0;
  return TRUE;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  std::wstring a = path, b = more;
  while (!b.empty() && b[0] == L'\\') b.erase(0, 1);
  if (!a.empty() && a.back() != L'\\' && !b.empty()) a += L'\\';
  a += b;
  if (a.size() >= MAX_PATH) return FALSE;
  std::wmemcpy(path, a.c_str(), a.size() + 1);
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if ((*p == L'\\' || *p == L'/' || *p == L':') && p[1]) name = p + 1;
  return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* dot = nullptr;
  const wchar_t* p = path;
  for (; *p; ++p) {
    if (*p == L'\\' || *p == L' ') dot = nullptr;
    else if (*p == L'.') dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}
