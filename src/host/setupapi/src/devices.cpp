// The machine's USB devices: sysfs (KOVA_USB_SYSFS overrides its place, for
// tests) merged with the virtual devices under $KOVA_ROOT/usb.
#include "host/extras.h"
#include "host/file_stamp.h"
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "annotated_mutex.h"
#include "host/codepage.h"
#include "host/setupapi.h"

namespace fs = std::filesystem;

namespace host {
namespace {
const char* sysfs_dir() {
  const char* v = std::getenv("KOVA_USB_SYSFS");
  return v ? v : "/sys/bus/usb/devices";
}

// Whether the udev daemon tells of devices: its control socket is there. A
// bus emulated by umockdev has its own events in place of the daemon's.
// A sysfs folder of a test's own hears of nothing.
bool udev_runs() {
  if (std::getenv("KOVA_USB_SYSFS")) return false;
  if (const char* tb = std::getenv("UMOCKDEV_DIR"); tb && *tb) return true;
  return ::access("/run/udev/control", F_OK) == 0;
}

std::string virtual_dir() { return machine_root() + "/usb"; }

std::string hex4(WORD v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

bool valid_serial(const std::wstring& s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' ||
           c == L'-' || c == L'.';
  });
}

std::string device_file_name(WORD vid, WORD pid, const std::wstring& serial) {
  return hex4(vid) + "_" + hex4(pid) + "_" + utf8(serial);
}

std::string read_line(const fs::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool parse_hex4(const std::string& s, WORD* out) {
  if (s.empty() || s.size() > 4) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end) return false;
  *out = static_cast<WORD>(v);
  return true;
}

// A serial that sysfs reports may hold characters a device path cannot carry.
std::wstring path_safe(const std::string& s) {
  std::wstring w = from_utf8(s);
  for (auto& c : w)
    if (c == L'#' || c == L'\\' || c == L'/' || c == L'&' || c == L'{' || c == L'}' || c <= L' ') c = L'_';
  return w;
}

void real_devices(std::vector<UsbDevice>* out) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (auto& e : fs::directory_iterator(sysfs_dir(), ec)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    const std::string name = p.filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    UsbDevice d;
    d.sysfs_name = name;
    if (!parse_hex4(read_line(p / "idVendor"), &d.vid) || !parse_hex4(read_line(p / "idProduct"), &d.pid)) continue;
    std::string serial = read_line(p / "serial");
    // Windows names a device without a serial by its place on the bus.
    d.serial = serial.empty() ? L"5&0&0&" + path_safe(name) : path_safe(serial);
    for (auto& i : fs::directory_iterator(p, ec)) {
      const std::string in = i.path().filename().string();
      if (in.rfind(name + ":", 0) == 0 && read_line(i.path() / "bInterfaceClass") == "03") d.hid = true;
    }
    out->push_back(std::move(d));
  }
}

struct VirtualEntry {
  long long order;
  std::string file;
  UsbDevice dev;
};

// The folder as stat sees it: a device plugged or unplugged adds or removes
// a name in it (device files are renamed in whole and never rewritten), which
// changes the folder's times and, across one clock tick, usually its size.
using FolderStamp = host::FileStamp;

void read_virtual_devices(const std::string& dir, std::vector<UsbDevice>* out) {
  std::error_code ec;
  std::vector<VirtualEntry> found;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string file = e.path().filename().string();
    if (file.empty() || file[0] == '.') continue;  // a plug in progress
    std::ifstream f(e.path());
    std::string line;
    VirtualEntry v{0, file, {}};
    bool have_vid = false, have_pid = false;
    while (std::getline(f, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), val = line.substr(eq + 1);
      if (k == "vid") have_vid = parse_hex4(val, &v.dev.vid);
      else if (k == "pid") have_pid = parse_hex4(val, &v.dev.pid);
      else if (k == "serial") v.dev.serial = from_utf8(val);
      else if (k == "hid") v.dev.hid = val == "1";
      else if (k == "order") v.order = std::atoll(val.c_str());
    }
    if (!have_vid || !have_pid || !valid_serial(v.dev.serial)) continue;
    v.dev.is_virtual = true;
    found.push_back(std::move(v));
  }
  std::sort(found.begin(), found.end(), [](const VirtualEntry& a, const VirtualEntry& b) {
    return a.order != b.order ? a.order < b.order : a.file < b.file;
  });
  for (auto& v : found) out->push_back(std::move(v.dev));
}

// Every key operation of the service lists the devices; reading each device
// file again while the folder stayed the same was most of that list's cost.
struct VirtualCache {
  kova::Mutex mu;
  std::string dir GUARDED_BY(mu);
  FolderStamp stamp GUARDED_BY(mu);
  bool trusted GUARDED_BY(mu) = false;
  std::vector<UsbDevice> devices GUARDED_BY(mu);
};

void virtual_devices(std::vector<UsbDevice>* out) {
  static VirtualCache cache_object;
  VirtualCache* cache = &cache_object;
  const std::string dir = virtual_dir();
  FolderStamp now;
  if (!host::file_stamp(dir, &now)) return;
  kova::MutexLock lock(cache->mu);
  if (!cache->trusted || dir != cache->dir || !(now == cache->stamp)) {
    cache->devices.clear();
    read_virtual_devices(dir, &cache->devices);
    // Stamped before the read: a change during the read gives the folder
    // another stamp, so the next call reads it again.
    cache->dir = dir;
    cache->stamp = now;
    cache->trusted = host::stamp_settled(now);
  }
  out->insert(out->end(), cache->devices.begin(), cache->devices.end());
}

std::wstring lower(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
  return s;
}
std::wstring upper(std::wstring s) {
  for (auto& c : s)
    if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
  return s;
}
std::wstring ids(const UsbDevice& d) { return from_utf8("vid_" + hex4(d.vid) + "&pid_" + hex4(d.pid)); }
}  // namespace

std::vector<UsbDevice> usb_devices() {
  std::vector<UsbDevice> out;
  real_devices(&out);
  virtual_devices(&out);
  return out;
}

std::wstring usb_interface_path(const UsbDevice& d) {
  return lower(L"\\\\?\\usb#" + ids(d) + L"#" + d.serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}
std::wstring hid_interface_path(const UsbDevice& d) {
  return lower(L"\\\\?\\hid#" + ids(d) + L"#" + d.serial + L"#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}
std::wstring usb_instance_id(const UsbDevice& d) { return upper(L"USB\\" + ids(d) + L"\\" + d.serial); }
std::wstring hid_instance_id(const UsbDevice& d) { return upper(L"HID\\" + ids(d) + L"\\" + d.serial); }

bool usb_plug(WORD vid, WORD pid, const std::wstring& serial, bool hid) {
  if (!valid_serial(serial)) return false;
  std::error_code ec;
  const fs::path dir = virtual_dir();
  fs::create_directories(dir, ec);
  const fs::path target = dir / device_file_name(vid, pid, serial);
  if (fs::exists(target, ec)) return true;
  const long long order =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Written aside and renamed so that a reader or a watch never sees half a device.
  const fs::path tmp = dir / ("." + target.filename().string() + "." + std::to_string(getpid()));
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << "vid=" << hex4(vid) << "\npid=" << hex4(pid) << "\nserial=" << utf8(serial) << "\nhid=" << (hid ? 1 : 0)
      << "\norder=" << order << "\n";
    if (!f) return false;
  }
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

bool usb_unplug(WORD vid, WORD pid, const std::wstring& serial) {
  if (!valid_serial(serial)) return false;
  std::error_code ec;
  return fs::remove(fs::path(virtual_dir()) / device_file_name(vid, pid, serial), ec);
}

namespace {
// Real devices come from the udev monitor's events: the watch sleeps until
// one arrives (an idle program wakes for no timer). Where no udev runs they
// are looked at every second instead (sysfs sends no inotify events). The
// virtual folder wakes the watch at once either way.
class Watch {
 public:
  explicit Watch(std::function<void(const UsbEvent&)> cb) : cb_(std::move(cb)) {}
  ~Watch() { stop(); }
  bool start() {
    std::error_code ec;
    fs::create_directories(virtual_dir(), ec);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    in_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (stop_fd_ < 0 || in_fd_ < 0) return false;
    if (inotify_add_watch(in_fd_, virtual_dir().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                                             IN_CLOSE_WRITE) < 0)
      return false;
    start_monitor();
    snapshot_ = present();
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      if (write(stop_fd_, &one, sizeof one) < 0) {
      }
      thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    if (in_fd_ >= 0) close(in_fd_);
    stop_fd_ = in_fd_ = -1;
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
  }
  const char* mode() const { return monitor_ ? "udev" : "rescan"; }

 private:
  void start_monitor() {
    if (!udev_runs()) return;
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
                     udev_monitor_enable_receiving(monitor_) < 0)) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
    if (!monitor_ && udev_) {
      udev_unref(udev_);
      udev_ = nullptr;
    }
  }
  // The devices udev said are gone: sysfs may still show one for a moment.
  std::vector<std::wstring> present() {
    std::vector<std::wstring> paths;
    for (const auto& d : usb_devices())
      if (d.is_virtual || !removed_.count(d.sysfs_name)) paths.push_back(usb_interface_path(d));
    return paths;
  }
  void read_monitor() {
    while (udev_device* d = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(d);
      const char* name = udev_device_get_sysname(d);
      if (action && name) {
        if (std::strcmp(action, "remove") == 0)
          removed_.insert(name);
        else if (std::strcmp(action, "add") == 0)
          removed_.erase(name);
      }
      udev_device_unref(d);
    }
  }
  void run() {
    for (;;) {
      pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {in_fd_, POLLIN, 0}, {monitor_ ? udev_monitor_get_fd(monitor_) : -1, POLLIN, 0}};
      int n = poll(fds, 3, monitor_ ? -1 : 1000);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (fds[1].revents) {
        char buf[4096];
        while (read(in_fd_, buf, sizeof buf) > 0) {
        }
      }
      if (fds[2].revents) read_monitor();
      std::vector<std::wstring> now = present();
      std::set<std::wstring> before(snapshot_.begin(), snapshot_.end()), after(now.begin(), now.end());
      for (const auto& p : snapshot_)
        if (!after.count(p)) cb_(UsbEvent{false, p});
      for (const auto& p : now)
        if (!before.count(p)) cb_(UsbEvent{true, p});
      snapshot_ = std::move(now);
    }
  }
  std::function<void(const UsbEvent&)> cb_;
  int stop_fd_ = -1, in_fd_ = -1;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::set<std::string> removed_;
  std::vector<std::wstring> snapshot_;
  std::thread thread_;
};

std::mutex g_watch_mu;
std::map<UsbWatchId, std::unique_ptr<Watch>> g_watches;
UsbWatchId g_next_watch = 1;
}  // namespace

UsbWatchId usb_watch_start(std::function<void(const UsbEvent&)> cb) {
  auto w = std::make_unique<Watch>(std::move(cb));
  if (!w->start()) return 0;
  std::lock_guard<std::mutex> lock(g_watch_mu);
  UsbWatchId id = g_next_watch++;
  g_watches[id] = std::move(w);
  return id;
}

std::string usb_watch_mode(UsbWatchId id) {
  std::lock_guard<std::mutex> lock(g_watch_mu);
  auto it = g_watches.find(id);
  return it == g_watches.end() ? std::string() : it->second->mode();
}

void usb_watch_stop(UsbWatchId id) {
  std::unique_ptr<Watch> w;
  {
    std::lock_guard<std::mutex> lock(g_watch_mu);
    auto it = g_watches.find(id);
    if (it == g_watches.end()) return;
    w = std::move(it->second);
    g_watches.erase(it);
  }
  w->stop();
}
}  // namespace host
