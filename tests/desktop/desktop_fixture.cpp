#include "desktop_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <host/display.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "kova_test/support.h"

namespace kova_test::desktop {
namespace {

// The server is not stopped at exit: the toolkit's thread still holds its
// connection then and would end the process with a failure when it broke.
// The kernel ends the server once the process has gone (PR_SET_PDEATHSIG).
struct Server {
  pid_t pid = -1;
  std::string display;
  SIZE size{1280, 1024};
  std::string error;
  std::string window_manager;
  std::vector<unsigned long> window_manager_own;  // its own windows, no program's
};

Server& server() {
  static Server* s = new Server;
  return *s;
}

// The window manager asked for on the command line or in the environment.
std::string wanted_window_manager() {
  std::string args = kova_test::read_file("/proc/self/cmdline");
  for (size_t at = 0; at < args.size();) {
    size_t end = args.find('\0', at);
    if (end == std::string::npos) end = args.size();
    const std::string arg = args.substr(at, end - at);
    if (arg.rfind("--window-manager=", 0) == 0) return arg.substr(std::strlen("--window-manager="));
    at = end + 1;
  }
  const char* wm = std::getenv("KOVA_TEST_WM");
  return wm ? wm : "";
}

// A child that ends with the test (PR_SET_PDEATHSIG) even when the test is
// killed, its output thrown away; keep_fd stays open in it.
pid_t spawn_quiet(std::vector<std::string> argv, int keep_fd = -1) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

std::string tool(const std::vector<std::string>& argv, int* status = nullptr);

// Starts the window manager and waits until it manages the screen.
void start_window_manager(Server& s, const std::string& name) {
  if (name != "openbox") {
    s.error = "unknown window manager " + name;
    return;
  }
  if (spawn_quiet({"/usr/bin/openbox", "--sm-disable"}) < 0) {
    s.error = "fork failed";
    return;
  }
  const bool up = kova_test::wait_until(
      [] {
        return tool({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      },
      20000, 50);
  if (!up) {
    s.error = "openbox did not start (is the package openbox installed?)";
    return;
  }
  s.window_manager = name;
  // Its own windows come a moment after it took the screen: once their list
  // stays the same for a while, they are all there.
  std::vector<unsigned long> before;
  int same = 0;
  kova_test::wait_until(
      [&] {
        std::vector<unsigned long> now = top_level_windows();
        same = now == before ? same + 1 : 0;
        before = std::move(now);
        return same >= 3;
      },
      5000, 100);
  s.window_manager_own = before;
}

void start_server(Server& s) {
  if (const char* want = std::getenv("KOVA_TEST_SCREEN")) {
    int w = 0, h = 0;
    if (std::sscanf(want, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) s.size = SIZE{w, h};
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    s.error = "pipe failed";
    return;
  }
  // The server writes the display number it found free to -displayfd.
  std::string fd = std::to_string(fds[1]);
  std::string geometry = std::to_string(s.size.cx) + "x" + std::to_string(s.size.cy) + "x24";
  pid_t pid = spawn_quiet({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
                          fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    s.error = "fork failed";
    return;
  }
  s.pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) == 1) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    s.error = "Xvfb did not start (is the package xvfb installed?)";
    return;
  }
  s.display = ":" + number;
  setenv("DISPLAY", s.display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  const std::string wm = wanted_window_manager();
  if (!wm.empty()) start_window_manager(s, wm);
  if (!s.error.empty()) s.display.clear();
}

std::string tool(const std::vector<std::string>& argv, int* status) {
  std::string out;
  int rc = kova_test::run(argv, &out);
  if (status) *status = rc;
  return out;
}

unsigned long parse_id(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 0); }

std::string id_text(unsigned long id) { return std::to_string(id); }

bool read_into(const std::string& path, host::display::Canvas** keep, std::unique_ptr<host::display::Canvas>* out) {
  auto img = host::display::load_image(path);
  if (!img) return false;
  auto c = host::display::make_canvas(img->width(), img->height(), 1);
  if (!c) return false;
  c->image(*img, RECT{0, 0, img->width(), img->height()});
  *keep = c.get();
  *out = std::move(c);
  return true;
}

}  // namespace

bool start(std::string* why) {
  static std::once_flag once;
  std::call_once(once, [] { start_server(server()); });
  if (why) *why = server().error;
  return !server().display.empty();
}

std::string display() { return server().display; }
std::string window_manager() { return server().window_manager; }
SIZE screen() { return server().size; }

void DesktopTest::SetUp() {
  std::string why;
  ASSERT_TRUE(start(&why)) << why;
}

bool window_info(unsigned long id, XWindow* out) {
  int rc = 0;
  std::string text = tool({"/usr/bin/xwininfo", "-id", id_text(id)}, &rc);
  if (rc != 0) return false;
  XWindow w;
  w.id = id;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* key, int* v) {
      auto at = line.find(key);
      if (at != std::string::npos) *v = std::atoi(line.c_str() + at + std::strlen(key));
    };
    value("Absolute upper-left X:", &w.x);
    value("Absolute upper-left Y:", &w.y);
    value("Width:", &w.width);
    value("Height:", &w.height);
    if (line.find("Map State: IsViewable") != std::string::npos) w.viewable = true;
  }
  *out = w;
  return true;
}

namespace {
// The numbers of a CARDINAL list or a window list as xprop prints them.
std::vector<LONG> numbers(const std::string& text) {
  std::vector<LONG> out;
  for (size_t at = 0; at < text.size();) {
    if (std::isdigit(static_cast<unsigned char>(text[at]))) {
      char* end = nullptr;
      out.push_back(static_cast<LONG>(std::strtoul(text.c_str() + at, &end, 0)));
      at = static_cast<size_t>(end - text.c_str());
    } else {
      ++at;
    }
  }
  return out;
}
}  // namespace

std::vector<unsigned long> top_level_windows() {
  std::vector<unsigned long> ids;
  std::istringstream in(tool({"/usr/bin/xwininfo", "-root", "-children"}));
  for (std::string line; std::getline(in, line);) {
    auto at = line.find("0x");
    if (at == std::string::npos || line.find("child") != std::string::npos) continue;
    if (line.find_first_not_of(' ') != at) continue;
    const unsigned long id = parse_id(line.substr(at));
    // The window manager's own windows: those it had once it started, and the
    // 1x1 ones it makes for itself later.
    const std::vector<unsigned long>& own = server().window_manager_own;
    if (std::find(own.begin(), own.end(), id) != own.end()) continue;
    if (!window_manager().empty() && line.find(" 1x1+") != std::string::npos) continue;
    ids.push_back(id);
  }
  if (!window_manager().empty()) {
    const std::string managed = tool({"/usr/bin/xprop", "-root", "-notype", "_NET_CLIENT_LIST"});
    auto at = managed.find('#');
    if (at != std::string::npos)
      for (LONG id : numbers(managed.substr(at + 1))) ids.push_back(static_cast<std::uint32_t>(id));
  }
  return ids;
}

bool frame_extents(unsigned long id, RECT* extents) {
  std::vector<LONG> v = numbers(property(id, "_NET_FRAME_EXTENTS"));
  if (v.size() != 4) return false;
  *extents = RECT{v[0], v[2], v[1], v[3]};  // the property's order is left, right, top, bottom
  return true;
}

bool net_work_area(RECT* area) {
  const std::string text = tool({"/usr/bin/xprop", "-root", "-notype", "_NET_WORKAREA"});
  auto at = text.find(" = ");
  if (at == std::string::npos) return false;
  std::vector<LONG> v = numbers(text.substr(at + 3));
  if (v.size() < 4) return false;
  *area = RECT{v[0], v[1], v[0] + v[2], v[1] + v[3]};
  return true;
}

// The top-level window that holds the focus (the toolkit gives it to a child of its own).
unsigned long focused_window() { return parse_id(tool({"/usr/bin/xdotool", "getwindowfocus"})); }

std::string property(unsigned long id, const std::string& name) {
  // "NAME = value", or "NAME: value" for the window and atom kinds, or "NAME:  not found."
  std::string text = tool({"/usr/bin/xprop", "-id", id_text(id), "-notype", name});
  if (text.compare(0, name.size(), name) != 0) return "";
  std::string v = text.substr(name.size());
  if (v.compare(0, 3, " = ") == 0) {
    v = v.substr(3);
  } else if (v.compare(0, 2, ": ") == 0 && v.find("not found") == std::string::npos) {
    v = v.substr(2);
  } else {
    return "";
  }
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

std::string text_property(unsigned long id, const std::string& name) {
  // As bytes in decimal, so that neither the locale nor xprop's quoting changes the text.
  std::string v;
  std::string text = tool({"/usr/bin/xprop", "-id", id_text(id), "-notype", "-f", name, "8c", name});
  auto at = text.find(" = ");
  if (at == std::string::npos) return "";
  std::istringstream in(text.substr(at + 3));
  for (std::string n; std::getline(in, n, ',');) {
    int b = std::atoi(n.c_str());
    if (b > 0) v += static_cast<char>(b);
  }
  return v;
}

bool find_window(const std::string& title, XWindow* out, int timeout_ms) {
  return kova_test::wait_until(
      [&] {
        for (unsigned long id : top_level_windows()) {
          XWindow w;
          if (text_property(id, "_NET_WM_NAME") == title && window_info(id, &w) && w.viewable) {
            *out = w;
            return true;
          }
        }
        return false;
      },
      timeout_ms, 50);
}

namespace {
bool pointer_at(int* x, int* y) {
  // "X=12\nY=34\nSCREEN=0\nWINDOW=...".
  const std::string out = tool({"/usr/bin/xdotool", "getmouselocation", "--shell"});
  const size_t at_x = out.find("X="), at_y = out.find("\nY=");
  if (at_x == std::string::npos || at_y == std::string::npos) return false;
  *x = std::atoi(out.c_str() + at_x + 2);
  *y = std::atoi(out.c_str() + at_y + 3);
  return true;
}

bool sync_move(int x, int y) {
  int rc = 0;
  tool({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, &rc);
  return rc == 0;
}
}  // namespace

bool move_pointer(int x, int y) {
  // --sync waits for the pointer's motion, and a move to where the pointer
  // already is brings none: xdotool would wait out its own quarter of a
  // minute and then leave the pointer where it was, as this does at once.
  int px = -1, py = -1;
  if (pointer_at(&px, &py) && px == x && py == y) return true;
  return sync_move(x, y);
}

bool click(int x, int y, int button, int repeat) {
  if (!move_pointer(x, y)) return false;
  int rc = 0;
  tool({"/usr/bin/xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "60", std::to_string(button)},
       &rc);
  return rc == 0;
}

bool type_text(const std::string& text) {
  // xdotool types a character that no key carries by giving it a key for
  // the moment, and the toolkit still reads the old keyboard map for the
  // first such key. So each such character gets a key of its own first
  // (the top keycodes, media keys that the tests do not use).
  static std::map<std::uint32_t, int> keys;
  static int next_keycode = 255;
  std::vector<std::string> map_args = {"/usr/bin/xmodmap"};
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += len;
    if (cp < 0x80 || keys.count(cp) || next_keycode < 200) continue;
    char sym[16];
    std::snprintf(sym, sizeof sym, "U%04X", cp);
    keys[cp] = next_keycode;
    map_args.push_back("-e");
    map_args.push_back("keycode " + std::to_string(next_keycode--) + " = " + sym);
  }
  if (map_args.size() > 1 && kova_test::run(map_args) != 0) return false;
  int rc = 0;
  tool({"/usr/bin/xdotool", "type", "--delay", "30", "--", text}, &rc);
  return rc == 0;
}

bool key(const std::string& keys) {
  int rc = 0;
  tool({"/usr/bin/xdotool", "key", "--delay", "30", "--", keys}, &rc);
  return rc == 0;
}

std::string session_bus() {
  static Child* daemon = nullptr;
  static std::string address;
  if (!daemon) {
    daemon = new Child({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    std::string line;
    if (daemon->read_line(&line)) address = line;
    std::atexit([] { delete daemon; });
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  return address;
}

std::unique_ptr<Child> start_panel(const Panel& p) {
  const char* dock = p.dock ? "true" : "false";
  return std::make_unique<Child>(std::vector<std::string>{"/usr/bin/trayer",
                                                          "--edge",
                                                          p.edge,
                                                          "--align",
                                                          p.align,
                                                          "--widthtype",
                                                          "pixel",
                                                          "--width",
                                                          std::to_string(p.width),
                                                          "--heighttype",
                                                          "pixel",
                                                          "--height",
                                                          std::to_string(p.height),
                                                          "--SetDockType",
                                                          dock,
                                                          "--SetPartialStrut",
                                                          dock,
                                                          "--expand",
                                                          "false",
                                                          "--margin",
                                                          "0",
                                                          "--distance",
                                                          "0"});
}

std::unique_ptr<Child> start_tray() { return start_panel(Panel{}); }

bool click_icon(int button, int repeat) {
  move_pointer(kIconX + 100, kIconY + 100);
  return click(kIconX, kIconY, button, repeat);
}

std::vector<XWindow> new_windows(const std::vector<unsigned long>& known) {
  std::vector<XWindow> out;
  for (unsigned long id : top_level_windows()) {
    XWindow w;
    if (std::find(known.begin(), known.end(), id) == known.end() && window_info(id, &w) && w.viewable) out.push_back(w);
  }
  return out;
}

bool wait_tray_icon(const std::string& shot, int timeout_ms) {
  return kova_test::wait_until(
      [&] {
        Pixels p;
        if (!screenshot(shot) || !read_png(shot, &p) || p.width < 96 || p.height < 32) return false;
        const std::uint32_t background = p.at(90, 16);
        int differing = 0;
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) differing += (p.at(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
        return differing >= 20;
      },
      timeout_ms, 200);
}

bool open_tray_menu(XWindow* menu, int timeout_ms) {
  const std::vector<unsigned long> known = top_level_windows();
  if (!click_icon(3)) return false;
  return kova_test::wait_until(
      [&] {
        for (const XWindow& w : new_windows(known))
          if (w.x <= kIconX && kIconX < w.x + w.width && w.y <= kIconY && kIconY < w.y + w.height) {
            *menu = w;
            return true;
          }
        return false;
      },
      timeout_ms, 50);
}

bool screenshot(const std::string& png_path) {
  int rc = 0;
  tool({"/usr/bin/import", "-display", display(), "-window", "root", "png:" + png_path}, &rc);
  return rc == 0;
}

bool read_png(const std::string& path, Pixels* out) {
  host::display::Canvas* c = nullptr;
  std::unique_ptr<host::display::Canvas> keep;
  if (!read_into(path, &c, &keep)) return false;
  out->width = c->pixel_width();
  out->height = c->pixel_height();
  out->argb.resize(static_cast<size_t>(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(c->pixels() + static_cast<size_t>(y) * c->stride());
    for (int x = 0; x < out->width; ++x) {
      // Premultiplied in the canvas; screenshots are opaque, references too.
      std::uint32_t p = row[x];
      unsigned a = p >> 24;
      if (a != 0 && a != 255) {
        auto un = [a](unsigned v) { return std::min(255u, (v * 255 + a / 2) / a); };
        p = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
      }
      out->argb[static_cast<size_t>(y) * out->width + x] = p;
    }
  }
  return true;
}

bool crop_png(const std::string& from, const RECT& region, const std::string& to) {
  auto img = host::display::load_image(from);
  if (!img) return false;
  auto c = host::display::make_canvas(region.right - region.left, region.bottom - region.top, 1);
  if (!c) return false;
  c->image(*img, RECT{0, 0, region.right - region.left, region.bottom - region.top}, &region);
  return c->save_png(to);
}

::testing::AssertionResult region_matches(const std::string& shot, const RECT& region, const std::string& reference,
                                          int tolerance, double max_differing) {
  std::string ref_path = kova_test::source_dir() + "/tests/desktop/references/" + reference;
  const char* update = std::getenv("KOVA_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    if (!crop_png(shot, region, ref_path)) return ::testing::AssertionFailure() << "cannot write " << ref_path;
    return ::testing::AssertionSuccess() << "reference " << reference << " written";
  }
  Pixels s, r;
  if (!read_png(shot, &s)) return ::testing::AssertionFailure() << "cannot read the screenshot " << shot;
  if (!read_png(ref_path, &r)) return ::testing::AssertionFailure() << "cannot read the reference " << ref_path;
  int w = region.right - region.left, h = region.bottom - region.top;
  if (r.width != w || r.height != h)
    return ::testing::AssertionFailure() << "the reference " << reference << " is " << r.width << "x" << r.height
                                         << ", the region " << w << "x" << h;
  if (region.left < 0 || region.top < 0 || region.right > s.width || region.bottom > s.height)
    return ::testing::AssertionFailure() << "the region lies outside the screenshot";
  long differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t a = s.at(region.left + x, region.top + y), b = r.at(x, y);
      for (int shift = 0; shift < 24; shift += 8) {
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(d) > tolerance) {
          ++differing;
          break;
        }
      }
    }
  double fraction = static_cast<double>(differing) / std::max(1, w * h);
  if (fraction <= max_differing) return ::testing::AssertionSuccess();
  std::string actual = shot + "." + reference;
  crop_png(shot, region, actual);
  return ::testing::AssertionFailure() << differing << " of " << w * h << " pixels differ from " << reference
                                       << " (as shot: " << actual << ")";
}

}  // namespace kova_test::desktop
