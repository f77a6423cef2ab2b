#include "host/extras.h"
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "host/codepage.h"
#include "host/setupapi.h"
#include "softtoken/middleware.h"

namespace kova_machine {
namespace {
// Accepts 055c, 0x055c and vid_055c / pid_055c.
bool parse_id(std::string s, WORD* out) {
  if (s.rfind("vid_", 0) == 0 || s.rfind("pid_", 0) == 0 || s.rfind("VID_", 0) == 0 || s.rfind("PID_", 0) == 0)
    s = s.substr(4);
  else if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)
    s = s.substr(2);
  if (s.empty() || s.size() > 4) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end) return false;
  *out = static_cast<WORD>(v);
  return true;
}

int parse(const Args& args, const char* usage, WORD* vid, WORD* pid, std::string* serial, bool* hid) {
  Args rest;
  for (const auto& a : args) {
    if (a == "--hid" && hid) *hid = true;
    else rest.push_back(a);
  }
  if (rest.size() != 3 || !parse_id(rest[0], vid) || !parse_id(rest[1], pid)) {
    std::fprintf(stderr, "usage: kova-machine %s\n", usage);
    return 2;
  }
  *serial = rest[2];
  return 0;
}
}  // namespace

int cmd_plug(const Args& args) {
  WORD vid = 0, pid = 0;
  bool hid = false;
  std::string serial;
  if (int rc = parse(args, "plug VID PID SERIAL [--hid]", &vid, &pid, &serial, &hid)) return rc;
  if (!host::usb_plug(vid, pid, host::from_utf8(serial), hid)) {
    std::fprintf(stderr, "kova-machine: cannot plug %04x:%04x %s (a serial is letters, digits, '_', '-', '.')\n", vid,
                 pid, serial.c_str());
    return 1;
  }
  // A software key's vendor middleware lists its certificates in the user's store.
  if (!softtoken::device_changed(vid, pid, serial, true)) {
    std::fprintf(stderr, "kova-machine: cannot put the certificates of %s into the store\n", serial.c_str());
    return 1;
  }
  return 0;
}

int cmd_unplug(const Args& args) {
  WORD vid = 0, pid = 0;
  std::string serial;
  if (int rc = parse(args, "unplug VID PID SERIAL", &vid, &pid, &serial, nullptr)) return rc;
  if (!host::usb_unplug(vid, pid, host::from_utf8(serial))) {
    std::fprintf(stderr, "kova-machine: no virtual device %04x:%04x %s\n", vid, pid, serial.c_str());
    return 1;
  }
  if (!softtoken::device_changed(vid, pid, serial, false)) {
    std::fprintf(stderr, "kova-machine: cannot take the certificates of %s out of the store\n", serial.c_str());
    return 1;
  }
  return 0;
}

int cmd_devices(const Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kova-machine devices\n");
    return 2;
  }
  for (const auto& d : host::usb_devices()) {
    std::printf("%s%s %s\n", host::utf8(host::usb_interface_path(d)).c_str(), d.hid ? " hid" : "",
                d.is_virtual ? "virtual" : "real");
  }
  return 0;
}
}  // namespace kova_machine
