// SetUserPIN.dll: changes the user PIN of the plugged key of a key type, as
// the vendors' PIN library does: the key's USB ids name the vendor's
// provider, the provider's registry key names its SKF library, and the PIN
// is changed in the key's first application.
//
// Results: 0 changed; 0xE0200001 no key of that type connected; 0xE0200011
// wrong old PIN with one try left, 0xE0200010 + n with n (2..10) tries left;
// 0xE0200010 locked; 0xE0200005 any other failure of the key; 0xE0200006 a
// key type without a PIN interface; 0xE0200007 the vendor's driver (provider
// or SKF library) not installed.
#include <windows.h>

#include <setupapi.h>
#include <usbiodef.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "skf.h"
#include "softtoken/middleware.h"

namespace {
constexpr int kChanged = 0;
constexpr int kNoKey = static_cast<int>(0xE0200001);
constexpr int kLocked = static_cast<int>(0xE0200010);
constexpr int kTriesLeft0 = static_cast<int>(0xE0200010);
constexpr int kKeyFailure = static_cast<int>(0xE0200005);
constexpr int kUnsupported = static_cast<int>(0xE0200006);
constexpr int kNoDriver = static_cast<int>(0xE0200007);

struct Skf {
  decltype(&SKF_EnumDev) EnumDev;
  decltype(&SKF_ConnectDev) ConnectDev;
  decltype(&SKF_DisConnectDev) DisConnectDev;
  decltype(&SKF_EnumApplication) EnumApplication;
  decltype(&SKF_OpenApplication) OpenApplication;
  decltype(&SKF_CloseApplication) CloseApplication;
  decltype(&SKF_ChangePIN) ChangePIN;
};

struct Library {
  HMODULE h = nullptr;
  ~Library() {
    if (h) FreeLibrary(h);
  }
};

// The library's own table of the keys it serves: the key type the caller
// names, and the key's device id. In search order; a type may have several.
struct KeyModel {
  int keyType;
  const wchar_t* deviceId;
};
constexpr KeyModel kKeyModels[] = {
    {1, L"vid_8829&pid_0013"},  {2, L"vid_5448&pid_0003"},  {2, L"vid_5448&pid_0403"},  {7, L"vid_5448&pid_0405"},
    {3, L"vid_d1a1&pid_2291"},  {4, L"vid_096e&pid_0305"},  {5, L"vid_096e&pid_0702"},  {8, L"vid_1ea8&pid_c001"},
    {9, L"vid_1677&pid_0107"},  {10, L"vid_163c&pid_0620"}, {11, L"vid_0000&pid_0000"}, {12, L"vid_04b4&pid_2011"},
    {13, L"vid_04b4&pid_0822"}, {14, L"vid_04b4&pid_1220"}, {15, L"vid_465a&pid_0600"}, {16, L"vid_465a&pid_0600"},
    {17, L"vid_2734&pid_2306"}, {18, L"vid_8829&pid_4001"}, {1, L"vid_8829&pid_0010"},  {19, L"vid_055c&pid_e618"},
};

// The interface path of every present USB device, in enumeration order.
std::vector<std::wstring> usb_device_paths() {
  std::vector<std::wstring> paths;
  HDEVINFO set =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE || !set) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index, &data)) break;
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &need, nullptr);
    auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(
        std::calloc(1, need ? need : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    if (!detail) break;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    const bool got = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, need, nullptr, nullptr);
    if (got) paths.emplace_back(detail->DevicePath);
    std::free(detail);
    if (!got) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// "vid_xxxx&pid_xxxx" of the first present key of that type; empty when none.
std::wstring present_device(int keyType) {
  for (const std::wstring& path : usb_device_paths()) {
    std::wstring lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    for (const KeyModel& row : kKeyModels)
      if (row.keyType == keyType && lower.find(row.deviceId) != std::wstring::npos) return row.deviceId;
  }
  return {};
}

bool key_type_known(int keyType) {
  for (const KeyModel& row : kKeyModels)
    if (row.keyType == keyType) return true;
  return false;
}

// The SKF library the provider's registry key names.
std::wstring skf_library(const std::wstring& csp) {
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + csp;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  wchar_t value[MAX_PATH + 1] = {0};
  DWORD size = MAX_PATH * sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(k, L"SKFImage Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  return value;
}

std::string ansi(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// The first name of an SKF name list ("a\0b\0\0"); empty when the list is.
std::string first_name(const std::vector<char>& list) {
  return list.empty() ? std::string() : std::string(list.data());
}

int wrong_pin(ULONG triesLeft) {
  if (triesLeft == 0) return kLocked;
  return kTriesLeft0 + static_cast<int>(std::min<ULONG>(triesLeft, 10));
}

int change(const Skf& skf, const std::string& oldPin, const std::string& newPin) {
  ULONG size = 0;
  if (skf.EnumDev(TRUE, nullptr, &size) != SAR_OK || size <= 1) return kNoKey;
  std::vector<char> devs(size + 1, '\0');
  if (skf.EnumDev(TRUE, devs.data(), &size) != SAR_OK) return kNoKey;
  const std::string dev_name = first_name(devs);
  if (dev_name.empty()) return kNoKey;
  DEVHANDLE dev = nullptr;
  if (skf.ConnectDev(dev_name.c_str(), &dev) != SAR_OK) return kNoKey;
  int result = kKeyFailure;
  size = 0;
  if (skf.EnumApplication(dev, nullptr, &size) == SAR_OK && size > 1) {
    std::vector<char> apps(size + 1, '\0');
    HAPPLICATION app = nullptr;
    if (skf.EnumApplication(dev, apps.data(), &size) == SAR_OK && !first_name(apps).empty() &&
        skf.OpenApplication(dev, first_name(apps).c_str(), &app) == SAR_OK) {
      ULONG tries = 0;
      ULONG rc = skf.ChangePIN(app, USER_TYPE, oldPin.c_str(), newPin.c_str(), &tries);
      if (rc == SAR_OK)
        result = kChanged;
      else if (rc == SAR_PIN_INCORRECT)
        result = wrong_pin(tries);
      else if (rc == SAR_PIN_LOCKED)
        result = kLocked;
      skf.CloseApplication(app);
    }
  }
  skf.DisConnectDev(dev);
  return result;
}

int set_user_pin(const wchar_t* oldPin, const wchar_t* newPin, int keyType) {
  if (!oldPin || !newPin) return kKeyFailure;
  if (!key_type_known(keyType)) return kUnsupported;
  const std::wstring device = present_device(keyType);
  if (device.empty()) return kNoKey;
  const unsigned vid = std::wcstoul(device.substr(4, 4).c_str(), nullptr, 16);
  const unsigned pid = std::wcstoul(device.substr(13, 4).c_str(), nullptr, 16);
  const std::string csp = softtoken::vendor_csp(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
  if (csp.empty()) return kUnsupported;
  const std::wstring library = skf_library(std::wstring(csp.begin(), csp.end()));
  if (library.empty()) return kNoDriver;
  Library lib;
  lib.h = LoadLibraryW(library.c_str());
  if (!lib.h) return kNoDriver;
  Skf skf{};
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(lib.h, name));
    return fn != nullptr;
  };
  if (!bind(skf.EnumDev, "SKF_EnumDev") || !bind(skf.ConnectDev, "SKF_ConnectDev") ||
      !bind(skf.DisConnectDev, "SKF_DisConnectDev") || !bind(skf.EnumApplication, "SKF_EnumApplication") ||
      !bind(skf.OpenApplication, "SKF_OpenApplication") || !bind(skf.CloseApplication, "SKF_CloseApplication") ||
      !bind(skf.ChangePIN, "SKF_ChangePIN"))
    return kNoDriver;
  return change(skf, ansi(oldPin), ansi(newPin));
}
}  // namespace

KOVA_EXPORT int __stdcall SetUserPIN(const wchar_t* oldPin, const wchar_t* newPin, int keyType) {
  try {
    return set_user_pin(oldPin, newPin, keyType);
  } catch (...) {
    return kKeyFailure;
  }
}
