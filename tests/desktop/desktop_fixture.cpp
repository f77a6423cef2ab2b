#include "desktop_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <host/display.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kova_test/support.h"

#include <xcb/xcb.h>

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
  // Without GLX: nothing drawn here uses OpenGL (the toolkit paints with
  // cairo into images), and the extension loads Mesa's renderer with LLVM
  // into the server, about half of the processor time of its start.
  pid_t pid = spawn_quiet({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", geometry, "-nolisten", "tcp", "-noreset",
                           "-extension", "GLX"},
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

namespace {
// A connection of the test's own to the server, for what xwininfo and
// xprop's lists would read: the cases look at the windows every few
// milliseconds while they wait, and a tool's start for each look kept a
// processor busy for the whole of every wait. The replies are what those
// tools print (xwininfo's absolute corner, size and map state, its order of
// the root's children, a property's values). XCB, not Xlib: its errors come
// back as replies, where Xlib's go to the one handler of the process, which
// the toolkit in the same process keeps for itself.
struct Connection {
  std::mutex mu;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
};

Connection& connection() {
  static Connection* c = new Connection;
  return *c;
}

// Runs f(c, root) with the connection held; false when there is none.
template <class F>
bool with_server(F f) {
  Connection& k = connection();
  std::lock_guard<std::mutex> lock(k.mu);
  if (!k.c) {
    if (display().empty()) return false;
    xcb_connection_t* c = xcb_connect(display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    k.c = c;
    k.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  if (xcb_connection_has_error(k.c)) return false;
  return f(k.c, k.root);
}

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

xcb_atom_t atom_named(xcb_connection_t* c, const std::string& name) {
  auto r =
      reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The bytes of a property, and its format (8, 16 or 32); false when unset.
bool property_bytes(xcb_connection_t* c, xcb_window_t w, const std::string& name, std::string* bytes, int* format) {
  const xcb_atom_t a = atom_named(c, name);
  if (a == XCB_ATOM_NONE) return false;
  auto r =
      reply(xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return false;
  const auto* data = static_cast<const char*>(xcb_get_property_value(r.get()));
  // The length in bytes, whatever the format.
  bytes->assign(data, static_cast<size_t>(xcb_get_property_value_length(r.get())));
  *format = r->format;
  return true;
}

// A CARDINAL or WINDOW list property's values.
std::vector<std::uint32_t> property_values(xcb_connection_t* c, xcb_window_t w, const std::string& name) {
  std::string bytes;
  int format = 0;
  std::vector<std::uint32_t> out;
  if (!property_bytes(c, w, name, &bytes, &format) || format != 32) return out;
  out.resize(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}
}  // namespace

bool window_info(unsigned long id, XWindow* out) {
  return with_server([&](xcb_connection_t* c, xcb_window_t) {
    const auto w = static_cast<xcb_window_t>(id);
    auto geometry_cookie = xcb_get_geometry(c, w);
    auto attributes_cookie = xcb_get_window_attributes(c, w);
    auto g = reply(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
    auto a = reply(xcb_get_window_attributes_reply(c, attributes_cookie, nullptr));
    if (!g || !a) return false;
    // xwininfo's absolute upper-left corner: the outer corner, border included.
    const auto border = static_cast<int16_t>(-g->border_width);
    auto t =
        reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, g->root, border, border), nullptr));
    if (!t) return false;
    XWindow info;
    info.id = id;
    info.x = t->dst_x;
    info.y = t->dst_y;
    info.width = g->width;
    info.height = g->height;
    info.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    *out = info;
    return true;
  });
}

std::vector<unsigned long> top_level_windows() {
  std::vector<unsigned long> ids;
  with_server([&](xcb_connection_t* c, xcb_window_t root) {
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return false;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    const bool managed = !window_manager().empty();
    std::vector<xcb_get_geometry_cookie_t> sizes;
    if (managed)
      for (int i = 0; i < n; ++i) sizes.push_back(xcb_get_geometry(c, kids[i]));
    // Top first, as xwininfo lists them.
    for (int i = n - 1; i >= 0; --i) {
      const unsigned long id = kids[i];
      // The window manager's own windows: those it had once it started, and the
      // 1x1 ones it makes for itself later.
      bool one_by_one = false;
      if (managed) {
        auto g = reply(xcb_get_geometry_reply(c, sizes[static_cast<size_t>(i)], nullptr));
        one_by_one = g && g->width == 1 && g->height == 1;
      }
      const std::vector<unsigned long>& own = server().window_manager_own;
      if (std::find(own.begin(), own.end(), id) != own.end()) continue;
      if (one_by_one) continue;
      ids.push_back(id);
    }
    if (managed)
      for (std::uint32_t id : property_values(c, root, "_NET_CLIENT_LIST")) ids.push_back(id);
    return true;
  });
  return ids;
}

bool frame_extents(unsigned long id, RECT* extents) {
  std::vector<std::uint32_t> v;
  with_server([&](xcb_connection_t* c, xcb_window_t) {
    v = property_values(c, static_cast<xcb_window_t>(id), "_NET_FRAME_EXTENTS");
    return true;
  });
  if (v.size() != 4) return false;
  const auto at = [&](size_t i) { return static_cast<LONG>(v[i]); };
  *extents = RECT{at(0), at(2), at(1), at(3)};  // the property's order is left, right, top, bottom
  return true;
}

bool net_work_area(RECT* area) {
  std::vector<std::uint32_t> v;
  with_server([&](xcb_connection_t* c, xcb_window_t root) {
    v = property_values(c, root, "_NET_WORKAREA");
    return true;
  });
  if (v.size() < 4) return false;
  const auto at = [&](size_t i) { return static_cast<LONG>(v[i]); };
  *area = RECT{at(0), at(1), at(0) + at(2), at(1) + at(3)};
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
  // Its bytes as they are, so that neither the locale nor a tool's quoting
  // changes the text; the NULs between a list's texts go.
  std::string bytes;
  with_server([&](xcb_connection_t* c, xcb_window_t) {
    int format = 0;
    return property_bytes(c, static_cast<xcb_window_t>(id), name, &bytes, &format);
  });
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
  return bytes;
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
  return with_server([&](xcb_connection_t* c, xcb_window_t root) {
    auto p = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
    if (!p) return false;
    *x = p->root_x;
    *y = p->root_y;
    return true;
  });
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

namespace {
void put_be32(std::string* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

void png_chunk(std::string* out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const size_t at = out->size();
  out->append(type, 4);
  out->append(data);
  const auto* bytes = reinterpret_cast<const Bytef*>(out->data() + at);
  put_be32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out->size() - at))));
}
}  // namespace

bool screenshot(const std::string& png_path) {
  // The root window's pixels as the server holds them (what `import -window
  // root` reads), written as an RGB PNG with the fastest compression:
  // ImageMagick's start and its encoding took half a second of a processor
  // for each shot, and the cases take shots until the screen settles.
  int w = 0, h = 0;
  std::string raw;
  const bool read = with_server([&](xcb_connection_t* c, xcb_window_t root) {
    auto g = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (!g) return false;
    auto img = reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, g->width, g->height, ~0u), nullptr));
    if (!img) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    // The masks of the root's visual; the pixels of a depth-24 screen are 32 bits each.
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual) {
          visual = v.data;
          break;
        }
    w = g->width;
    h = g->height;
    const size_t size = static_cast<size_t>(xcb_get_image_data_length(img.get()));
    if (!visual || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || size < static_cast<size_t>(w) * h * 4)
      return false;
    const size_t stride = size / static_cast<size_t>(h);
    const auto* data = xcb_get_image_data(img.get());
    auto channel = [](std::uint32_t v, std::uint32_t mask) {
      if (!mask) return 0u;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      return static_cast<unsigned>(((v & mask) >> shift) * 255 / (mask >> shift));
    };
    // Each row: its filter type (none), then red, green, blue.
    raw.reserve(static_cast<size_t>(h) * (1 + 3 * static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y) {
      raw.push_back('\0');
      const std::uint8_t* row = data + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16) |
                                (static_cast<std::uint32_t>(row[4 * x + 3]) << 24);
        raw.push_back(static_cast<char>(channel(p, visual->red_mask)));
        raw.push_back(static_cast<char>(channel(p, visual->green_mask)));
        raw.push_back(static_cast<char>(channel(p, visual->blue_mask)));
      }
    }
    return true;
  });
  if (!read) return false;
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 1) != Z_OK)
    return false;
  packed.resize(packed_size);
  std::string header;
  put_be32(&header, static_cast<std::uint32_t>(w));
  put_be32(&header, static_cast<std::uint32_t>(h));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits a channel, RGB, deflate, no filter, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  png_chunk(&png, "IHDR", header);
  png_chunk(&png, "IDAT", packed);
  png_chunk(&png, "IEND", "");
  // Written whole under another name first, so that a reader never meets half a file.
  const std::string part = png_path + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < png.size()) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == png.size() && std::rename(part.c_str(), png_path.c_str()) == 0;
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
