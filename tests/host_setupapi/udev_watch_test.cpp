// The USB watch on a bus with udev, emulated by umockdev: the watch is woken
// by the monitor's events (no timer) and reports a key's arrival and removal;
// a device's interfaces are not devices. Without udev (a sysfs folder of its
// own, as in a container) it rescans every second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/extras.h"
#include "host/setupapi.h"
#include "kova_test/support.h"

namespace {
constexpr char kKey[] = "\\\\?\\usb#vid_055c&pid_e618#k1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Restores an environment variable when the test lets go of it.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) had_ = true, old_ = v;
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};
}  // namespace

TEST(UdevWatch, AKeyArrivesAndGoesByTheMonitorsEvents) {
  unsetenv("KOVA_USB_SYSFS");
  // The program runs as umockdev-wrapper runs one.
  Env preload("LD_PRELOAD", "libumockdev-preload.so.0");
  const char* asan = std::getenv("ASAN_OPTIONS");
  Env asan_order("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
  std::string out;
  ASSERT_EQ(kova_test::run({KOVA_USB_BUS}, &out), 0) << out;
  const std::string arrival = std::string("arrival ") + kKey + "\n";
  EXPECT_EQ(out, "mode udev\n" + arrival + "removal " + kKey + "\n" + arrival);
}

// The watch keeps its rescan only where no udev runs: a sysfs folder udev
// knows nothing of.
TEST(UdevWatch, TheRescanTimerRunsOnlyWithoutUdev) {
  Env sysfs("KOVA_USB_SYSFS", kova_test::root() + "/sysfs");
  const host::UsbWatchId id = host::usb_watch_start([](const host::UsbEvent&) {});
  ASSERT_NE(id, 0);
  EXPECT_EQ(host::usb_watch_mode(id), "rescan");
  host::usb_watch_stop(id);
  EXPECT_EQ(host::usb_watch_mode(id), "");
}
