// Warden: starts the main program Kestrovane.exe in the tray when the user
// logs on and whenever a known USB key arrives, as the user's settings allow,
// and keeps itself in the machine's autostart list.
//
// One thread, one hidden window whose window procedure does all the work.
// Warden runs with the invoking user's rights; the autostart value under
// HKEY_LOCAL_MACHINE is written only where that user may write it.
#pragma once

#include <windows.h>

#include <string>

namespace Warden {
// String resources 103 and 109.
constexpr UINT kIdsTitle = 103;
constexpr UINT kIdsClassName = 109;
// Menu 109: 文件(&F) 退出(&X) (105) and 帮助(&H) 关于(&A) ... (104).
constexpr UINT kIdmAbout = 104;
constexpr UINT kIdmExit = 105;
constexpr UINT kIdiLarge = 107;
constexpr UINT kIdiSmall = 108;
constexpr UINT kIddAbout = 103;

// The texts of the string table.
const wchar_t* ResourceString(UINT id);

ATOM RegisterMainWindowClass(HINSTANCE instance);
BOOL InitMainWindow(HINSTANCE instance);
BOOL RegisterUsbNotification(HWND window);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The About box (dialog 103), modal, owned by `owner`: 确定 and the close box end it.
void ShowAboutBox(HWND owner);

// The text between the first '#' and the next one; empty with fewer than two.
std::wstring ExtractDeviceId(const std::wstring& interface_name);
// The key type of the first row of the known-key table whose id occurs in
// `device_id` (already in lower case); 0 when none does.
int FindKeyType(const std::wstring& device_id);
// True when a process's executable name equals `exe_name` exactly (case
// counts), and when no process snapshot can be taken.
bool IsProcessRunning(const wchar_t* exe_name);
// Starts Kestrovane.exe " NOTIFYTRAY" from Warden's folder unless it runs or
// user.dat forbids it: byte 1 gates the start at logon, byte 0 the start on
// a key arrival.
void LaunchKestrovane(bool on_key_arrival);
// The autostart value `value_name` = Warden's folder + `value_name`, under
// HKEY_LOCAL_MACHINE's Run key (its WOW6432Node branch under WOW64).
void EnsureRunEntry(const wchar_t* value_name);

// The program: start-up and message loop; the exit code.
int WardenMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);
}  // namespace Warden
