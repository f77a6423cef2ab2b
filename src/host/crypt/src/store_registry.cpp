// System stores in the registry, where Windows keeps them:
// <root>\SOFTWARE\Microsoft\SystemCertificates\<store>\Certificates\<SHA-1>, value "Blob".
#include "host/extras.h"
#include "cert_impl.h"
#include "host/registry.h"

namespace host::crypt {
namespace {

std::wstring store_path(const std::wstring& name) {
  return L"SOFTWARE\\Microsoft\\SystemCertificates\\" + name + L"\\Certificates";
}

HKEY root_of(bool machine) { return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

}  // namespace

bool system_load(const std::wstring& name, bool machine, bool create, std::vector<Stored>* out) {
  Key k;
  LSTATUS rc = RegOpenKeyExW(root_of(machine), store_path(name).c_str(), 0, KEY_READ, &k.h);
  if (rc == ERROR_FILE_NOT_FOUND && create)
    rc = RegCreateKeyExW(root_of(machine), store_path(name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &k.h, nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t sub[256];
    DWORD len = 256;
    if (RegEnumKeyExW(k.h, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Key c;
    if (RegOpenKeyExW(k.h, sub, 0, KEY_READ, &c.h) != ERROR_SUCCESS) continue;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(c.h, L"Blob", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY) continue;
    std::vector<BYTE> blob(size);
    if (RegQueryValueExW(c.h, L"Blob", nullptr, &type, blob.data(), &size) != ERROR_SUCCESS) continue;
    Stored st;
    st.machine = machine;
    if (parse_blob(blob.data(), size, &st.der, &st.props)) out->push_back(std::move(st));
  }
  return true;
}

bool system_write(const std::wstring& name, bool machine, const std::string& sha1_hex, const std::vector<BYTE>& blob) {
  Key k;
  std::wstring path = store_path(name) + L"\\" + std::wstring(sha1_hex.begin(), sha1_hex.end());
  if (RegCreateKeyExW(root_of(machine), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &k.h, nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExW(k.h, L"Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
}

bool system_delete(const std::wstring& name, bool machine, const std::string& sha1_hex) {
  Key k;
  if (RegOpenKeyExW(root_of(machine), store_path(name).c_str(), 0, KEY_ALL_ACCESS, &k.h) != ERROR_SUCCESS) return false;
  LSTATUS rc = RegDeleteKeyW(k.h, std::wstring(sha1_hex.begin(), sha1_hex.end()).c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace host::crypt
