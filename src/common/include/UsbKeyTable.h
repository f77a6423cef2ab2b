// The known USB keys, recognised by their device id "vid_xxxx&pid_xxxx".
#pragma once

#include <string>
#include <vector>

struct UsbKeyRow {
  int keyType;
  const wchar_t* deviceId;
  const wchar_t* label;
};

extern const UsbKeyRow UsbKeyTable[20];

// Appends the interface path of every present USB device, in enumeration order.
int EnumUsbDevicePaths(std::vector<std::wstring>& paths);
// Key type of the first present known key (0: none); on a match `deviceId` becomes the row's id.
int GetUsbKeyType(std::wstring& deviceId);
// Key type of the first row whose id occurs (case-sensitive) in `text`; 0 when none does.
int GetKeyTypeFromDeviceId(const std::wstring& text);
