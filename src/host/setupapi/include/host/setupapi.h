// USB devices of this machine: the real ones (sysfs) merged with the machine
// root's virtual ones ($KOVA_ROOT/usb/, one file per device), and a watch for
// arrivals and removals that the window layer turns into WM_DEVICECHANGE.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/base.h"

namespace host {
struct UsbEvent {
  bool arrival;
  std::wstring interface_path;  // GUID_DEVINTERFACE_USB_DEVICE path of the device
};
using UsbWatchId = int;
// Calls `cb` on a watch thread of its own for every device that appears or
// goes away after the call. Returns 0 when no watch could be started.
// `cb` must not call usb_watch_stop for its own watch.
UsbWatchId usb_watch_start(std::function<void(const UsbEvent&)> cb);
void usb_watch_stop(UsbWatchId id);
// How a watch learns of real devices: "udev" (woken by the udev monitor's
// events, no timer) or "rescan" (sysfs looked at every second, where no udev
// runs, as in a container, or KOVA_USB_SYSFS names another folder). Empty for
// an unknown watch.
std::string usb_watch_mode(UsbWatchId id);
// Virtual devices of the machine root (what kova-machine plug/unplug do).
// A serial is 1 to 64 characters of letters, digits, '_', '-' and '.'.
// Plugging a device that is already plugged succeeds and changes nothing;
// unplugging one that is not plugged fails.
bool usb_plug(WORD vid, WORD pid, const std::wstring& serial, bool hid = false);
bool usb_unplug(WORD vid, WORD pid, const std::wstring& serial);

// One present USB device, in enumeration order (real ones first, then the
// virtual ones in the order they were plugged).
struct UsbDevice {
  WORD vid = 0;
  WORD pid = 0;
  std::wstring serial;
  bool hid = false;
  bool is_virtual = false;
  std::string sysfs_name;  // a real device's name on the bus ("1-2"), empty for a virtual one
};
std::vector<UsbDevice> usb_devices();
// \\?\usb#vid_055c&pid_e618#serial#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
std::wstring usb_interface_path(const UsbDevice& d);
// \\?\hid#vid_055c&pid_e618#serial#{4d1e55b2-f16f-11cf-88cb-001111000030}
std::wstring hid_interface_path(const UsbDevice& d);
// USB\VID_055C&PID_E618\SERIAL and HID\VID_055C&PID_E618\SERIAL
std::wstring usb_instance_id(const UsbDevice& d);
std::wstring hid_instance_id(const UsbDevice& d);
}  // namespace host
