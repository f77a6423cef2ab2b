// USB arrivals and removals reaching the windows registered for them (WM_DEVICECHANGE), and the tray icons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/extras.h"
#include "host/setupapi.h"
#include "test_window.h"
#include "usbiodef.h"

namespace {

TEST(DeviceChange, UsbArrivalAndRemovalReachRegisteredWindows) {
  std::vector<std::pair<WPARAM, std::wstring>> seen;
  HWND h = wt::make(L"DeviceWnd", L"", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DEVICECHANGE) {
      auto* hdr = reinterpret_cast<DEV_BROADCAST_HDR*>(l);
      EXPECT_EQ(hdr->dbch_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
      auto* di = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(l);
      seen.emplace_back(w, di->dbcc_name);
      // The watch compares states, so the key leaves only after it was seen.
      if (seen.size() == 1) {
        EXPECT_TRUE(host::usb_unplug(0x055c, 0xe618, L"KEY01"));
      }
      if (seen.size() == 2) PostQuitMessage(0);
      return TRUE;
    }
    return wt::kDefault;
  });
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  HDEVNOTIFY n = RegisterDeviceNotificationW(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"KEY01"));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
  EXPECT_EQ(seen[1].first, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  for (auto& s : seen) {
    EXPECT_EQ(s.second.rfind(L"\\\\?\\usb#vid_055c&pid_e618#key01#", 0), 0u) << s.second;
  }
  EXPECT_TRUE(UnregisterDeviceNotification(n));
  EXPECT_FALSE(UnregisterDeviceNotification(n));
  DestroyWindow(h);
}

TEST(DeviceChange, FilterMustBeADeviceInterface) {
  HWND h = wt::make(L"DeviceWnd2", L"", [](HWND, UINT, WPARAM, LPARAM) { return wt::kDefault; });
  DEV_BROADCAST_HDR hdr{12, DBT_DEVTYP_VOLUME, 0};
  EXPECT_EQ(RegisterDeviceNotificationW(h, &hdr, 0), nullptr);
  DestroyWindow(h);
}

TEST(Tray, IconsAreAddedChangedAndRemoved) {
  HWND h = wt::make(L"TrayWnd", L"", [](HWND, UINT, WPARAM, LPARAM) { return wt::kDefault; });
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = h;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = WM_USER + 300;
  d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(107));
  wcscpy(d.szTip, L"柯斯翎");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
  d.uFlags = NIF_ICON;
  d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(102));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
  auto icons = host::tray_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].icon, 102u);
  EXPECT_EQ(icons[0].tip, L"柯斯翎");
  EXPECT_EQ(icons[0].callback_message, static_cast<UINT>(WM_USER + 300));
  DestroyWindow(h);  // a window's icons go with it
  EXPECT_TRUE(host::tray_icons().empty());
}

}  // namespace
