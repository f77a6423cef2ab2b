// The shell's tray on the desktop, on the display thread: every icon is a
// StatusNotifierItem object on the session bus, announced to the watcher when
// one owns its name (KDE, Xfce, GNOME's AppIndicator extension), and a
// GtkStatusIcon in the XEmbed system tray while none does (older panels,
// trayer). Balloons are notifications of org.freedesktop.Notifications.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "desktop.h"
#include "painting.h"

namespace host::display::lib {
namespace {

// The shell's balloon events, in lParam of the icon's callback message.
constexpr LPARAM kBalloonTimeout = WM_USER + 4;    // NIN_BALLOONTIMEOUT
constexpr LPARAM kBalloonUserClick = WM_USER + 5;  // NIN_BALLOONUSERCLICK
constexpr DWORD kInfoKindMask = 0x0F;              // NIIF_ICON_MASK
constexpr DWORD kInfoWarning = 2, kInfoError = 3;  // NIIF_WARNING, NIIF_ERROR

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

constexpr const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

using Key = std::pair<HWND, UINT>;

struct Icon {
  TrayIconInfo info;
  GdkPixbuf* pixbuf = nullptr;
  std::string path;  // the item's object path
  guint object = 0;
  GtkStatusIcon* status = nullptr;
  bool embedded = false;
  bool lost = false;  // was in a tray that went away
  // Double clicks are told apart from the time and place of the last press.
  gint64 last_press_us = 0;
  bool last_left = false;
  int last_x = 0, last_y = 0;
  bool last_double = false;
};

struct BalloonOf {
  Key icon;
  UINT callback_message;
  bool clicked = false;
};

struct Tray {
  bool started = false;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  bool watcher = false;       // a watcher owns its name
  bool watcher_gone = false;  // one went away: the next is a restart of the tray
  bool first_watch_report = true;
  bool restart_queued = false;
  unsigned next_path = 1;
  std::map<Key, Icon*> icons;
  std::map<Key, guint32> last_balloon;  // replaced by the icon's next balloon
  std::map<guint32, BalloonOf> balloons;
};
Tray& tray() {
  static auto* t = new Tray;  // display thread only
  return *t;
}

Icon* icon_of(const Key& k) {
  auto it = tray().icons.find(k);
  return it == tray().icons.end() ? nullptr : it->second;
}

void post_event(const Icon* icon, LPARAM event) {
  if (icon->info.callback_message)
    host_calls().post(icon->info.hwnd, icon->info.callback_message, icon->info.id, event);
}

// ---- The icon's picture ----

// A plain key on a blue tile, for programs without an icon file.
GdkPixbuf* drawn_icon() {
  constexpr int kSize = 64;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  const double r = 12;
  cairo_new_sub_path(cr);
  cairo_arc(cr, kSize - r - 2, r + 2, r, -M_PI / 2, 0);
  cairo_arc(cr, kSize - r - 2, kSize - r - 2, r, 0, M_PI / 2);
  cairo_arc(cr, r + 2, kSize - r - 2, r, M_PI / 2, M_PI);
  cairo_arc(cr, r + 2, r + 2, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.16, 0.43, 0.72);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 6);
  cairo_arc(cr, 22, 32, 10, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_rectangle(cr, 32, 29, 22, 6);
  cairo_rectangle(cr, 44, 35, 5, 8);
  cairo_rectangle(cr, 51, 35, 3, 6);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* p = gdk_pixbuf_get_from_surface(s, 0, 0, kSize, kSize);
  cairo_surface_destroy(s);
  return p;
}

GdkPixbuf* load_icon(const std::string& path) {
  if (!path.empty())
    if (GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) return p;
  return drawn_icon();
}

// IconPixmap: ARGB32 in network byte order, one entry per size.
GVariant* icon_pixmaps(GdkPixbuf* pixbuf) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {22, 32, 64}) {
    GdkPixbuf* p = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
    if (!p) continue;
    const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
    const bool alpha = gdk_pixbuf_get_has_alpha(p);
    const guchar* px = gdk_pixbuf_read_pixels(p);
    std::string argb(static_cast<size_t>(size) * size * 4, '\0');
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const guchar* q = px + y * stride + x * channels;
        char* o = &argb[(static_cast<size_t>(y) * size + x) * 4];
        o[0] = static_cast<char>(alpha ? q[3] : 0xFF);
        o[1] = static_cast<char>(q[0]);
        o[2] = static_cast<char>(q[1]);
        o[3] = static_cast<char>(q[2]);
      }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
    g_object_unref(p);
  }
  return g_variant_builder_end(&b);
}

// ---- Clicks ----

// A press as Windows reports it to a notify window of a class with double
// clicks: the second press in the double-click time and distance is
// WM_LBUTTONDBLCLK (WM_RBUTTONDBLCLK), then the release.
void press(Icon* icon, bool left, int x, int y) {
  GtkSettings* settings = gtk_settings_get_default();
  gint dbl_time = 400, dbl_distance = 5;
  if (settings)
    g_object_get(settings, "gtk-double-click-time", &dbl_time, "gtk-double-click-distance", &dbl_distance, nullptr);
  const gint64 now = g_get_monotonic_time();
  const bool dbl = !icon->last_double && icon->last_press_us && icon->last_left == left &&
                   now - icon->last_press_us <= dbl_time * 1000LL && std::abs(x - icon->last_x) <= dbl_distance &&
                   std::abs(y - icon->last_y) <= dbl_distance;
  icon->last_press_us = now;
  icon->last_left = left;
  icon->last_x = x;
  icon->last_y = y;
  icon->last_double = dbl;
  set_click_point(x, y);
  post_event(icon, left ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN));
}

void release(Icon* icon, bool left, int x, int y) {
  set_click_point(x, y);
  post_event(icon, left ? WM_LBUTTONUP : WM_RBUTTONUP);
}

// ---- XEmbed: GtkStatusIcon ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

gboolean on_status_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
  Icon* icon = icon_of(*static_cast<Key*>(data));
  if (!icon || (e->button != 1 && e->button != 3)) return TRUE;
  const int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
  if (e->type == GDK_BUTTON_PRESS) press(icon, e->button == 1, x, y);
  if (e->type == GDK_BUTTON_RELEASE) release(icon, e->button == 1, x, y);
  return TRUE;  // GTK's own activate and popup-menu are not wanted
}

void queue_restart();

void on_status_embedded(GObject* object, GParamSpec*, gpointer data) {
  Icon* icon = icon_of(*static_cast<Key*>(data));
  if (!icon) return;
  const bool now = gtk_status_icon_is_embedded(GTK_STATUS_ICON(object));
  if (now && icon->lost) {
    icon->lost = false;
    queue_restart();
  }
  if (!now && icon->embedded) icon->lost = true;
  icon->embedded = now;
}

void show_status(Icon* icon) {
  if (!icon->status) {
    icon->status = gtk_status_icon_new_from_pixbuf(icon->pixbuf);
    auto* key = new Key(icon->info.hwnd, icon->info.id);
    g_object_set_data_full(G_OBJECT(icon->status), "kova-key", key, [](gpointer p) { delete static_cast<Key*>(p); });
    g_signal_connect(icon->status, "button-press-event", G_CALLBACK(on_status_button), key);
    g_signal_connect(icon->status, "button-release-event", G_CALLBACK(on_status_button), key);
    g_signal_connect(icon->status, "notify::embedded", G_CALLBACK(on_status_embedded), key);
  } else {
    gtk_status_icon_set_from_pixbuf(icon->status, icon->pixbuf);
  }
  const std::string tip = utf8(icon->info.tip);
  gtk_status_icon_set_tooltip_text(icon->status, tip.empty() ? nullptr : tip.c_str());
  gtk_status_icon_set_title(icon->status, tip.c_str());
  gtk_status_icon_set_visible(icon->status, TRUE);
}

void hide_status(Icon* icon) {
  if (!icon->status) return;
  g_signal_handlers_disconnect_matched(icon->status, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_status_button), nullptr);
  g_signal_handlers_disconnect_matched(icon->status, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_status_embedded), nullptr);
  gtk_status_icon_set_visible(icon->status, FALSE);
  g_object_unref(icon->status);
  icon->status = nullptr;
  icon->embedded = false;
  icon->lost = false;
}

G_GNUC_END_IGNORE_DEPRECATIONS

// ---- StatusNotifierItem ----

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* call, gpointer data) {
  Icon* icon = icon_of(*static_cast<Key*>(data));
  const std::string m = method;
  if (icon && (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate")) {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // The host reports a finished click; Windows reports its press and its release.
    const bool left = m == "Activate";
    press(icon, left, x, y);
    release(icon, left, x, y);
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer data) {
  Icon* icon = icon_of(*static_cast<Key*>(data));
  const std::string p = name;
  const std::string tip = icon ? utf8(icon->info.tip) : std::string();
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(program_invocation_short_name);
  if (p == "Title") return g_variant_new_string(tip.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName" || p == "AttentionIconName") return g_variant_new_string("");
  if (p == "IconPixmap") {
    if (icon && icon->pixbuf) return icon_pixmaps(icon->pixbuf);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  if (p == "ToolTip") {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new("(s@a(iiay)ss)", "", none, tip.c_str(), "");
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // the program opens its own menu
  if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  return nullptr;
}

const GDBusInterfaceVTable kItemVTable{&item_method, &item_property, nullptr, {}};

void announce(const Icon* icon) {
  if (!tray().bus || !icon->object) return;
  g_dbus_connection_call(tray().bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", icon->path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void emit(const Icon* icon, const char* signal) {
  if (tray().bus && icon->object)
    g_dbus_connection_emit_signal(tray().bus, nullptr, icon->path.c_str(), "org.kde.StatusNotifierItem", signal,
                                  nullptr, nullptr);
}

void register_item(Icon* icon) {
  Tray& t = tray();
  if (!t.bus || !t.node || icon->object) return;
  icon->path = "/StatusNotifierItem/" + std::to_string(t.next_path++);
  auto* key = new Key(icon->info.hwnd, icon->info.id);
  icon->object = g_dbus_connection_register_object(
      t.bus, icon->path.c_str(), t.node->interfaces[0], &kItemVTable, key,
      [](gpointer p) { delete static_cast<Key*>(p); }, nullptr);
}

// ---- The tray host coming and going ----

void queue_restart() {
  Tray& t = tray();
  if (t.restart_queued) return;
  t.restart_queued = true;
  g_idle_add(
      [](gpointer) -> gboolean {
        tray().restart_queued = false;
        host_calls().tray_restarted();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  Tray& t = tray();
  const bool first = t.first_watch_report;
  t.first_watch_report = false;
  if (first && t.watcher) return;  // the icons were announced when they were made
  t.watcher = true;
  for (auto& [k, icon] : t.icons) {
    hide_status(icon);
    announce(icon);
  }
  if (t.watcher_gone) {
    t.watcher_gone = false;
    queue_restart();
  }
}

void watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  Tray& t = tray();
  t.first_watch_report = false;
  if (!t.watcher) return;
  t.watcher = false;
  t.watcher_gone = true;
  for (auto& [k, icon] : t.icons) show_status(icon);
}

void on_notification_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                            GVariant* params, gpointer) {
  Tray& t = tray();
  guint32 id = 0;
  if (std::string(signal) == "ActionInvoked") {
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    auto it = t.balloons.find(id);
    if (it == t.balloons.end() || it->second.clicked) return;
    it->second.clicked = true;
    host_calls().post(it->second.icon.first, it->second.callback_message, it->second.icon.second, kBalloonUserClick);
    return;
  }
  guint32 reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  auto it = t.balloons.find(id);
  if (it == t.balloons.end()) return;
  if (!it->second.clicked)
    host_calls().post(it->second.icon.first, it->second.callback_message, it->second.icon.second, kBalloonTimeout);
  auto last = t.last_balloon.find(it->second.icon);
  if (last != t.last_balloon.end() && last->second == id) t.last_balloon.erase(last);
  t.balloons.erase(it);
}

// The session bus when the session has one; never a bus started for us
// (GIO's autolaunch would leave a daemon behind).
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool present = address && *address;
  if (!present) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    present = runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
  }
  return present ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
}

void start_tray() {
  Tray& t = tray();
  if (t.started) return;
  t.started = true;
  t.bus = session_bus();
  if (!t.bus) return;
  // A session bus that ends (the session's end, a crashed daemon) takes the
  // tray away, not the program: GIO would raise SIGTERM.
  g_dbus_connection_set_exit_on_close(t.bus, FALSE);
  t.node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GVariant* has = g_dbus_connection_call_sync(
      t.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (has) {
    gboolean owned = FALSE;
    g_variant_get(has, "(b)", &owned);
    t.watcher = owned;
    g_variant_unref(has);
  }
  g_bus_watch_name_on_connection(t.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared, watcher_vanished,
                                 nullptr, nullptr);
  for (const char* signal : {"ActionInvoked", "NotificationClosed"})
    g_dbus_connection_signal_subscribe(t.bus, kNotifyName, kNotifyName, signal, kNotifyPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_notification_signal, nullptr, nullptr);
}

void show(const TrayIconInfo& info) {
  start_tray();
  Tray& t = tray();
  const Key key(info.hwnd, info.id);
  Icon* icon = icon_of(key);
  const bool added = !icon;
  if (added) {
    icon = new Icon;
    t.icons[key] = icon;
  }
  const bool new_picture = added || icon->info.icon_path != info.icon_path;
  const bool new_tip = added || icon->info.tip != info.tip;
  icon->info = info;
  if (new_picture) {
    if (icon->pixbuf) g_object_unref(icon->pixbuf);
    icon->pixbuf = load_icon(info.icon_path);
  }
  register_item(icon);
  if (t.watcher) {
    if (added) announce(icon);
    if (!added && new_picture) emit(icon, "NewIcon");
    if (!added && new_tip) {
      emit(icon, "NewToolTip");
      emit(icon, "NewTitle");
    }
  } else {
    show_status(icon);
  }
}

void remove(const Key& key) {
  Tray& t = tray();
  Icon* icon = icon_of(key);
  if (!icon) return;
  t.icons.erase(key);
  hide_status(icon);
  // The watcher drops the item when its object goes.
  if (icon->object) g_dbus_connection_unregister_object(t.bus, icon->object);
  if (icon->pixbuf) g_object_unref(icon->pixbuf);
  delete icon;
}

const char* balloon_icon(DWORD flags) {
  switch (flags & kInfoKindMask) {
    case kInfoWarning: return "dialog-warning";
    case kInfoError: return "dialog-error";
    case 0: return "";
    default: return "dialog-information";
  }
}

void notify(const Balloon& b) {
  start_tray();
  Tray& t = tray();
  if (!t.bus) return;
  const Key key(b.hwnd, b.id);
  guint32 replaces = 0;
  if (auto it = t.last_balloon.find(key); it != t.last_balloon.end()) replaces = it->second;
  // The body may be read as markup: the text is shown as it stands.
  gchar* body = g_markup_escape_text(utf8(b.text).c_str(), -1);
  const std::string title = utf8(b.title);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", title.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency",
                        g_variant_new_byte((b.info_flags & kInfoKindMask) == kInfoError ? 2 : 1));
  // The shell keeps a balloon between 10 and 30 seconds, whatever it is asked.
  const gint32 timeout = static_cast<gint32>(std::clamp<UINT>(b.timeout_ms, 10000, 30000));
  auto* of = new BalloonOf{key, b.callback_message, false};
  g_dbus_connection_call(
      t.bus, kNotifyName, kNotifyPath, kNotifyName, "Notify",
      g_variant_new("(susssasa{sv}i)", program_invocation_short_name, replaces, balloon_icon(b.info_flags),
                    title.c_str(), body, &actions, &hints, timeout),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* of = static_cast<BalloonOf*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) {
          guint32 id = 0;
          g_variant_get(reply, "(u)", &id);
          g_variant_unref(reply);
          tray().last_balloon[of->icon] = id;
          tray().balloons[id] = *of;
        }
        delete of;
      },
      of);
  g_free(body);
  // On the bus before Shell_NotifyIcon returns, as the shell has the
  // balloon then: a program that ends right after its last balloon (Update
  // after its passes) would otherwise take it with it.
  g_dbus_connection_flush_sync(t.bus, nullptr, nullptr);
}

}  // namespace

void tray_show(const TrayIconInfo& icon) {
  run_on_display([icon] { show(icon); });
}

void tray_remove(HWND h, UINT id) {
  run_on_display([h, id] { remove(Key(h, id)); });
}

void tray_balloon(const Balloon& balloon) {
  run_on_display_wait([balloon] { notify(balloon); });
}

}  // namespace host::display::lib
