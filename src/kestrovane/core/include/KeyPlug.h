// Key arrival and removal as the main window hears them (WM_DEVICECHANGE):
// which notices concern a key of the suite's table, the count of keys
// plugged and the tray icon it shows.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

namespace kova {

// The device id of a device-interface name ("\\?\usb#vid_xxxx&pid_xxxx#serial#{guid}"):
// the text between its first two '#', in lower case; empty without them.
std::wstring DeviceIdOfInterface(const std::wstring& name);

struct KeyPlugEvent {
  bool known_key = false;  // the notice is of a key in the table
  bool arrived = false;    // DBT_DEVICEARRIVAL
  bool removed = false;    // DBT_DEVICEREMOVECOMPLETE
  CString device_id;       // lower case
};
// A device-interface notice of `event` for the interface `name`.
KeyPlugEvent KeyPlugOf(WPARAM event, const std::wstring& name);

// The retired key brand, whose holders are told to change their key.
bool IsRetiredKey(const CString& device_id);

// The keys plugged as the notices counted them (never below none), and the
// tray icon that shows whether one is.
class KeyTally {
 public:
  static constexpr UINT kIconKeyPresent = 102;
  static constexpr UINT kIconNoKey = 107;
  int Count() const { return count_; }
  void Reset() { count_ = 0; }
  // The icon to show after the notice.
  UINT Arrived() {
    ++count_;
    return kIconKeyPresent;
  }
  UINT Removed() {
    count_ = count_ > 0 ? count_ - 1 : 0;
    return count_ > 0 ? kIconKeyPresent : kIconNoKey;
  }

 private:
  int count_ = 0;
};

}  // namespace kova
