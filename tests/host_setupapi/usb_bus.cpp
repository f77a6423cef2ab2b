// A USB bus with udev, emulated by umockdev, and the watch on it: run under
// umockdev's preload library (which stands for /sys and the udev socket), it
// makes a testbed, starts the watch and plays a key's life on the bus,
// printing what the watch reports, one line each ("mode udev", "arrival
// PATH", "removal PATH", "none" where the awaited report did not come).
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "host/extras.h"
#include "host/setupapi.h"

namespace {
std::mutex g_mu;
std::condition_variable g_cv;
std::deque<std::string> g_reports;

void print_next(int ms = 20000) {
  std::unique_lock<std::mutex> lock(g_mu);
  if (!g_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return !g_reports.empty(); })) {
    std::printf("none\n");
  } else {
    std::printf("%s\n", g_reports.front().c_str());
    g_reports.pop_front();
  }
  std::fflush(stdout);
}

std::string add(UMockdevTestbed* tb, const char* name, const char* vid, const char* pid, const char* devtype,
                const char* parent = nullptr) {
  gchar* sys = umockdev_testbed_add_device(tb, "usb", name, parent, "idVendor", vid, "idProduct", pid, "serial", "K1",
                                           nullptr, "DEVTYPE", devtype, nullptr);
  std::string path = sys ? sys : "";
  g_free(sys);
  return path;
}
}  // namespace

int main() {
  UMockdevTestbed* tb = umockdev_testbed_new();
  const host::UsbWatchId id = host::usb_watch_start([](const host::UsbEvent& e) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_reports.push_back((e.arrival ? "arrival " : "removal ") + host::utf8(e.interface_path));
    g_cv.notify_all();
  });
  if (!id) return 1;
  std::printf("mode %s\n", host::usb_watch_mode(id).c_str());

  const std::string key = add(tb, "1-1", "055c", "e618", "usb_device");
  umockdev_testbed_uevent(tb, key.c_str(), "add");
  print_next();
  // An interface of the key is no device of its own; the kernel tells of
  // the removal while sysfs may still show the device.
  const std::string iface = add(tb, "1-1:1.0", "055c", "e618", "usb_interface", key.c_str());
  umockdev_testbed_uevent(tb, iface.c_str(), "add");
  umockdev_testbed_uevent(tb, key.c_str(), "remove");
  print_next();
  umockdev_testbed_remove_device(tb, iface.c_str());
  umockdev_testbed_remove_device(tb, key.c_str());
  // Plugged again, it is there again.
  const std::string again = add(tb, "1-1", "055c", "e618", "usb_device");
  umockdev_testbed_uevent(tb, again.c_str(), "add");
  print_next();
  host::usb_watch_stop(id);
  g_object_unref(tb);
  return 0;
}
