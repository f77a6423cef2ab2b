#include "Warden.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <usbiodef.h>

#include <cwctype>

#include "Commfunc.h"
#include "ProgramFolder.h"
#include "UsbKeyTable.h"
#include "UserSettings.h"

#ifndef CS_VREDRAW
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#endif
#ifndef COLOR_WINDOW
#define COLOR_WINDOW 5
#endif

namespace Warden {
namespace {
HINSTANCE g_instance = nullptr;
// Defaults first; every launch attempt reads user.dat over it again.
UserSettings g_settings;
}  // namespace

const wchar_t* ResourceString(UINT id) {
  switch (id) {
    case kIdsTitle: return L"Warden";
    case kIdsClassName: return L"WARDEN";
    default: return L"";
  }
}

ATOM RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIdiLarge));
  wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(kIdiSmall));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszMenuName = MAKEINTRESOURCEW(kIdsClassName);
  wc.lpszClassName = ResourceString(kIdsClassName);
  return RegisterClassExW(&wc);
}

BOOL InitMainWindow(HINSTANCE instance) {
  g_instance = instance;
  HWND window = CreateWindowExW(0, ResourceString(kIdsClassName), ResourceString(kIdsTitle), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return FALSE;
  // Whatever show command the program got: the window is never seen.
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  RegisterUsbNotification(window);
  LaunchKestrovane(false);
  EnsureRunEntry(L"Warden.exe");
  return TRUE;
}

BOOL RegisterUsbNotification(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  // Kept for the life of the process: key arrivals are watched until log-off.
  return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) != nullptr;
}

std::wstring ExtractDeviceId(const std::wstring& name) {
  size_t first = name.find(L'#');
  if (first == std::wstring::npos) return {};
  size_t second = name.find(L'#', first + 1);
  if (second == std::wstring::npos) return {};
  return name.substr(first + 1, second - first - 1);
}

int FindKeyType(const std::wstring& device_id) {
  for (const UsbKeyRow& row : UsbKeyTable)
    if (device_id.find(row.deviceId) != std::wstring::npos) return row.keyType;
  return 0;
}

bool IsProcessRunning(const wchar_t* exe_name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // Without a snapshot nothing can be known: starting a second main program
  // would be worse than not starting one.
  if (snap == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &entry); more && !found; more = Process32NextW(snap, &entry))
    found = lstrcmpW(entry.szExeFile, exe_name) == 0;
  CloseHandle(snap);
  return found;
}

void LaunchKestrovane(bool on_key_arrival) {
  if (IsProcessRunning(L"Kestrovane.exe")) return;
  g_settings.Load();
  const unsigned char gate = on_key_arrival ? g_settings.autoUsbInsertStart : g_settings.autoStart;
  if (!gate) return;
  const std::wstring path = ProgramFolder() + L"Kestrovane.exe";
  ShellExecuteW(nullptr, L"open", path.c_str(), L" NOTIFYTRAY", nullptr, SW_SHOWNORMAL);
}

void EnsureRunEntry(const wchar_t* value_name) {
  const std::wstring data = ProgramFolder() + value_name;
  const wchar_t* key_path = g_Commfunc.IsWow64() ? L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"
                                                 : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  wchar_t current[100 + 1] = {0};
  DWORD size = 100 * sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS rc = RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(current), &size);
  if (rc != ERROR_SUCCESS || current[0] == 0 || data != current) {
    RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DEVICECHANGE: {
      if (wparam != DBT_DEVICEARRIVAL || !lparam) return 0;
      auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lparam);
      if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;
      auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(lparam);
      std::wstring id = ExtractDeviceId(broadcast->dbcc_name);
      if (id.empty()) return 0;
      for (auto& c : id) c = static_cast<wchar_t>(towlower(c));
      if (FindKeyType(id) != 0) LaunchKestrovane(true);
      // The program keeps no log: the debugger hears of every arrival dealt with.
      OutputDebugStringW((L"Warden: arrival of " + id + L" handled\n").c_str());
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kIdmAbout: ShowAboutBox(window); return 0;
        case kIdmExit: DestroyWindow(window); return 0;
        default: return DefWindowProcW(window, message, wparam, lparam);
      }
    case WM_PAINT:
      // Nothing is drawn: the window is never shown.
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

int WardenMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  // One interlocked step: of two Wardens started at once only one goes on.
  if (host::InstanceCounter::of_program().Increment() > 1) return 0;
  RegisterMainWindowClass(instance);
  if (!InitMainWindow(instance)) return 0;
  // Keyboard accelerators need keys, and a window never shown gets none: the
  // loop translates and dispatches.
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
}  // namespace Warden
