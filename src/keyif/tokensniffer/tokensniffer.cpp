// TokenSniffer: which known USB keys are plugged in, and what an application
// needs to use them. The key table is searched as text, not parsed.
#include <hidsdi.h>
#include <setupapi.h>
#include <windows.h>

#include "entry_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "key_table.h"

namespace {
constexpr size_t kMaxValue = 64;
constexpr size_t kMaxDistinct = 8;

// The first "<key>" and the first "</key>" of the whole text.
bool lookup(const std::string& text, const std::string& key, std::string* value) {
  const size_t open = text.find("<" + key + ">"), close = text.find("</" + key + ">");
  if (open == std::string::npos || close == std::string::npos) return false;
  const size_t begin = open + key.size() + 2;
  if (close < begin || close - begin > kMaxValue) return false;
  *value = text.substr(begin, close - begin);
  return true;
}

// Where the values of one call go: each value and its NUL, one after the other.
class Output {
 public:
  Output(char* buf, bool distinct) : buf_(buf), distinct_(distinct) {}
  bool null() const { return buf_ == nullptr; }
  bool append(const std::string& v) {
    if (!buf_) return false;
    if (distinct_) {
      for (const auto& w : written_)
        if (w == v) return false;
      // Only eight distinct values per output are kept.
      if (written_.size() >= kMaxDistinct) return false;
      written_.push_back(v);
    }
    std::memcpy(buf_ + used_, v.c_str(), v.size() + 1);
    used_ += v.size() + 1;
    return true;
  }

 private:
  char* buf_;
  bool distinct_;
  size_t used_ = 0;
  std::vector<std::string> written_;
};

bool path_matches(const std::string& path, const std::string& pid, const std::string& vid) {
  size_t at = path.find("hid#");
  if (at == std::string::npos) at = path.find("usb#");
  if (at == std::string::npos || path.size() < at + 13) return false;
  return path.substr(at + 4, 8) == vid && path.substr(at + 13, 8) == pid;
}

bool IsKeyPresent(const std::string& pid, const std::string& vid) {
  GUID hid{};
  HidD_GetHidGuid(&hid);
  const GUID other = {0x0821B887, 0x6502, 0x4103, {0x8E, 0x32, 0xD1, 0xE7, 0x5D, 0x34, 0x6B, 0x3B}};
  for (const GUID& cls : {hid, GUID_DEVINTERFACE_USB_DEVICE, other}) {
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) continue;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data); ++i) {
      DWORD need = 0;
      SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr);
      if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
      std::vector<char> buf(need);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, nullptr))
        found = path_matches(detail->DevicePath, pid, vid);
    }
    SetupDiDestroyDeviceInfoList(set);
    if (found) return true;
  }
  return false;
}

std::string key_name(const char* column, int row) {
  char k[48];
  std::snprintf(k, sizeof k, "%s%03d", column, row);
  return k;
}

using Lookup = std::function<bool(const std::string& key, std::string* value)>;

Lookup embedded() {
  return [](const std::string& key, std::string* value) { return lookup(embedded_key_table(), key, value); };
}

// The frame every export shares: the row count, then each row in order;
// `row` returns true when the row counts (and has written its values).
int walk(const Lookup& find, bool presence, const std::function<bool(int row, int dev_id)>& row) {
  std::string num;
  if (!find("DevNum", &num)) return -1;
  const int count = std::atoi(num.c_str());
  int result = 0;
  for (int n = 1; n <= count; ++n) {
    std::string dev_id, pid, vid;
    find(key_name("DevID", n), &dev_id);
    OutputDebugStringA(dev_id.c_str());
    if (presence) {
      find(key_name("PID", n), &pid);
      find(key_name("VID", n), &vid);
      if (!IsKeyPresent(pid, vid)) continue;
    }
    if (row(n, std::atoi(dev_id.c_str()))) result = std::atoi(dev_id.c_str());
  }
  return result;
}

std::string value_of(const Lookup& find, const char* column, int row) {
  std::string v;
  return find(key_name(column, row), &v) ? v : std::string();
}

// WHICH_KEY and its variants over the embedded table and present keys.
int which_key(char* providers, char* pkiapis, char* symm, char* hash, char* enc) {
  if (!providers) {
    std::string num;
    return lookup(embedded_key_table(), "DevNum", &num) ? 0 : -1;
  }
  Output p(providers, true), k(pkiapis, true), s(symm, false), h(hash, false), e(enc, false);
  const Lookup find = embedded();
  return walk(find, true, [&](int n, int) {
    p.append(value_of(find, "KeyProviderType", n));
    if (!k.null()) k.append(value_of(find, "PkiapiType", n));
    if (!s.null()) s.append(value_of(find, "SymmType", n));
    if (!h.null()) h.append(value_of(find, "HashType", n));
    if (!e.null()) e.append(value_of(find, "encSymmType", n));
    return true;
  });
}

// Present keys whose `column` is not empty, each value written.
int which_key_return(char* out, const char* column, bool* wrote_any, bool* seen_any) {
  const Lookup find = embedded();
  Output o(out, false);
  return walk(find, true, [&](int n, int) {
    const std::string v = value_of(find, column, n);
    if (v.empty()) return false;
    *seen_any = true;
    if (o.null()) return false;
    *wrote_any = o.append(v) || *wrote_any;
    return true;
  });
}

// The vendor installation's table file; see WHICH_KEYEx.
std::string g_phwin_path;

bool read_phwin(const std::string& key, std::string* value) {
  char windir[MAX_PATH] = {0};
  GetWindowsDirectoryA(windir, MAX_PATH);
  std::string drive = windir;
  drive = drive.substr(0, drive.find('\\'));
  BOOL wow64 = FALSE;
  using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE k32 = GetModuleHandleA("kernel32.dll");
  auto is_wow64 = k32 ? reinterpret_cast<IsWow64Fn>(GetProcAddress(k32, "IsWow64Process")) : nullptr;
  if (is_wow64) is_wow64(GetCurrentProcess(), &wow64);
  g_phwin_path = wow64 ? drive + "\\Program Files (x86)\\" KOVA_SNIFFER_VENDOR_DIR "\\Config\\phwin.xml"
                       : drive + "/Program Files/" KOVA_SNIFFER_VENDOR_DIR "/Config/phwin.xml";
  CreateDirectoryA((drive + "/Program Files/" KOVA_SNIFFER_VENDOR_DIR "/Config").c_str(), nullptr);
  OutputDebugStringA(g_phwin_path.c_str());
  FILE* f = nullptr;
  char msg[MAX_PATH + 32];
  if (fopen_s(&f, g_phwin_path.c_str(), "rb") != 0 || !f) {
    std::snprintf(msg, sizeof msg, "ReadFile %s Error!\n", g_phwin_path.c_str());
    OutputDebugStringA(msg);
    return false;
  }
  size_t length = 0;
  char block[100];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) length += n;
  std::fclose(f);
  if (fopen_s(&f, g_phwin_path.c_str(), "rb") != 0 || !f) {
    std::printf("%s open failed!\n", g_phwin_path.c_str());
    std::snprintf(msg, sizeof msg, "ReadFile %s Error!\n", g_phwin_path.c_str());
    OutputDebugStringA(msg);
    return false;
  }
  std::string text(length, '\0');
  const size_t got = std::fread(&text[0], 1, length, f);
  std::fclose(f);
  text.resize(got);
  return lookup(text, key, value);
}
}  // namespace

KOVA_EXPORT int WINAPI WHICH_KEY(char* providers, char* pkiapis) try {
  return which_key(providers, pkiapis, nullptr, nullptr, nullptr);
} KOVA_ENTRY_END(-1)

KOVA_EXPORT int WINAPI WHICH_KEYExx(char* providers, char* pkiapis, char* symm) try {
  return which_key(providers, pkiapis, symm, nullptr, nullptr);
} KOVA_ENTRY_END(-1)

KOVA_EXPORT int WINAPI WHICH_KEY_Symm_Hash(char* providers, char* pkiapis, char* symm, char* hash, char* enc) try {
  return which_key(providers, pkiapis, symm, hash, enc);
} KOVA_ENTRY_END(-1)

KOVA_EXPORT int WINAPI WHICH_KEYEx(char* providers, char* pkiapis) try {
  const Lookup find = read_phwin;
  if (!providers) {
    std::string num;
    return find("DevNum", &num) ? 0 : -1;
  }
  Output p(providers, false), k(pkiapis, false);
  return walk(find, false, [&](int n, int) {
    p.append(value_of(find, "KeyProviderType", n));
    if (!k.null()) k.append(value_of(find, "PkiapiType", n));
    return true;
  });
} KOVA_ENTRY_END(-1)

KOVA_EXPORT int WINAPI WHICH_KEY_RETURN_CSPNAME(char* names) try {
  bool wrote = false, seen = false;
  if (!names) {
    std::string num;
    return lookup(embedded_key_table(), "DevNum", &num) ? 0 : -1;
  }
  return which_key_return(names, "CspName", &wrote, &seen);
} KOVA_ENTRY_END(-1)

KOVA_EXPORT int WINAPI WHICH_KEY_RETURN_cspSymmType(char* numbers) try {
  bool wrote = false, seen = false;
  if (!numbers) {
    std::string num;
    return lookup(embedded_key_table(), "DevNum", &num) ? 0 : -1;
  }
  return which_key_return(numbers, "cspSymmType", &wrote, &seen);
} KOVA_ENTRY_END(-1)

KOVA_EXPORT int WINAPI WHICH_KEY_RETURN_KEYDLL(char* libraries) try {
  std::string num;
  if (!lookup(embedded_key_table(), "DevNum", &num)) return -1;
  const int count = std::atoi(num.c_str());
  bool wrote = false, seen = false;
  const int result = count < 1 ? 0 : which_key_return(libraries, "KeyProviderType", &wrote, &seen);
  if (seen && (wrote || !libraries)) return libraries ? result : 0;
  if (libraries) std::memcpy(libraries, KOVA_SNIFFER_DEFAULT_DLL, sizeof KOVA_SNIFFER_DEFAULT_DLL);
  return count + 1;
} KOVA_ENTRY_END(-1)
