#include "KeyPlug.h"

#include <cwctype>

#include "UsbKeyTable.h"

namespace kova {

std::wstring DeviceIdOfInterface(const std::wstring& name) {
  const size_t first = name.find(L'#');
  if (first == std::wstring::npos) return std::wstring();
  const size_t second = name.find(L'#', first + 1);
  if (second == std::wstring::npos) return std::wstring();
  std::wstring id = name.substr(first + 1, second - first - 1);
  for (auto& c : id) c = static_cast<wchar_t>(towlower(c));
  return id;
}

KeyPlugEvent KeyPlugOf(WPARAM event, const std::wstring& name) {
  KeyPlugEvent out;
  const std::wstring id = DeviceIdOfInterface(name);
  if (id.empty() || GetKeyTypeFromDeviceId(id) == 0) return out;
  out.known_key = true;
  out.device_id = id.c_str();
  out.device_id.MakeLower();
  out.arrived = event == DBT_DEVICEARRIVAL;
  out.removed = event == DBT_DEVICEREMOVECOMPLETE;
  return out;
}

bool IsRetiredKey(const CString& device_id) { return device_id == L"vid_d1a1&pid_2291"; }

}  // namespace kova
