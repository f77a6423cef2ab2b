// Tray icons and balloons on a desktop: a StatusNotifierItem announced to a
// watcher on the test's own session bus, the XEmbed tray of trayer under the
// test's X server, clicks as the shell's callback messages with the cursor
// where the click was, balloons reaching a notification server with their
// title and text (Update's from its own process), "TaskbarCreated" when the
// tray host comes back, and CardSentry's tray menu opened by a real click.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <host/display.h>
#include <host/extras.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "annotated_mutex.h"
#include "desktop_fixture.h"
#include "kova_test/child.h"
#include "kova_test/support.h"
#include "watcher_fixture.h"

namespace kova_test::desktop {
namespace {

constexpr UINT kCallback = WM_USER + 19;
constexpr UINT kIconId = 128;
constexpr LPARAM kBalloonTimeout = WM_USER + 4;  // NIN_BALLOONTIMEOUT

// What a program's window hears from the shell, with GetCursorPos as it
// answered while the window handled each callback.
struct Heard {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  POINT cursor;
};

class TrayWindow {
 public:
  TrayWindow() {
    thread_ = std::thread([this] { run(); });
    wait_until([this] { return hwnd_.load() != nullptr; });
  }
  ~TrayWindow() {
    if (HWND h = hwnd_.load()) PostMessageW(h, WM_CLOSE, 0, 0);
    thread_.join();
  }
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  HWND hwnd() const { return hwnd_.load(); }
  BOOL notify(DWORD action, UINT flags, const std::wstring& tip = L"", const std::wstring& title = L"",
              const std::wstring& text = L"") {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd();
    d.uID = kIconId;
    d.uFlags = flags;
    d.uCallbackMessage = kCallback;
    d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    wcsncpy(d.szTip, tip.c_str(), 127);
    wcsncpy(d.szInfoTitle, title.c_str(), 63);
    wcsncpy(d.szInfo, text.c_str(), 255);
    d.uTimeout = 1000;
    d.dwInfoFlags = 1;  // NIIF_INFO
    return Shell_NotifyIconW(action, &d);
  }
  std::vector<Heard> heard() {
    kova::MutexLock lock(mu_);
    return heard_;
  }
  void forget() {
    kova::MutexLock lock(mu_);
    heard_.clear();
  }
  // The callback events (lParam) in the order they came.
  std::vector<LPARAM> events() {
    std::vector<LPARAM> out;
    for (const Heard& h : heard())
      if (h.message == kCallback) out.push_back(h.lparam);
    return out;
  }
  bool wait_event(LPARAM event, Heard* out = nullptr, int timeout_ms = 10000) {
    return wait_until(
        [&] {
          for (const Heard& h : heard())
            if (h.message == kCallback && h.lparam == event) {
              if (out) *out = h;
              return true;
            }
          return false;
        },
        timeout_ms);
  }
  bool wait_message(UINT message, int timeout_ms = 10000) {
    return wait_until(
        [&] {
          for (const Heard& h : heard())
            if (h.message == message) return true;
          return false;
        },
        timeout_ms);
  }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && (m == kCallback || m == self->taskbar_created_)) {
      POINT pt{-1, -1};
      GetCursorPos(&pt);
      kova::MutexLock lock(self->mu_);
      self->heard_.push_back(Heard{m, wp, lp, pt});
    }
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(h, m, wp, lp);
  }
  void run() {
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = L"TrayProbe";
    RegisterClassW(&wc);
    // Hidden, as the programs' tray windows are: the tray alone opens the desktop.
    HWND h =
        CreateWindowExW(0, wc.lpszClassName, L"TrayProbe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    hwnd_ = h;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }
  std::atomic<HWND> hwnd_{nullptr};
  UINT taskbar_created_ = 0;
  std::thread thread_;
  kova::Mutex mu_;
  std::vector<Heard> heard_ GUARDED_BY(mu_);
};

// A peer on the session bus with a connection and a main loop of its own: a
// StatusNotifierItem watcher and a notification server, as a desktop's
// panel and notification daemon are.
class ShellPeer {
 public:
  struct Item {
    std::string sender, path;
  };
  struct Note {
    guint32 id;
    std::string app, icon, summary, body;
    gint32 timeout;
  };

  explicit ShellPeer(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] {
      g_main_context_push_thread_default(context_);
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable{&ShellPeer::method, &ShellPeer::property, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", node_->interfaces[1], &vtable, this,
                                        nullptr, nullptr);
      ready_ = true;
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    wait_until([this] { return ready_.load(); });
  }
  ~ShellPeer() {
    run([this] {
      if (watcher_name_) g_bus_unown_name(watcher_name_);
      if (notify_name_) g_bus_unown_name(notify_name_);
      g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    });
    g_main_loop_quit(loop_);
    thread_.join();
    g_object_unref(conn_);
    g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  ShellPeer(const ShellPeer&) = delete;
  ShellPeer& operator=(const ShellPeer&) = delete;

  // The bus names, owned (true) or given up; waits until the bus agrees.
  void own_watcher(bool own) { own_name(own, "org.kde.StatusNotifierWatcher", &watcher_name_); }
  void own_notifications(bool own) { own_name(own, "org.freedesktop.Notifications", &notify_name_); }

  std::vector<Item> items() {
    kova::MutexLock lock(mu_);
    return items_;
  }
  std::vector<Note> notes() {
    kova::MutexLock lock(mu_);
    return notes_;
  }
  // Calls a method of an item as a panel does; false when it failed.
  bool call_item(const Item& item, const char* method, int x, int y) {
    GVariant* r = g_dbus_connection_call_sync(conn_, item.sender.c_str(), item.path.c_str(),
                                              "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  // A property of an item; null when the item is gone.
  GVariant* item_property(const Item& item, const char* name) {
    GVariant* r =
        g_dbus_connection_call_sync(conn_, item.sender.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  // The server closes a notification (reason 1: it expired).
  void close_note(guint32 id, guint32 reason) {
    run([&] {
      g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "NotificationClosed", g_variant_new("(uu)", id, reason), nullptr);
      g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    });
  }

 private:
  static constexpr const char* kXml =
      "<node>"
      "<interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "</interface>"
      "<interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "</interface></node>";

  static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                     GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<ShellPeer*>(data);
    const std::string m = name;
    if (m == "RegisterStatusNotifierItem") {
      const gchar* what = nullptr;
      g_variant_get(params, "(&s)", &what);
      // A path names an object of the caller; a bus name names its /StatusNotifierItem.
      Item item = what[0] == '/' ? Item{sender, what} : Item{what, "/StatusNotifierItem"};
      kova::MutexLock lock(self->mu_);
      self->items_.push_back(item);
    } else if (m == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    &timeout);
      kova::MutexLock lock(self->mu_);
      guint32 id = ++self->next_note_;
      self->notes_.push_back(Note{id, app, icon, summary, body, timeout});
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
      return;
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
      return;
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "probe", "kova", "1", "1.2"));
      return;
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer) {
    const std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  void own_name(bool own, const char* name, guint* id) {
    run([&] {
      if (own && !*id)
        *id =
            g_bus_own_name_on_connection(conn_, name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
      if (!own && *id) {
        g_bus_unown_name(*id);
        *id = 0;
      }
    });
    wait_until([&] {
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      gboolean has = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      return (has != FALSE) == own;
    });
  }
  // Runs fn on the peer's thread and waits for it.
  void run(const std::function<void()>& fn) {
    struct Job {
      const std::function<void()>* fn;
      kova::Mutex mu;
      kova::CondVar cv;
      bool done GUARDED_BY(mu) = false;
    } job{&fn, {}, {}};
    g_main_context_invoke(
        context_,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          (*j->fn)();
          kova::MutexLock lock(j->mu);
          j->done = true;
          j->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &job);
    kova::MutexLock lock(job.mu);
    while (!job.done) job.cv.wait(lock);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::atomic<bool> ready_{false};
  std::thread thread_;
  guint watcher_name_ = 0, notify_name_ = 0;  // peer thread
  kova::Mutex mu_;
  std::vector<Item> items_ GUARDED_BY(mu_);
  std::vector<Note> notes_ GUARDED_BY(mu_);
  guint32 next_note_ GUARDED_BY(mu_) = 0;
};

class TrayTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    address_ = session_bus();
    ASSERT_FALSE(address_.empty()) << "dbus-daemon did not start (is the package dbus-daemon installed?)";
  }
  std::string address_;
};

TEST_F(TrayTest, AStatusNotifierItemTakesClicksShowsBalloonsAndComesBackWithItsWatcher) {
  ShellPeer shell(address_);
  shell.own_watcher(true);
  shell.own_notifications(true);
  TrayWindow w;
  ASSERT_TRUE(w.notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"柯斯翎升级程序"));
  ASSERT_TRUE(wait_until([&] { return !shell.items().empty(); }, 10000)) << "the item never reached the watcher";
  const ShellPeer::Item item = shell.items().front();

  // The panel reads what it shows: the tip and a picture in the sizes panels use.
  GVariant* tip = shell.item_property(item, "ToolTip");
  ASSERT_NE(tip, nullptr);
  const gchar* tip_title = nullptr;
  g_variant_get_child(tip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "柯斯翎升级程序");
  g_variant_unref(tip);
  GVariant* pixmaps = shell.item_property(item, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_GE(g_variant_n_children(pixmaps), 1u);
  gint32 pw = 0, ph = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &pw, &ph, &bytes);
  EXPECT_GT(pw, 0);
  EXPECT_EQ(g_variant_get_size(bytes), static_cast<gsize>(pw) * ph * 4);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  // The panel's context menu request is the right click Windows reports, and
  // the program's menu opens where the panel said.
  ASSERT_TRUE(shell.call_item(item, "ContextMenu", 321, 654));
  Heard up{};
  ASSERT_TRUE(w.wait_event(WM_RBUTTONUP, &up));
  EXPECT_EQ(up.wparam, kIconId);
  EXPECT_EQ(up.cursor.x, 321);
  EXPECT_EQ(up.cursor.y, 654);
  EXPECT_EQ(w.events(), (std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  w.forget();
  ASSERT_TRUE(shell.call_item(item, "Activate", 10, 20));
  ASSERT_TRUE(w.wait_event(WM_LBUTTONUP));
  EXPECT_EQ(w.events(), (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP}));

  // A balloon is a notification with its title and text; its end comes back.
  ASSERT_TRUE(w.notify(NIM_MODIFY, NIF_INFO, L"", L"升级提示", L"没有获取到更新内容 <b>&"));
  ASSERT_TRUE(wait_until([&] { return !shell.notes().empty(); }, 10000)) << "no notification came";
  const ShellPeer::Note note = shell.notes().front();
  EXPECT_EQ(note.summary, "升级提示");
  EXPECT_EQ(note.body, "没有获取到更新内容 &lt;b&gt;&amp;");  // shown as written, never as markup
  EXPECT_EQ(note.icon, "dialog-information");
  EXPECT_EQ(note.timeout, 10000);  // the shell's shortest balloon
  shell.close_note(note.id, 1);
  EXPECT_TRUE(w.wait_event(kBalloonTimeout));

  // The panel restarts: the watcher's name goes and comes back; the icon is
  // announced to the new one and the program hears "TaskbarCreated".
  w.forget();
  shell.own_watcher(false);
  shell.own_watcher(true);
  EXPECT_TRUE(w.wait_message(RegisterWindowMessageW(L"TaskbarCreated")));
  EXPECT_TRUE(wait_until([&] { return shell.items().size() >= 2; }, 10000));

  // NIM_DELETE takes the item off the bus.
  ASSERT_TRUE(w.notify(NIM_DELETE, 0));
  EXPECT_TRUE(wait_until(
      [&] {
        GVariant* v = shell.item_property(item, "Id");
        if (v) g_variant_unref(v);
        return v == nullptr;
      },
      10000));
}

TEST_F(TrayTest, TheXEmbedTrayShowsTheIconTakesRealClicksAndComesBackAfterARestart) {
  // No watcher on the bus: the icon goes to the XEmbed tray of trayer, at the
  // top left of the screen (no window manager moves it).
  auto tray = start_tray();
  ASSERT_TRUE(tray->started()) << "trayer did not start (is the package trayer installed?)";
  TrayWindow w;
  ASSERT_TRUE(w.notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"柯斯翎"));

  // The icon is the tray's first: a right click on it, once it is embedded.
  const int x = kIconX, y = kIconY;
  ASSERT_TRUE(wait_until(
      [&] {
        click_icon(3);
        return !w.events().empty();
      },
      20000, 200))
      << "no click on the tray icon reached the window";
  Heard up{};
  ASSERT_TRUE(w.wait_event(WM_RBUTTONUP, &up));
  EXPECT_EQ(up.wparam, kIconId);
  EXPECT_EQ(up.cursor.x, x);
  EXPECT_EQ(up.cursor.y, y);
  const std::vector<LPARAM> right = w.events();
  EXPECT_EQ(right.front(), WM_RBUTTONDOWN);

  // A click the loop sent before the first one was heard may still be on its
  // way: the left clicks below are counted once the window hears no more.
  size_t heard = 0;
  int quiet = 0;
  wait_until(
      [&] {
        const size_t now = w.events().size();
        quiet = now == heard ? quiet + 1 : 0;
        heard = now;
        return quiet >= 5;
      },
      10000, 200);
  w.forget();
  ASSERT_TRUE(click_icon(1, 2));
  ASSERT_TRUE(wait_until([&] { return w.events().size() >= 4; }));
  EXPECT_EQ(w.events(), (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));

  // The tray ends and starts again: the icon is embedded in the new one and
  // the program hears "TaskbarCreated".
  w.forget();
  tray->kill_now();
  tray = start_tray();
  EXPECT_TRUE(w.wait_message(RegisterWindowMessageW(L"TaskbarCreated"), 20000));
  ASSERT_TRUE(wait_until(
      [&] {
        click_icon(3);
        for (LPARAM e : w.events())
          if (e == WM_RBUTTONUP) return true;
        return false;
      },
      20000, 200));
  ASSERT_TRUE(w.notify(NIM_DELETE, 0));
}

// Update.exe, a program of its own, on a server it cannot reach: its
// "没有获取到更新内容" balloon reaches the notification server of the
// session bus with its title and text, and the program ends.
TEST_F(TrayTest, UpdatesNoUpdateBalloonFromItsOwnProcessReachesTheNotificationServer) {
  ShellPeer shell(address_);
  shell.own_notifications(true);
  kova_test::init_machine();
  setenv("KOVA_TIME_SCALE", "20", 1);
  const std::string program = watcher_test::install_stage("Update.exe");
  watcher_test::install_stage("WebLink.dll");
  watcher_test::fs::create_directories(watcher_test::program_folder() + "/conf");
  watcher_test::install_stage("conf/kova-logger.conf");
  // Port 1 on this machine: nothing listens there, every request is refused.
  watcher_test::Child update(program, {L" Client+127.0.0.1:1"});
  unsetenv("KOVA_TIME_SCALE");
  ASSERT_TRUE(update.started());
  auto note_with = [&](const std::string& body, ShellPeer::Note* out) {
    for (const ShellPeer::Note& n : shell.notes())
      if (n.body == body) {
        *out = n;
        return true;
      }
    return false;
  };
  ShellPeer::Note note{};
  ASSERT_TRUE(wait_until([&] { return note_with("没有获取到更新内容", &note); }, 60000))
      << shell.notes().size() << " other notifications came";
  EXPECT_EQ(note.summary, "柯斯翎提示");
  EXPECT_EQ(note.icon, "dialog-information");
  EXPECT_EQ(update.wait(60000), 0) << "Update did not end after its passes";
}

// The mean colour of the opaque pixels of a picture's region that differ
// from its background colour.
bool mean_colour(const Pixels& p, const RECT& r, std::uint32_t background, int* rgb) {
  long sum[3] = {0, 0, 0}, n = 0;
  for (int y = r.top; y < r.bottom && y < p.height; ++y)
    for (int x = r.left; x < r.right && x < p.width; ++x) {
      std::uint32_t c = p.at(x, y);
      if ((c >> 24) < 200 || (c & 0xFFFFFF) == (background & 0xFFFFFF)) continue;
      for (int k = 0; k < 3; ++k) sum[k] += (c >> (16 - 8 * k)) & 0xFF;
      ++n;
    }
  if (n < 20) return false;
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<int>(sum[k] / n);
  return true;
}

// CardSentry.exe with a card of its family plugged: its icon is in the
// tray, drawn from the program's own picture in its skin folder, and a real
// right click there opens its menu.
TEST_F(TrayTest, CardSentrysIconIsInTheTrayWithItsOwnPictureAndItsMenuClosesOnEscOrAClickElsewhere) {
  const std::string icon = kova_test::stage_dir() + "/skin/CardSentry/icon.png";
  Pixels picture;
  ASSERT_TRUE(read_png(icon, &picture)) << icon;
  int want[3];
  ASSERT_TRUE(mean_colour(picture, RECT{0, 0, picture.width, picture.height}, 0, want));

  kova_test::init_machine();
  std::string out;
  const std::string softtoken = kova_test::tools_dir() + "/softtoken";
  ASSERT_EQ(kova_test::run({softtoken, "create", "CARD1", "--vid", "1677", "--pid", "0107"}, &out), 0) << out;
  ASSERT_EQ(kova_test::run({softtoken, "container", "CARD1", "C1", "--type", "rsa"}, &out), 0) << out;
  ASSERT_EQ(kova_test::run({softtoken, "issue", "CARD1", "C1", "--subject", "CN=CARD1,O=Test,C=CN"}, &out), 0) << out;
  ASSERT_TRUE(host::usb_plug(0x1677, 0x0107, L"CARD1"));
  const std::string program = watcher_test::install_stage("CardSentry.exe");
  watcher_test::install_stage("GP_IFD_JIT.dll");
  watcher_test::install_stage("GP_COS_JIT.dll");
  watcher_test::fs::create_directories(watcher_test::program_folder() + "/skin/CardSentry");
  watcher_test::install(icon, "skin/CardSentry/icon.png");

  auto tray = start_tray();
  ASSERT_TRUE(tray->started());
  watcher_test::Child sentry(program, {});
  ASSERT_TRUE(sentry.started());

  // The tray's first icon, once the program registered the present card.
  const std::string shot = kova_test::root() + "/tray.png";
  const RECT where{0, 0, 32, 32};
  int seen[3] = {0, 0, 0};
  const bool shown = wait_until(
      [&] {
        Pixels screen;
        if (!screenshot(shot) || !read_png(shot, &screen)) return false;
        return mean_colour(screen, where, screen.at(90, 16), seen);
      },
      60000, 200);
  ASSERT_TRUE(shown) << "no icon in the tray; the screen is in " << shot;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(seen[k], want[k], 40) << "channel " << k << "; the screen is in " << shot;

  // A right click on the icon opens its menu (管理工具, 关于) under the
  // pointer, which stays until Esc is pressed or the person clicks elsewhere.
  auto gone = [](const XWindow& w) {
    return wait_until([&] {
      XWindow now;
      return !window_info(w.id, &now) || !now.viewable;
    });
  };
  XWindow menu;
  ASSERT_TRUE(open_tray_menu(&menu)) << "no menu opened at the tray icon";
  EXPECT_GE(menu.height, 2 * 20);
  ASSERT_TRUE(move_pointer(menu.x + menu.width / 2, menu.y + menu.height / 2));
  XWindow still;
  EXPECT_TRUE(window_info(menu.id, &still) && still.viewable) << "the menu went away at once";
  ASSERT_TRUE(key("Escape"));
  EXPECT_TRUE(gone(menu)) << "Esc left the menu open";
  ASSERT_TRUE(open_tray_menu(&menu)) << "the menu did not open a second time";
  ASSERT_TRUE(click(menu.x + menu.width + 200, menu.y + menu.height + 200));
  EXPECT_TRUE(gone(menu)) << "a click elsewhere left the menu open";
  EXPECT_TRUE(sentry.running());
}

}  // namespace
}  // namespace kova_test::desktop
