// Self-registration of in-process servers.
#include "host/extras.h"
#include <dlfcn.h>

#include "host/com.h"
#include "host/files.h"
#include "host/registry.h"

namespace {
LSTATUS set_text(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  LSTATUS rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc;
}

bool names_class(const std::wstring& progid, REFCLSID clsid) {
  CLSID found;
  return SUCCEEDED(CLSIDFromProgID(progid.c_str(), &found)) && found == clsid;
}
}  // namespace

namespace host {

std::wstring server_library_path(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return L"";
  return windows_path(info.dli_fname);
}

HRESULT register_server(REFCLSID clsid, const std::wstring& progid, const std::wstring& description,
                        const std::wstring& path, const std::wstring& threading) {
  if (path.empty() || progid.empty()) return E_INVALIDARG;
  const std::wstring key = L"CLSID\\" + guid_text(clsid);
  LSTATUS rc = set_text(HKEY_CLASSES_ROOT, key, nullptr, description);
  if (rc == ERROR_SUCCESS) rc = set_text(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path);
  if (rc == ERROR_SUCCESS) rc = set_text(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", threading);
  if (rc == ERROR_SUCCESS) rc = set_text(HKEY_CLASSES_ROOT, key + L"\\ProgID", nullptr, progid);
  if (rc == ERROR_SUCCESS) rc = set_text(HKEY_CLASSES_ROOT, progid, nullptr, description);
  if (rc == ERROR_SUCCESS) rc = set_text(HKEY_CLASSES_ROOT, progid + L"\\CLSID", nullptr, guid_text(clsid));
  return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_server(REFCLSID clsid, const std::wstring& progid) {
  // A ProgID taken over by another class is that class's now.
  if (names_class(progid, clsid)) RegDeleteTreeW(HKEY_CLASSES_ROOT, progid.c_str());
  LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guid_text(clsid)).c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

}  // namespace host
