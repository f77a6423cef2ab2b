// GP_IFD_JIT.dll: the reader and card-notification functions of the CIDC
// token family (the emulated card, USB ids 1677:0107): the present readers
// by name, whether a device belongs to the family, and the arrival and
// removal broadcasts of the family's devices for a window.
#include <windows.h>
#include <usbiodef.h>

#include <cctype>
#include <cstring>
#include <string>

#include "card.h"
#include "certs_ie.h"
#include "entry_guard.h"
#include "annotated_mutex.h"

namespace {
kova::Mutex& mu() {
  static kova::Mutex m;
  return m;
}
HDEVNOTIFY g_notify GUARDED_BY(mu()) = nullptr;

struct ReaderList {
  char (*names)[260];  // `count` names of 260 bytes each, zero-terminated
  int count;
};
}  // namespace

#define IFD_API extern "C" __attribute__((visibility("default")))

IFD_API int HD_RegisterCardNotification(HWND window, int) try {
  kova::MutexLock lock(mu());
  if (g_notify) return 1;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  g_notify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return g_notify ? 1 : 0;
}
KOVA_ENTRY_END(0)

IFD_API int HD_UnregisterCardNotification() try {
  kova::MutexLock lock(mu());
  if (!g_notify) return 0;
  UnregisterDeviceNotification(g_notify);
  g_notify = nullptr;
  return 1;
}
KOVA_ENTRY_END(0)

IFD_API int HD_IsHDDevice(const char* name) try {
  if (!name) return 0;
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("vid_1677&pid_0107") != std::string::npos ? 1 : 0;
}
KOVA_ENTRY_END(0)

IFD_API ReaderList* HD_GetReaderList(int* count, int) try {
  const auto cards = gpcard::present_cards();
  auto* list = new ReaderList{nullptr, static_cast<int>(cards.size())};
  list->names = new char[cards.size() + 1][260]();
  for (size_t i = 0; i < cards.size(); ++i) {
    const std::string name = gpcard::reader_name(cards[i]);
    std::strncpy(list->names[i], name.c_str(), 259);
  }
  if (count) *count = list->count;
  return list;
} catch (...) {
  if (count) *count = 0;
  return nullptr;
}

IFD_API int HD_DestroyReaderList(ReaderList* list) try {
  if (!list) return -1;
  delete[] list->names;
  delete list;
  return 0;
}
KOVA_ENTRY_END(-1)
