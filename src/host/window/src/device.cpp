// Device notifications from the USB watch, tray icons and icon handles.
#include "host/extras.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <cctype>

#include "host/setupapi.h"
#include "usbiodef.h"
#include "window_internal.h"

namespace host::win {
namespace {

struct Registration {
  HWND hwnd;
  bool all_classes;
  GUID cls;
};

struct DeviceState {
  std::mutex mu;
  std::map<std::uintptr_t, Registration> regs;
  std::uintptr_t next = 1;
  int watch = 0;
  std::map<std::pair<HWND, UINT>, TrayIcon> tray;
};

DeviceState& dev() {
  static DeviceState* s = new DeviceState;
  return *s;
}

// The broadcast a window gets, laid out as Windows lays it out; the copy
// lives until the window procedure returned.
std::shared_ptr<void> make_broadcast(const std::wstring& name) {
  size_t bytes = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
  std::shared_ptr<char> buf(new char[bytes](), std::default_delete<char[]>());
  auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buf.get());
  b->dbcc_size = static_cast<DWORD>(bytes);
  b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  b->dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  std::memcpy(b->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  return buf;
}

void on_usb(const host::UsbEvent& e) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> lk(dev().mu);
    for (auto& [id, r] : dev().regs)
      if (r.all_classes || r.cls == GUID_DEVINTERFACE_USB_DEVICE) targets.push_back(r.hwnd);
  }
  for (HWND h : targets) {
    auto payload = make_broadcast(e.interface_path);
    LPARAM l = reinterpret_cast<LPARAM>(payload.get());
    send_notify_with_payload(h, WM_DEVICECHANGE, e.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, l,
                             payload);
  }
}

void stop_watch_if_unused(std::unique_lock<std::mutex>& lk) {
  if (!dev().regs.empty() || !dev().watch) return;
  int id = dev().watch;
  dev().watch = 0;
  lk.unlock();
  host::usb_watch_stop(id);
}

}  // namespace

void forget_window(HWND h) {
  std::vector<UINT> icons;
  {
    std::unique_lock<std::mutex> lk(dev().mu);
    for (auto it = dev().regs.begin(); it != dev().regs.end();)
      it = it->second.hwnd == h ? dev().regs.erase(it) : std::next(it);
    for (auto it = dev().tray.begin(); it != dev().tray.end();) {
      if (it->first.first != h) {
        ++it;
        continue;
      }
      icons.push_back(it->first.second);
      it = dev().tray.erase(it);
    }
    stop_watch_if_unused(lk);
  }
  // A window's icons leave the desktop's tray with it.
  for (UINT id : icons) host::win::desktop().tray_remove(h, id);
}

}  // namespace host::win

using namespace host::win;

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  HWND h = static_cast<HWND>(recipient);
  auto* hdr = static_cast<DEV_BROADCAST_HDR*>(filter);
  if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !IsWindow(h) || is_remote(h) || !hdr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      hdr->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto* f = static_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  std::lock_guard<std::mutex> lk(dev().mu);
  auto id = dev().next++;
  dev().regs[id] = Registration{h, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, f->dbcc_classguid};
  if (!dev().watch) dev().watch = host::usb_watch_start(on_usb);
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::unique_lock<std::mutex> lk(dev().mu);
  if (dev().regs.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  stop_watch_if_unused(lk);
  return TRUE;
}

namespace {

// The program's icon file, where its skin has one: skin/<program>/icon.png
// beside the program (its name without ".exe", as written or in lower case).
std::string program_icon_file() {
  static const std::string path = [] {
    std::string stem = program_invocation_short_name;
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    std::string lower = stem;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string dir = host::program_dir_unix();
    for (const std::string& name : {stem, lower})
      for (const char* file : {"/icon.png", "/icon.ico"}) {
        std::string candidate = dir + "/skin/" + name + file;
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
      }
    return std::string();
  }();
  return path;
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW d) {
  if (!d || !IsWindow(d->hWnd)) return FALSE;
  host::TrayIconInfo shown;
  host::Balloon balloon;
  bool balloon_wanted = false;
  {
    std::lock_guard<std::mutex> lk(dev().mu);
    auto key = std::make_pair(d->hWnd, d->uID);
    auto it = dev().tray.find(key);
    switch (message) {
      case NIM_ADD:
        if (it != dev().tray.end()) return FALSE;
        it = dev().tray.emplace(key, host::TrayIcon{d->hWnd, d->uID, 0, 0, L""}).first;
        break;
      case NIM_MODIFY:
        if (it == dev().tray.end()) return FALSE;
        break;
      case NIM_DELETE:
        if (it == dev().tray.end()) return FALSE;
        dev().tray.erase(it);
        it = dev().tray.end();
        break;
      default: return FALSE;
    }
    if (it != dev().tray.end()) {
      if (d->uFlags & NIF_MESSAGE) it->second.callback_message = d->uCallbackMessage;
      if (d->uFlags & NIF_ICON) it->second.icon = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(d->hIcon));
      if (d->uFlags & NIF_TIP) it->second.tip.assign(d->szTip, wcsnlen(d->szTip, 128));
      shown = host::TrayIconInfo{d->hWnd, d->uID, it->second.callback_message, it->second.tip, program_icon_file()};
      // An empty text takes a shown balloon away; there is nothing to show then.
      balloon_wanted = (d->uFlags & NIF_INFO) && d->szInfo[0];
      if (balloon_wanted)
        balloon = host::Balloon{d->hWnd,
                                d->uID,
                                it->second.callback_message,
                                std::wstring(d->szInfoTitle, wcsnlen(d->szInfoTitle, 64)),
                                std::wstring(d->szInfo, wcsnlen(d->szInfo, 256)),
                                d->dwInfoFlags,
                                d->uTimeout};
    }
  }
  // The record above is what a headless run has; on a desktop the icon shows
  // in its tray (outside the lock: the desktop may start here).
  if (message == NIM_DELETE) {
    host::win::desktop().tray_remove(d->hWnd, d->uID);
    return TRUE;
  }
  if (host::win::desktop().tray_show(shown) && balloon_wanted) host::win::desktop().tray_balloon(balloon);
  return TRUE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  if (!name || !IS_INTRESOURCE(name)) return nullptr;
  return reinterpret_cast<HICON>(const_cast<LPWSTR>(name));
}

namespace host {
std::vector<TrayIcon> tray_icons() {
  std::lock_guard<std::mutex> lk(win::dev().mu);
  std::vector<TrayIcon> out;
  for (auto& [k, v] : win::dev().tray) out.push_back(v);
  return out;
}
}  // namespace host
