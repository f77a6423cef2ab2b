// A USB bus with udev, emulated by umockdev, and the watch on it: run under
// umockdev's preload library (which stands for /sys and the udev socket), it
// makes a testbed, starts the watch and plays a key's life on the bus,
// printing what the watch reports, one line each ("mode udev", "arrival
// PATH", "removal PATH", "none" where the awaited report did not come).
// "usb_bus --hold VID PID SERIAL" plugs that key on a testbed and keeps it for
// the programs a test starts under the preload: it prints "plugged DIR" (the
// testbed's UMOCKDEV_DIR), pulls the key out at SIGUSR1 ("removed"), and ends
// at SIGTERM.
#include <signal.h>
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

static int hold(const char* vid, const char* pid, const char* serial) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  UMockdevTestbed* tb = umockdev_testbed_new();
  gchar* sys = umockdev_testbed_add_device(tb, "usb", "1-1", nullptr, "idVendor", vid, "idProduct", pid, "serial",
                                           serial, nullptr, "DEVTYPE", "usb_device", nullptr);
  const std::string key = sys ? sys : "";
  g_free(sys);
  umockdev_testbed_uevent(tb, key.c_str(), "add");
  std::printf("plugged %s\n", std::getenv("UMOCKDEV_DIR"));
  std::fflush(stdout);
  for (int sig = 0; sigwait(&set, &sig) == 0 && sig == SIGUSR1;) {
    umockdev_testbed_uevent(tb, key.c_str(), "remove");
    umockdev_testbed_remove_device(tb, key.c_str());
    std::printf("removed\n");
    std::fflush(stdout);
  }
  g_object_unref(tb);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--hold") return hold(argv[2], argv[3], argv[4]);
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
