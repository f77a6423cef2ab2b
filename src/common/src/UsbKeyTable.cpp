#include "UsbKeyTable.h"

#include <cstdlib>

#include <windows.h>
#include <setupapi.h>
#include <usbiodef.h>

// Rows 15 and 16 share an id, so a search never yields 16; the order is the search order.
const UsbKeyRow UsbKeyTable[20] = {
    {1, L"vid_8829&pid_0013", L"大明key"},
    {2, L"vid_5448&pid_0003", L"海泰普通key"},
    {2, L"vid_5448&pid_0403", L"海泰普通key"},
    {7, L"vid_5448&pid_0405", L"海泰卫生厅"},
    {3, L"vid_d1a1&pid_2291", L"中钞"},
    {4, L"vid_096e&pid_0305", L"飞天企业key"},
    {5, L"vid_096e&pid_0702", L"飞天个人key"},
    {8, L"vid_1ea8&pid_c001", L"文鼎创"},
    {9, L"vid_1677&pid_0107", L"华大"},
    {10, L"vid_163c&pid_0620", L"握奇卫生厅key"},
    {11, L"vid_0000&pid_0000", L"飞天卫生厅"},
    {12, L"vid_04b4&pid_2011", L"意源key"},
    {13, L"vid_04b4&pid_0822", L"意源卫生厅key"},
    {14, L"vid_04b4&pid_1220", L"意源RSA&SM2 key"},
    {15, L"vid_465a&pid_0600", L"中孚RSAkey"},
    {16, L"vid_465a&pid_0600", L"中孚SM2"},
    {17, L"vid_2734&pid_2306", L"信安二代key"},
    {18, L"vid_8829&pid_4001", L"大明国密key"},
    {1, L"vid_8829&pid_0010", L"大明p10"},
    {19, L"vid_055c&pid_e618", L"龙脉GM3000"},
};

int EnumUsbDevicePaths(std::vector<std::wstring>& paths) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE || !set) return 0;
  PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail = nullptr;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index, &data)) break;
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &need, nullptr);
    detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(std::calloc(1, need ? need : sizeof *detail));
    if (!detail) break;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, need, nullptr, nullptr)) break;
    paths.emplace_back(detail->DevicePath);
    std::free(detail);
    detail = nullptr;
  }
  if (detail) std::free(detail);
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}

int GetUsbKeyType(std::wstring& deviceId) {
  std::vector<std::wstring> paths;
  EnumUsbDevicePaths(paths);
  for (const std::wstring& path : paths) {
    for (const UsbKeyRow& row : UsbKeyTable) {
      if (path.find(row.deviceId) != std::wstring::npos) {
        deviceId = row.deviceId;
        return row.keyType;
      }
    }
  }
  return 0;
}

int GetKeyTypeFromDeviceId(const std::wstring& text) {
  for (const UsbKeyRow& row : UsbKeyTable)
    if (text.find(row.deviceId) != std::wstring::npos) return row.keyType;
  return 0;
}
