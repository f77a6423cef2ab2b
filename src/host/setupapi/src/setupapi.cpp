// Device information sets. A set is a snapshot taken when it is made: its
// device nodes (a USB node per device, and a HID node for a HID device) and
// their interfaces; Reserved fields carry indexes into the snapshot.
#include "host/extras.h"
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "hidsdi.h"
#include "host/codepage.h"
#include "host/setupapi.h"

namespace {
struct Node {
  GUID setup_class;
  std::wstring instance_id;
  GUID interface_class;
  std::wstring interface_path;
};

class DevInfoSet : public host::KernelObject {
 public:
  const char* kind() const override { return "devinfo"; }
  std::vector<Node> nodes;
};

std::wstring lower(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
  return s;
}

DevInfoSet* get_set(HDEVINFO h) {
  if (!h || h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return host::handle_cast<DevInfoSet>(h);
}

const Node* get_node(DevInfoSet* s, const SP_DEVINFO_DATA* info) {
  if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  if (info->Reserved == 0 || info->Reserved > s->nodes.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &s->nodes[info->Reserved - 1];
}

void fill_info(const DevInfoSet* s, size_t index, SP_DEVINFO_DATA* info) {
  info->ClassGuid = s->nodes[index].setup_class;
  info->DevInst = static_cast<DWORD>(index + 1);
  info->Reserved = index + 1;
}

HDEVINFO make_set(const GUID* class_guid, const std::wstring& enumerator, DWORD flags) {
  if (!(flags & DIGCF_ALLCLASSES) && !class_guid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new DevInfoSet;
  for (const auto& d : host::usb_devices()) {
    std::vector<Node> nodes{{GUID_DEVCLASS_USB, host::usb_instance_id(d), GUID_DEVINTERFACE_USB_DEVICE,
                             host::usb_interface_path(d)}};
    if (d.hid)
      nodes.push_back({GUID_DEVCLASS_HIDCLASS, host::hid_instance_id(d), GUID_DEVINTERFACE_HID, host::hid_interface_path(d)});
    for (auto& n : nodes) {
      if (!enumerator.empty() && lower(n.instance_id.substr(0, n.instance_id.find(L'\\'))) != lower(enumerator))
        continue;
      if (!(flags & DIGCF_ALLCLASSES)) {
        const GUID& want = (flags & DIGCF_DEVICEINTERFACE) ? n.interface_class : n.setup_class;
        if (want != *class_guid) continue;
      }
      set->nodes.push_back(std::move(n));
    }
  }
  SetLastError(ERROR_SUCCESS);
  return host::make_handle(set);
}

// Copies `text` with its terminator into a buffer of `cap` units; on a short
// buffer nothing is written and ERROR_INSUFFICIENT_BUFFER is the result.
template <class C>
BOOL put_text(const std::basic_string<C>& text, C* buf, DWORD cap, PDWORD required) {
  const DWORD need = static_cast<DWORD>(text.size() + 1);
  if (required) *required = need;
  if (!buf || cap < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buf, text.c_str(), need * sizeof(C));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

const Node* interface_node(DevInfoSet* s, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVINFO_DATA info) {
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || (info && info->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  if (data->Reserved == 0 || data->Reserved > s->nodes.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &s->nodes[data->Reserved - 1];
}

template <class Detail, class Str>
BOOL detail_common(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, PDWORD required,
                   PSP_DEVINFO_DATA info, Str (*convert)(const std::wstring&)) {
  DevInfoSet* s = get_set(h);
  if (!s) return FALSE;
  const Node* n = interface_node(s, data, info);
  if (!n) return FALSE;
  const Str path = convert(n->interface_path);
  using C = typename Str::value_type;
  const DWORD need = static_cast<DWORD>(offsetof(Detail, DevicePath) + (path.size() + 1) * sizeof(C));
  if (required) *required = need;
  if (!detail) {
    SetLastError(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(Detail)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(C));
  if (info) fill_info(s, data->Reserved - 1, info);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::wstring same(const std::wstring& s) { return s; }
std::string narrow(const std::wstring& s) { return host::to_bytes(s); }
}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND, DWORD flags) {
  return make_set(class_guid, enumerator ? enumerator : L"", flags);
}

HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, PCSTR enumerator, HWND, DWORD flags) {
  return make_set(class_guid, enumerator ? host::to_wide(enumerator) : L"", flags);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  if (!get_set(h)) return FALSE;
  return CloseHandle(h);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA info) {
  DevInfoSet* s = get_set(h);
  if (!s) return FALSE;
  if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (index >= s->nodes.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  fill_info(s, index, info);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO h, PSP_DEVINFO_DATA info, PWSTR id, DWORD id_chars, PDWORD required) {
  DevInfoSet* s = get_set(h);
  if (!s) return FALSE;
  const Node* n = get_node(s, info);
  if (!n) return FALSE;
  return put_text(n->instance_id, id, id_chars, required);
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO h, PSP_DEVINFO_DATA info, PSTR id, DWORD id_chars, PDWORD required) {
  DevInfoSet* s = get_set(h);
  if (!s) return FALSE;
  const Node* n = get_node(s, info);
  if (!n) return FALSE;
  return put_text(host::to_bytes(n->instance_id), id, id_chars, required);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA info, const GUID* interface_class, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  DevInfoSet* s = get_set(h);
  if (!s) return FALSE;
  if (!interface_class) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  size_t only = 0;
  if (info) {
    if (!get_node(s, info)) return FALSE;
    only = info->Reserved;
  }
  DWORD seen = 0;
  for (size_t i = 0; i < s->nodes.size(); ++i) {
    if (only && i + 1 != only) continue;
    if (s->nodes[i].interface_class != *interface_class) continue;
    if (seen++ == index) {
      data->InterfaceClassGuid = *interface_class;
      data->Flags = SPINT_ACTIVE;
      data->Reserved = i + 1;
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                      PSP_DEVINFO_DATA info) {
  return detail_common(h, data, detail, size, required, info, same);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                                      PSP_DEVINFO_DATA info) {
  return detail_common(h, data, detail, size, required, info, narrow);
}

void HidD_GetHidGuid(LPGUID hid_guid) {
  if (hid_guid) *hid_guid = GUID_DEVINTERFACE_HID;
}
