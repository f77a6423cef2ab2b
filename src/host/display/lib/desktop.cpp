// The display thread: it alone calls GTK. Owner threads reach it through one
// queue of tasks (drained from a GLib idle source), hand it their frames
// through a lock per window, and hear from it only through posted messages.
#include "desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "accessible.h"
#include "annotated_mutex.h"
#include "painting.h"

namespace host::display::lib {
namespace {

HostCalls g_calls;  // set before the display thread starts, read-only afterwards
std::atomic<double> g_scale{1.0};
std::atomic<bool> g_running{false};
std::atomic<std::thread::id> g_display_thread{};

// ---- Tasks for the display thread ----

struct TaskQueue {
  kova::Mutex mu;
  std::deque<std::function<void()>> tasks GUARDED_BY(mu);
  bool scheduled GUARDED_BY(mu) = false;
  // The process is ending: no task runs any more.
  bool stopped GUARDED_BY(mu) = false;
};
TaskQueue& task_queue() {
  static TaskQueue* q = new TaskQueue;  // the display thread outlives static destruction
  return *q;
}

gboolean drain_tasks(gpointer) {
  TaskQueue& q = task_queue();
  for (;;) {
    std::function<void()> fn;
    {
      kova::MutexLock lock(q.mu);
      if (q.tasks.empty() || q.stopped) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    fn();
  }
}

// g_idle_add is the one way into the display thread that GTK tolerates
// (g_main_context_invoke may run the task on the calling thread). The tasks
// themselves pass through our own lock, which the thread sanitizer sees.
void on_display(std::function<void()> fn) {
  TaskQueue& q = task_queue();
  bool schedule = false;
  {
    kova::MutexLock lock(q.mu);
    if (q.stopped) return;  // fn goes unrun, once the lock is free
    q.tasks.push_back(std::move(fn));
    schedule = !q.scheduled;
    q.scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_tasks, nullptr, nullptr);
}

// Runs fn on the display thread and waits for it.
template <class T>
T on_display_wait(std::function<T()> fn) {
  if (std::this_thread::get_id() == g_display_thread) return fn();
  struct Slot {
    kova::Mutex mu;
    kova::CondVar cv;
    bool done GUARDED_BY(mu) = false;
    T value GUARDED_BY(mu){};
  };
  // The answer is there once the task has gone, run or not: a task dropped
  // at the process's end leaves the caller the value's default.
  struct Answer {
    std::shared_ptr<Slot> slot;
    ~Answer() {
      kova::MutexLock lock(slot->mu);
      slot->done = true;
      slot->cv.notify_all();
    }
  };
  auto slot = std::make_shared<Slot>();
  std::shared_ptr<Answer> answer(new Answer{slot});
  on_display([answer, fn] {
    T v = fn();
    kova::MutexLock lock(answer->slot->mu);
    answer->slot->value = v;
  });
  answer.reset();
  kova::MutexLock lock(slot->mu);
  while (!slot->done) slot->cv.wait(lock);
  return slot->value;
}

// ---- Frames: the owners' finished pictures ----

struct Frame {
  kova::Mutex mu;
  cairo_surface_t* surface GUARDED_BY(mu) = nullptr;
  bool draw_queued GUARDED_BY(mu) = false;
  RECT dirty GUARDED_BY(mu){};  // logical, still to be shown
  ~Frame() {
    kova::MutexLock lock(mu);
    if (surface) cairo_surface_destroy(surface);
  }
};

struct Frames {
  kova::Mutex mu;
  std::map<HWND, std::shared_ptr<Frame>> by_window GUARDED_BY(mu);
};
Frames& frames() {
  static Frames* f = new Frames;
  return *f;
}
std::shared_ptr<Frame> frame_of(HWND h) {
  Frames& f = frames();
  kova::MutexLock lock(f.mu);
  auto it = f.by_window.find(h);
  return it == f.by_window.end() ? nullptr : it->second;
}

void unite(RECT* into, const RECT& r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (into->right <= into->left || into->bottom <= into->top) {
    *into = r;
    return;
  }
  into->left = std::min(into->left, r.left);
  into->top = std::min(into->top, r.top);
  into->right = std::max(into->right, r.right);
  into->bottom = std::max(into->bottom, r.bottom);
}

// ---- Windows of the display thread ----

struct Win {
  HWND h = nullptr;
  HWND owner = nullptr;
  DWORD style = 0, ex_style = 0;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  GdkWindow* filtered = nullptr;  // the X window whose exposures we watch
  std::shared_ptr<Frame> frame;
  RECT rect{};  // screen, logical: the last place the owner or the desktop gave
  RECT exposed{};
  bool enabled = true;
  bool visible = false;
  bool focused = false;
  bool iconic = false;
  bool text_input = true;
  // Characters the input method committed while it filtered a key.
  bool in_filter = false;
  std::wstring committed;
  // Double clicks are told apart here, as Windows does, from the time and
  // place of the previous press.
  guint last_button = 0;
  guint32 last_time = 0;
  double last_x = 0, last_y = 0;
  bool last_double = false;
  // The press that a self-drawn caption turns into a move.
  guint press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;
  double wheel = 0;  // smooth scrolling, in wheel deltas not yet posted
  // A pop-up menu: outside the window manager's hands, holding the pointer
  // and the keyboard while it is shown.
  bool menu = false;
  bool grabbed = false;
  int grab_tries = 0;
  guint grab_retry = 0;  // the timer that asks for the hold again
  // Draws its own caption and border (a skinned window).
  bool self_drawn = false;
  // Shown while its owner is disabled: a modal dialog of the owner.
  bool modal = false;
  // A message box, which a screen reader announces as an alert.
  bool alert = false;
  // The size the owner last gave a window that keeps its size, and how often
  // it was asked for again after the desktop answered with another.
  SIZE asked{};
  int asked_again = 0;
};

std::map<HWND, Win*>& wins() {
  static auto* m = new std::map<HWND, Win*>;  // display thread only
  return *m;
}
Win* win_of(HWND h) {
  auto it = wins().find(h);
  return it == wins().end() ? nullptr : it->second;
}

void post(const Win* w, UINT message, WPARAM wparam, LPARAM lparam) { g_calls.post(w->h, message, wparam, lparam); }

LPARAM point_lparam(double x, double y) {
  auto sx = static_cast<WORD>(static_cast<short>(std::floor(x)));
  auto sy = static_cast<WORD>(static_cast<short>(std::floor(y)));
  return static_cast<LPARAM>(static_cast<DWORD>(sx) | (static_cast<DWORD>(sy) << 16));
}

WPARAM mouse_keys(guint state) {
  WPARAM k = 0;
  if (state & GDK_BUTTON1_MASK) k |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) k |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) k |= MK_RBUTTON;
  if (state & GDK_SHIFT_MASK) k |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) k |= MK_CONTROL;
  return k;
}

struct ButtonInfo {
  WPARAM mk;
  int vk;
  UINT down, up, dbl;
};
const ButtonInfo* button_info(guint button) {
  static const ButtonInfo kLeft{MK_LBUTTON, VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};
  static const ButtonInfo kMiddle{MK_MBUTTON, VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK};
  static const ButtonInfo kRight{MK_RBUTTON, VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
  switch (button) {
    case 1: return &kLeft;
    case 2: return &kMiddle;
    case 3: return &kRight;
    default: return nullptr;
  }
}

// A click on a window that a modal dialog disabled brings the dialog forward.
void raise_modal_of(const Win* w) {
  for (auto& [h, other] : wins())
    if (other->owner == w->h && other->visible && other->enabled) {
      gtk_window_present(GTK_WINDOW(other->window));
      return;
    }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, Win* w) {
  if (e->type != GDK_BUTTON_PRESS) return TRUE;  // GTK's own double and triple presses: told apart below
  w->press_button = e->button;
  w->press_x = static_cast<int>(e->x_root);
  w->press_y = static_cast<int>(e->y_root);
  w->press_time = e->time;
  if (!w->enabled) {
    raise_modal_of(w);
    return TRUE;
  }
  const ButtonInfo* b = button_info(e->button);
  if (!b) return TRUE;
  GtkSettings* settings = gtk_widget_get_settings(w->window);
  gint dbl_time = 400, dbl_distance = 5;
  g_object_get(settings, "gtk-double-click-time", &dbl_time, "gtk-double-click-distance", &dbl_distance, nullptr);
  bool dbl = !w->last_double && w->last_button == e->button &&
             e->time - w->last_time <= static_cast<guint32>(dbl_time) &&
             std::abs(e->x - w->last_x) <= dbl_distance && std::abs(e->y - w->last_y) <= dbl_distance &&
             g_calls.double_clicks(w->h);
  w->last_button = e->button;
  w->last_time = e->time;
  w->last_x = e->x;
  w->last_y = e->y;
  w->last_double = dbl;
  g_calls.key(b->vk, true);
  post(w, dbl ? b->dbl : b->down, mouse_keys(e->state) | b->mk, point_lparam(e->x, e->y));
  return TRUE;
}

gboolean on_button_release(GtkWidget* area, GdkEventButton* e, Win* w) {
  const ButtonInfo* b = button_info(e->button);
  if (!b) return TRUE;
  g_calls.key(b->vk, false);
  if (!w->enabled) return TRUE;
  post(w, b->up, mouse_keys(e->state) & ~b->mk, point_lparam(e->x, e->y));
  // Released outside after dragging: the pointer left while the button held it.
  bool outside = e->x < 0 || e->y < 0 || e->x >= gtk_widget_get_allocated_width(area) ||
                 e->y >= gtk_widget_get_allocated_height(area);
  if (outside && !(mouse_keys(e->state) & ~b->mk & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)))
    post(w, WM_MOUSELEAVE, 0, 0);
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, Win* w) {
  if (w->enabled) post(w, WM_MOUSEMOVE, mouse_keys(e->state), point_lparam(e->x, e->y));
  return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* e, Win* w) {
  // While a button is held the window keeps the pointer (as under capture).
  if (e->mode != GDK_CROSSING_NORMAL || e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  if (mouse_keys(e->state) & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) return FALSE;
  if (w->enabled) post(w, WM_MOUSELEAVE, 0, 0);
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, Win* w) {
  if (!w->enabled) return TRUE;
  double delta = 0;
  switch (e->direction) {
    case GDK_SCROLL_UP: delta = WHEEL_DELTA; break;
    case GDK_SCROLL_DOWN: delta = -WHEEL_DELTA; break;
    case GDK_SCROLL_SMOOTH: {
      w->wheel -= e->delta_y * WHEEL_DELTA;
      delta = std::trunc(w->wheel);
      w->wheel -= delta;
      break;
    }
    default: return TRUE;
  }
  if (delta == 0) return TRUE;
  auto d = static_cast<WORD>(static_cast<short>(delta));
  post(w, WM_MOUSEWHEEL, mouse_keys(e->state) | (static_cast<WPARAM>(d) << 16), point_lparam(e->x_root, e->y_root));
  return TRUE;
}

// The virtual key of the key itself (its symbol without shift).
int virtual_key(const GdkEventKey* e) {
  guint kv = e->keyval;
  GdkKeymap* km = gdk_keymap_get_for_display(gdk_display_get_default());
  guint* kvs = nullptr;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keycode(km, e->hardware_keycode, &keys, &kvs, &n) && n > 0 && kvs[0])
    kv = kvs[0];
  g_free(keys);
  g_free(kvs);
  if (kv >= GDK_KEY_a && kv <= GDK_KEY_z) return static_cast<int>('A' + (kv - GDK_KEY_a));
  if (kv >= GDK_KEY_A && kv <= GDK_KEY_Z) return static_cast<int>(kv);
  if (kv >= GDK_KEY_0 && kv <= GDK_KEY_9) return static_cast<int>(kv);
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F24) return VK_F1 + static_cast<int>(kv - GDK_KEY_F1);
  if (kv >= GDK_KEY_KP_0 && kv <= GDK_KEY_KP_9) return VK_NUMPAD0 + static_cast<int>(kv - GDK_KEY_KP_0);
  switch (kv) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return VK_INSERT;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return VK_HOME;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return VK_END;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return VK_PRIOR;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return VK_NEXT;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return VK_DOWN;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R: return VK_MENU;
    case GDK_KEY_Caps_Lock: return VK_CAPITAL;
    case GDK_KEY_Pause: return 0x13;        // VK_PAUSE
    case GDK_KEY_Print: return 0x2C;        // VK_SNAPSHOT
    case GDK_KEY_Super_L: return 0x5B;      // VK_LWIN
    case GDK_KEY_Super_R: return 0x5C;      // VK_RWIN
    case GDK_KEY_Menu: return 0x5D;         // VK_APPS
    case GDK_KEY_KP_Multiply: return 0x6A;  // VK_MULTIPLY
    case GDK_KEY_KP_Add: return 0x6B;       // VK_ADD
    case GDK_KEY_KP_Subtract: return 0x6D;  // VK_SUBTRACT
    case GDK_KEY_KP_Decimal: return 0x6E;   // VK_DECIMAL
    case GDK_KEY_KP_Divide: return 0x6F;    // VK_DIVIDE
    case GDK_KEY_Num_Lock: return 0x90;     // VK_NUMLOCK
    case GDK_KEY_Scroll_Lock: return 0x91;  // VK_SCROLL
    case GDK_KEY_semicolon: return 0xBA;    // VK_OEM_1
    case GDK_KEY_equal: return 0xBB;        // VK_OEM_PLUS
    case GDK_KEY_comma: return 0xBC;        // VK_OEM_COMMA
    case GDK_KEY_minus: return 0xBD;        // VK_OEM_MINUS
    case GDK_KEY_period: return 0xBE;       // VK_OEM_PERIOD
    case GDK_KEY_slash: return 0xBF;        // VK_OEM_2
    case GDK_KEY_grave: return 0xC0;        // VK_OEM_3
    case GDK_KEY_bracketleft: return 0xDB;  // VK_OEM_4
    case GDK_KEY_backslash: return 0xDC;    // VK_OEM_5
    case GDK_KEY_bracketright: return 0xDD;  // VK_OEM_6
    case GDK_KEY_apostrophe: return 0xDE;   // VK_OEM_7
    default: break;
  }
  return gdk_keyval_to_unicode(e->keyval) ? VK_PACKET : 0;
}

// The characters TranslateMessage makes of keys that no input method types.
wchar_t control_char(const GdkEventKey* e) {
  switch (e->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return L'\r';
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return L'\t';
    case GDK_KEY_BackSpace: return L'\b';
    case GDK_KEY_Escape: return 0x1B;
    default: break;
  }
  if ((e->state & GDK_CONTROL_MASK) && !(e->state & GDK_MOD1_MASK)) {
    gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(e->keyval));
    if (c >= 'a' && c <= 'z') return static_cast<wchar_t>(c - 'a' + 1);
  }
  return 0;
}

void post_chars(const Win* w, const std::wstring& text, bool sys) {
  for (wchar_t c : text) post(w, sys ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(c == L'\n' ? L'\r' : c), 1);
}

void on_commit(GtkIMContext*, const gchar* text, Win* w) {
  std::wstring chars;
  for (const gchar* p = text; p && *p; p = g_utf8_next_char(p)) chars += static_cast<wchar_t>(g_utf8_get_char(p));
  if (w->in_filter) {
    w->committed += chars;
  } else {
    post_chars(w, chars, false);  // an input method that answers later (a candidate chosen)
  }
}

// The menu shown now, if one is.
Win* shown_menu() {
  for (auto& [h, o] : wins())
    if (o->menu && o->visible) return o;
  return nullptr;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, Win* w) {
  // While a menu is up the keys are its own, as under a menu's capture on
  // Windows: before its hold on the keyboard took effect too.
  if (!w->menu)
    if (Win* m = shown_menu()) w = m;
  if (!w->enabled) return TRUE;
  const bool down = e->type == GDK_KEY_PRESS;
  const int vk = virtual_key(e);
  const bool alt = (e->state & GDK_MOD1_MASK) || vk == VK_MENU;
  bool filtered = false;
  w->committed.clear();
  if (w->text_input && !w->menu) {
    w->in_filter = true;
    filtered = gtk_im_context_filter_keypress(w->im, e);
    w->in_filter = false;
  }
  LPARAM lp = 1 | ((static_cast<LPARAM>(e->hardware_keycode > 8 ? e->hardware_keycode - 8 : 0) & 0xFF) << 16);
  if (!down) lp |= (1L << 30) | (1L << 31);
  if (!down) {
    if (vk) g_calls.key(vk, false);
    post(w, alt ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(vk), lp);
    return TRUE;
  }
  if (vk) g_calls.key(vk, true);
  bool by_method = filtered && w->committed.empty();
  post(w, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(by_method ? VK_PROCESSKEY : vk), lp);
  if (!w->committed.empty()) {
    post_chars(w, w->committed, alt);
  } else if (!filtered) {
    wchar_t c = control_char(e);
    if (!c && !w->text_input && !(e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
      gunichar u = gdk_keyval_to_unicode(e->keyval);
      if (u >= 0x20 && u != 0x7F) c = static_cast<wchar_t>(u);
    }
    if (c) post_chars(w, std::wstring(1, c), alt);
  }
  return TRUE;
}

// The windows in the order the person last worked in them (the latest
// last): where the keyboard goes when the window that has it goes.
std::vector<HWND>& focus_order() {
  static auto* v = new std::vector<HWND>;  // display thread only
  return *v;
}
void forget_focus(HWND h) {
  auto& v = focus_order();
  v.erase(std::remove(v.begin(), v.end(), h), v.end());
}
void note_focus(HWND h) {
  forget_focus(h);
  focus_order().push_back(h);
}

// ---- Pop-up menus ----

GdkSeat* default_seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }

void release_grab(Win* w) {
  if (!w->grabbed) return;
  w->grabbed = false;
  gdk_seat_ungrab(default_seat());
}

// The pointer and the keyboard, reported to the menu's drawing area
// whatever window they are over. Another program's grab (a panel's, while
// its button is still held) can refuse it for a moment: it is asked again
// for about a second. A menu that cannot have them has its mode cancelled
// (WM_CANCELMODE, which ends TrackPopupMenu's too) and closes.
gboolean grab_menu(gpointer data) {
  Win* w = win_of(static_cast<HWND>(data));
  if (!w) return G_SOURCE_REMOVE;
  if (!w->visible || w->grabbed) {
    w->grab_retry = 0;
    return G_SOURCE_REMOVE;
  }
  GdkWindow* area = gtk_widget_get_window(w->area);
  if (area && gdk_window_is_viewable(area) &&
      gdk_seat_grab(default_seat(), area, GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr, nullptr, nullptr) ==
          GDK_GRAB_SUCCESS) {
    w->grabbed = true;
    w->grab_retry = 0;
    return G_SOURCE_REMOVE;
  }
  if (++w->grab_tries < 50) return G_SOURCE_CONTINUE;
  w->grab_retry = 0;
  post(w, WM_CANCELMODE, 0, 0);
  return G_SOURCE_REMOVE;
}

void hold_menu_input(Win* w) {
  if (!w->menu || w->grabbed || w->grab_retry) return;
  w->grab_tries = 0;
  if (grab_menu(w->h) == G_SOURCE_CONTINUE) w->grab_retry = g_timeout_add(20, grab_menu, w->h);
}

gboolean on_map(GtkWidget*, GdkEvent*, Win* w) {
  hold_menu_input(w);
  return FALSE;
}

// A menu is mapped and takes the pointer and the keyboard while the server
// hears no other client: no key pressed at the sight of it reaches the
// window under the pointer (the panel it was opened from) before the menu
// holds the keyboard. The map is an override-redirect window's, which no
// window manager stands between.
void show_menu(Win* w) {
  GdkDisplay* gd = gtk_widget_get_display(w->window);
  const bool x11 = GDK_IS_X11_DISPLAY(gd);
  if (x11) gdk_x11_display_grab(gd);
  gtk_widget_show(w->window);
  hold_menu_input(w);
  if (x11) gdk_x11_display_ungrab(gd);
}

// Another grab took the pointer or the keyboard (a screen lock, the
// desktop's own menus): the menu's mode is cancelled.
gboolean on_grab_broken(GtkWidget*, GdkEvent*, Win* w) {
  if (!w->grabbed) return FALSE;
  w->grabbed = false;
  gdk_seat_ungrab(default_seat());
  post(w, WM_CANCELMODE, 0, 0);
  return FALSE;
}

void make_menu(Win* w) {
  if (w->menu) return;
  w->menu = true;
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_widget_realize(w->window);
  if (GdkWindow* g = gtk_widget_get_window(w->window)) gdk_window_set_override_redirect(g, TRUE);
  g_signal_connect(w->window, "map-event", G_CALLBACK(on_map), w);
  g_signal_connect(w->area, "grab-broken-event", G_CALLBACK(on_grab_broken), w);
}

// A menu is never activated, as TrackPopupMenu's is not: the focus its grab
// brings it, and the one the grab's end takes away, are not the program's.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, Win* w) {
  if (w->menu) return FALSE;
  w->focused = true;
  note_focus(w->h);
  g_calls.focused(w->h, true);
  if (w->text_input) gtk_im_context_focus_in(w->im);
  post(w, WM_ACTIVATE, WA_ACTIVE, 0);
  post(w, WM_SETFOCUS, 0, 0);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, Win* w) {
  if (w->menu) return FALSE;
  w->focused = false;
  g_calls.key(0, false);
  g_calls.focused(w->h, false);
  gtk_im_context_focus_out(w->im);
  post(w, WM_ACTIVATE, WA_INACTIVE, 0);
  post(w, WM_KILLFOCUS, 0, 0);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, Win* w) {
  if (w->enabled) post(w, WM_CLOSE, 0, 0);
  return TRUE;  // the owner decides (DestroyWindow)
}

// A skinned window has no frame to be resized by.
bool resizable(const Win* w) { return (w->style & WS_THICKFRAME) && !w->self_drawn; }

// A shown window that keeps its size takes `size` at once: a window manager
// may hold the toolkit's resize back until it answered an earlier request.
void force_size(Win* w, SIZE size) {
  GdkWindow* g = gtk_widget_get_window(w->window);
  if (!g || !gtk_widget_get_mapped(w->window)) return;
  GdkGeometry hints{};
  hints.min_width = hints.max_width = size.cx;
  hints.min_height = hints.max_height = size.cy;
  gdk_window_set_geometry_hints(g, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gdk_window_resize(g, size.cx, size.cy);
}

gboolean on_configure(GtkWidget* window, GdkEventConfigure* e, Win* w) {
  int x = e->x, y = e->y;
  if (GdkWindow* gw = gtk_widget_get_window(window)) gdk_window_get_origin(gw, &x, &y);
  // A window that keeps its size and is answered with another (a window
  // manager that took a busy moment's requests out of order): the owner's
  // size is asked for again, a few times, before the desktop's is taken.
  int cx = e->width, cy = e->height;
  if (!resizable(w) && !w->menu && w->asked.cx > 0) {
    if (cx == w->asked.cx && cy == w->asked.cy) {
      w->asked_again = 0;
    } else if (w->asked_again < 5) {
      ++w->asked_again;
      force_size(w, w->asked);
      cx = w->asked.cx;
      cy = w->asked.cy;
    }
  }
  RECT r{x, y, x + cx, y + cy};
  bool moved = r.left != w->rect.left || r.top != w->rect.top;
  bool sized = r.right - r.left != w->rect.right - w->rect.left || r.bottom - r.top != w->rect.bottom - w->rect.top;
  if (!moved && !sized) return FALSE;
  w->rect = r;
  g_calls.placed(w->h, r);
  if (moved) post(w, WM_MOVE, 0, point_lparam(x, y));
  if (sized) {
    post(w, WM_SIZE, SIZE_RESTORED, point_lparam(cx, cy));
    g_calls.exposed(w->h, nullptr);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, Win* w) {
  bool iconic = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (iconic == w->iconic) return FALSE;
  w->iconic = iconic;
  LONG cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
  post(w, WM_SIZE, iconic ? SIZE_MINIMIZED : SIZE_RESTORED, iconic ? 0 : point_lparam(cx, cy));
  if (!iconic) g_calls.exposed(w->h, nullptr);
  return FALSE;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, Win* w) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  kova::MutexLock lock(w->frame->mu);
  if (w->frame->surface) {
    cairo_set_source_surface(cr, w->frame->surface, 0, 0);
    cairo_paint(cr);
  }
  return TRUE;
}

// An X exposure (a part of the window uncovered, or mapped): the owner
// paints that part again, as WM_PAINT would have it on Windows.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != Expose) return GDK_FILTER_CONTINUE;
  auto* w = static_cast<Win*>(data);
  double s = g_scale.load();
  RECT r{static_cast<LONG>(std::floor(e->xexpose.x / s)), static_cast<LONG>(std::floor(e->xexpose.y / s)),
         static_cast<LONG>(std::ceil((e->xexpose.x + e->xexpose.width) / s)),
         static_cast<LONG>(std::ceil((e->xexpose.y + e->xexpose.height) / s))};
  unite(&w->exposed, r);
  if (e->xexpose.count == 0) {
    RECT all = w->exposed;
    w->exposed = RECT{};
    g_calls.exposed(w->h, &all);
  }
  return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* area, Win* w) {
  gtk_im_context_set_client_window(w->im, gtk_widget_get_window(area));
  GdkWindow* top = gtk_widget_get_window(w->window);
  if (top && GDK_IS_X11_WINDOW(top)) {
    w->filtered = top;
    gdk_window_add_filter(top, on_x_event, w);
  }
}

// What a window is to the window manager, from its styles as Windows reads
// them: a pop-up of its own that stays on top without a taskbar button is
// a notice (the corner toast) that must not take the focus from the user's
// window; a window with a minimise box is a main window; one with a caption
// or an owner and no minimise box is a dialog.
enum class Kind { kNormal, kDialog, kTool, kNotice };
Kind kind_of(const Win* w) {
  if (w->menu) return Kind::kTool;
  const bool tool = w->ex_style & WS_EX_TOOLWINDOW;
  if (tool && (w->ex_style & WS_EX_TOPMOST) && !w->owner) return Kind::kNotice;
  if (tool) return Kind::kTool;
  if (w->style & WS_MINIMIZEBOX) return Kind::kNormal;
  if ((w->style & WS_CAPTION) == WS_CAPTION || w->owner) return Kind::kDialog;
  return Kind::kNormal;
}

bool takes_focus(const Win* w) { return !w->menu && kind_of(w) != Kind::kNotice; }

// The window manager's functions: no maximising where Windows offers none
// (no maximise box, or a size the window keeps), and no minimising without
// a minimise box (a dialog, a box).
void apply_functions(Win* w) {
  GdkWindow* g = gtk_widget_get_window(w->window);
  if (!g || w->menu) return;
  const bool maximise = resizable(w) && (w->style & WS_MAXIMIZEBOX);
  const bool minimise = (w->style & WS_MINIMIZEBOX) != 0;
  // Named one by one: window managers (openbox) that see "all" ignore the
  // ones "all but" would leave out.
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (resizable(w)) functions |= GDK_FUNC_RESIZE;
  if (maximise) functions |= GDK_FUNC_MAXIMIZE;
  if (minimise) functions |= GDK_FUNC_MINIMIZE;
  gdk_window_set_functions(g, static_cast<GdkWMFunction>(functions));
}

void on_window_realize(GtkWidget*, Win* w) { apply_functions(w); }

// What a screen reader announces the window as, of the same kinds.
void apply_role(Win* w) {
  if (w->menu) return;
  AtkRole role = ATK_ROLE_FRAME;
  switch (kind_of(w)) {
    case Kind::kDialog: role = ATK_ROLE_DIALOG; break;
    case Kind::kNotice: role = ATK_ROLE_NOTIFICATION; break;
    default: break;
  }
  if (w->alert) role = ATK_ROLE_ALERT;
  atk_object_set_role(gtk_widget_get_accessible(w->window), role);
}

// Frame, kind and taskbar entry from the styles; before the window is shown
// (a window manager reads the kind once, when the window maps).
void apply_styles(Win* w) {
  if (w->menu) return;
  GtkWindow* gw = GTK_WINDOW(w->window);
  // Skinned windows draw their own caption: a second one above it would
  // bring a second close box. Dialogs with a caption get the desktop's.
  gtk_window_set_decorated(gw, !w->self_drawn && (w->style & WS_CAPTION) == WS_CAPTION);
  gtk_window_set_resizable(gw, resizable(w));
  const Kind kind = kind_of(w);
  static constexpr GdkWindowTypeHint kHints[] = {GDK_WINDOW_TYPE_HINT_NORMAL, GDK_WINDOW_TYPE_HINT_DIALOG,
                                                 GDK_WINDOW_TYPE_HINT_UTILITY, GDK_WINDOW_TYPE_HINT_NOTIFICATION};
  if (!gtk_widget_get_mapped(w->window)) gtk_window_set_type_hint(gw, kHints[static_cast<int>(kind)]);
  const bool no_taskbar = kind == Kind::kTool || kind == Kind::kNotice;
  gtk_window_set_skip_taskbar_hint(gw, no_taskbar);
  gtk_window_set_skip_pager_hint(gw, no_taskbar);
  gtk_window_set_keep_above(gw, (w->ex_style & WS_EX_TOPMOST) != 0);
  apply_functions(w);
  apply_role(w);
}

// A dialog shown while its owner is disabled is the owner's modal one. Set
// on the desktop's window without GTK's own modality, which would hold
// every other window of the process (other threads' too) from input.
void apply_modal(Win* w) {
  Win* o = win_of(w->owner);
  const bool modal = w->visible && o && !o->enabled;
  if (modal == w->modal) return;
  w->modal = modal;
  gtk_widget_realize(w->window);
  if (GdkWindow* g = gtk_widget_get_window(w->window)) gdk_window_set_modal_hint(g, modal);
}

void apply_size(Win* w) {
  int cx = std::max<LONG>(1, w->rect.right - w->rect.left), cy = std::max<LONG>(1, w->rect.bottom - w->rect.top);
  // A window that cannot be resized takes its content's size; its default
  // size would still hold it at the old one.
  gtk_widget_set_size_request(w->area, resizable(w) ? -1 : cx, resizable(w) ? -1 : cy);
  gtk_window_set_default_size(GTK_WINDOW(w->window), cx, cy);
  gtk_window_resize(GTK_WINDOW(w->window), cx, cy);
}

void create(HWND h, DWORD style, DWORD ex_style, RECT rect, const std::wstring& title, HWND owner,
            std::shared_ptr<Frame> frame) {
  auto* w = new Win;
  w->h = h;
  w->owner = owner;
  w->style = style;
  w->ex_style = ex_style;
  w->rect = rect;
  w->frame = std::move(frame);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, utf8(title).c_str());
  apply_styles(w);
  g_signal_connect_after(w->window, "realize", G_CALLBACK(on_window_realize), w);
  if (Win* o = win_of(owner)) gtk_window_set_transient_for(gw, GTK_WINDOW(o->window));
  gtk_window_set_default_size(gw, std::max<LONG>(1, rect.right - rect.left), std::max<LONG>(1, rect.bottom - rect.top));
  gtk_window_move(gw, rect.left, rect.top);

  w->area = a11y::make_area(h);  // a drawing area that shows screen readers h's controls
  gtk_widget_set_can_focus(w->area, TRUE);
  gtk_widget_add_events(w->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_LEAVE_NOTIFY_MASK);
  gtk_container_add(GTK_CONTAINER(w->window), w->area);
  apply_size(w);

  w->im = gtk_im_multicontext_new();
  g_signal_connect(w->im, "commit", G_CALLBACK(on_commit), w);
  g_signal_connect(w->area, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(w->area, "draw", G_CALLBACK(on_draw), w);
  g_signal_connect(w->area, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->area, "button-release-event", G_CALLBACK(on_button_release), w);
  g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(on_motion), w);
  g_signal_connect(w->area, "leave-notify-event", G_CALLBACK(on_leave), w);
  g_signal_connect(w->area, "scroll-event", G_CALLBACK(on_scroll), w);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key), w);
  g_signal_connect(w->window, "key-release-event", G_CALLBACK(on_key), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  gtk_widget_show(w->area);
  wins()[h] = w;
}

// Whether a window manager runs (it places, frames and focuses windows).
bool managed() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

// The window has the keyboard: only then does it hand it on (a window that
// goes while the person works in another program leaves them there).
bool holds_focus(const Win* w) { return w->focused; }

// Where the keyboard goes when w goes, as Windows activates then: its owner
// (a box's dialog, a dialog's main window), else the window of the program
// that had it before; never another program's, nor the root window.
Win* focus_heir(const Win* w) {
  auto shown = [](const Win* o) { return o && o->visible && !o->iconic && takes_focus(o); };
  Win* o = win_of(w->owner);
  for (int depth = 0; o && depth < 16; ++depth, o = win_of(o->owner))
    if (shown(o)) return o;
  const auto& order = focus_order();
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (Win* o = win_of(*it); o != w && shown(o)) return o;
  return nullptr;
}

void give_focus(Win* w) { gtk_window_present(GTK_WINDOW(w->window)); }

void destroy(HWND h) {
  Win* w = win_of(h);
  if (!w) return;
  release_grab(w);
  const bool had_focus = w->visible && holds_focus(w);
  Win* heir = had_focus ? focus_heir(w) : nullptr;
  if (heir && !managed()) give_focus(heir);  // before the window goes: the keyboard never falls to the root
  wins().erase(h);
  forget_focus(h);
  a11y::forget(h);
  if (w->filtered) gdk_window_remove_filter(w->filtered, on_x_event, w);
  g_signal_handlers_disconnect_by_data(w->im, w);
  gtk_im_context_set_client_window(w->im, nullptr);
  g_object_unref(w->im);
  gtk_widget_destroy(w->window);
  delete w;
  if (heir && managed()) give_focus(heir);  // after: the window manager no longer sends it to the dialog
}

void show(HWND h, bool visible, bool activate) {
  Win* w = win_of(h);
  if (w && !takes_focus(w)) activate = false;
  if (!w || visible == w->visible) {
    if (w && visible && activate) gtk_window_present(GTK_WINDOW(w->window));
    return;
  }
  w->visible = visible;
  if (!visible) {
    release_grab(w);
    Win* heir = holds_focus(w) ? focus_heir(w) : nullptr;
    if (heir && !managed()) give_focus(heir);
    apply_modal(w);
    gtk_widget_hide(w->window);
    if (heir && managed()) give_focus(heir);
    return;
  }
  apply_modal(w);
  gtk_window_set_focus_on_map(GTK_WINDOW(w->window), activate);
  gtk_window_move(GTK_WINDOW(w->window), w->rect.left, w->rect.top);
  if (w->menu) {
    show_menu(w);
    return;
  }
  gtk_widget_show(w->window);
  if (activate) gtk_window_present(GTK_WINDOW(w->window));
}

GdkMonitor* primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  return m ? m : gdk_display_get_monitor(d, 0);
}

}  // namespace

namespace {

// The display thread out of GTK, for the process's end.
struct Leaving {
  kova::Mutex mu;
  kova::CondVar cv;
  bool left GUARDED_BY(mu) = false;
};
Leaving& leaving() {
  static auto* l = new Leaving;
  return *l;
}

gboolean quit_display(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// At exit, before the handlers registered earlier run (the libraries'
// destructors among them, libX11's lock with them): the display thread stops
// taking tasks, ends the one it runs and leaves GTK, so that no call of the
// toolkit meets a library already torn down. Tasks still queued, and any
// that come later, are dropped.
void stop_display() {
  TaskQueue& q = task_queue();
  std::deque<std::function<void()>> dropped;
  {
    kova::MutexLock lock(q.mu);
    if (q.stopped) return;
    q.stopped = true;
    dropped.swap(q.tasks);
  }
  g_running = false;
  dropped.clear();
  // Ending from a task of its own: nothing else calls the toolkit.
  if (std::this_thread::get_id() == g_display_thread.load()) return;
  g_idle_add_full(G_PRIORITY_HIGH, quit_display, nullptr, nullptr);
  Leaving& l = leaving();
  kova::MutexLock lock(l.mu);
  // A task that never ends must not keep the process from ending.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!l.left && l.cv.wait_until(lock, until) != std::cv_status::timeout) {
  }
}

}  // namespace

bool start_desktop(const HostCalls& calls) {
  g_calls = calls;
  struct Start {
    kova::Mutex mu;
    kova::CondVar cv;
    bool done GUARDED_BY(mu) = false;
    bool ok GUARDED_BY(mu) = false;
  };
  auto start = std::make_shared<Start>();
  std::thread([start] {
    g_display_thread = std::this_thread::get_id();
    // gtk_init would end the process without a display.
    bool ok = gtk_init_check(nullptr, nullptr);
    if (ok) {
      if (GdkMonitor* m = primary_monitor()) g_scale = gdk_monitor_get_scale_factor(m);
      // After the toolkit's start, which loads libraries of its own (GL's
      // among them): their exit handlers run after this one.
      std::atexit(stop_display);
      g_running = true;
    }
    {
      kova::MutexLock lock(start->mu);
      start->ok = ok;
      start->done = true;
      start->cv.notify_all();
    }
    if (ok) gtk_main();
    {
      Leaving& l = leaving();
      kova::MutexLock lock(l.mu);
      l.left = true;
      l.cv.notify_all();
    }
    // The process is ending: this thread calls nothing more.
    while (ok) pause();
  }).detach();
  kova::MutexLock lock(start->mu);
  while (!start->done) start->cv.wait(lock);
  return start->ok;
}

double desktop_scale() { return g_scale.load(); }

void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title, HWND owner) {
  if (!g_running) return;
  auto frame = std::make_shared<Frame>();
  {
    Frames& f = frames();
    kova::MutexLock lock(f.mu);
    f.by_window[h] = frame;
  }
  on_display([=] { create(h, style, ex_style, rect, title, owner, frame); });
}

void window_shown(HWND h, bool visible, bool activate) {
  if (g_running) on_display([=] { show(h, visible, activate); });
}

void window_moved(HWND h, const RECT& rect) {
  if (!g_running) return;
  on_display([=] {
    Win* w = win_of(h);
    if (!w) return;
    bool sized = rect.right - rect.left != w->rect.right - w->rect.left ||
                 rect.bottom - rect.top != w->rect.bottom - w->rect.top;
    w->rect = rect;
    if (sized) apply_size(w);
    gtk_window_move(GTK_WINDOW(w->window), rect.left, rect.top);
    if (sized && !resizable(w)) {
      w->asked = SIZE{std::max<LONG>(1, rect.right - rect.left), std::max<LONG>(1, rect.bottom - rect.top)};
      w->asked_again = 0;
      force_size(w, w->asked);
    }
  });
}

void window_titled(HWND h, const std::wstring& title) {
  if (!g_running) return;
  std::string t = utf8(title);
  on_display([h, t] {
    if (Win* w = win_of(h)) gtk_window_set_title(GTK_WINDOW(w->window), t.c_str());
  });
}

void window_enabled(HWND h, bool enabled) {
  if (!g_running) return;
  on_display([=] {
    Win* w = win_of(h);
    if (!w) return;
    w->enabled = enabled;
    a11y::enable(h, enabled);
    for (auto& [other_h, other] : wins())
      if (other->owner == h) apply_modal(other);
  });
}

void window_destroyed(HWND h) {
  if (!g_running) return;
  {
    Frames& f = frames();
    kova::MutexLock lock(f.mu);
    f.by_window.erase(h);
  }
  on_display([h] { destroy(h); });
}

void window_focus(HWND h) {
  if (!g_running) return;
  on_display([h] {
    if (Win* w = win_of(h); w && w->visible && takes_focus(w)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void window_menu(HWND h) {
  if (!g_running) return;
  on_display([h] {
    if (Win* w = win_of(h)) make_menu(w);
  });
}

void window_self_drawn(HWND h) {
  if (!g_running) return;
  on_display([h] {
    Win* w = win_of(h);
    if (!w || w->self_drawn) return;
    w->self_drawn = true;
    apply_styles(w);
    apply_size(w);
  });
}

void window_alert(HWND h) {
  if (!g_running) return;
  on_display([h] {
    Win* w = win_of(h);
    if (!w || w->alert) return;
    w->alert = true;
    apply_role(w);
  });
}

void window_restyled(HWND h, DWORD style, DWORD ex_style) {
  if (!g_running) return;
  on_display([=] {
    Win* w = win_of(h);
    if (!w || (w->style == style && w->ex_style == ex_style)) return;
    w->style = style;
    w->ex_style = ex_style;
    apply_styles(w);
    apply_size(w);
  });
}

void present(HWND h, const Canvas& c, const RECT* dirty) {
  auto f = frame_of(h);
  if (!f) return;
  const int pw = c.pixel_width(), ph = c.pixel_height();
  const double s = c.scale();
  const std::uint8_t* src = c.pixels();
  if (!src || pw <= 0 || ph <= 0) return;
  RECT d = dirty ? *dirty : RECT{0, 0, c.width(), c.height()};
  bool queue = false;
  {
    kova::MutexLock lock(f->mu);
    cairo_surface_t* dst = f->surface;
    double ds = 0;
    if (dst) cairo_surface_get_device_scale(dst, &ds, nullptr);
    if (!dst || cairo_image_surface_get_width(dst) != pw || cairo_image_surface_get_height(dst) != ph || ds != s) {
      if (dst) cairo_surface_destroy(dst);
      dst = f->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
      cairo_surface_set_device_scale(dst, s, s);
      d = RECT{0, 0, c.width(), c.height()};
    }
    int x0 = std::clamp(static_cast<int>(std::floor(d.left * s)), 0, pw);
    int x1 = std::clamp(static_cast<int>(std::ceil(d.right * s)), 0, pw);
    int y0 = std::clamp(static_cast<int>(std::floor(d.top * s)), 0, ph);
    int y1 = std::clamp(static_cast<int>(std::ceil(d.bottom * s)), 0, ph);
    if (x1 <= x0 || y1 <= y0) return;
    cairo_surface_flush(dst);
    std::uint8_t* out = cairo_image_surface_get_data(dst);
    const int out_stride = cairo_image_surface_get_stride(dst), in_stride = c.stride();
    for (int y = y0; y < y1; ++y)
      std::memcpy(out + static_cast<size_t>(y) * out_stride + x0 * 4, src + static_cast<size_t>(y) * in_stride + x0 * 4,
                  static_cast<size_t>(x1 - x0) * 4);
    cairo_surface_mark_dirty_rectangle(dst, x0, y0, x1 - x0, y1 - y0);
    unite(&f->dirty, d);
    queue = !f->draw_queued;
    f->draw_queued = true;
  }
  if (!queue) return;
  on_display([h, f] {
    RECT r;
    {
      kova::MutexLock lock(f->mu);
      r = f->dirty;
      f->dirty = RECT{};
      f->draw_queued = false;
    }
    if (Win* w = win_of(h)) gtk_widget_queue_draw_area(w->area, r.left, r.top, r.right - r.left, r.bottom - r.top);
  });
}

void begin_move_drag(HWND h) {
  if (!g_running) return;
  on_display([h] {
    Win* w = win_of(h);
    if (!w || !w->press_button) return;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->press_button), w->press_x, w->press_y,
                               w->press_time);
  });
}

void minimize(HWND h) {
  if (!g_running) return;
  on_display([h] {
    if (Win* w = win_of(h)) gtk_window_iconify(GTK_WINDOW(w->window));
  });
}

void set_text_input(HWND h, bool wanted, const RECT& caret) {
  if (!g_running) return;
  on_display([=] {
    Win* w = win_of(h);
    if (!w) return;
    if (wanted) {
      GdkRectangle where{caret.left, caret.top, std::max<LONG>(1, caret.right - caret.left),
                         std::max<LONG>(1, caret.bottom - caret.top)};
      gtk_im_context_set_cursor_location(w->im, &where);
      if (!w->text_input && w->focused) gtk_im_context_focus_in(w->im);
    } else if (w->text_input) {
      gtk_im_context_reset(w->im);
      gtk_im_context_focus_out(w->im);
    }
    w->text_input = wanted;
  });
}

namespace {
POINT pointer_now() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gint x = 0, y = 0;
  if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  return POINT{x, y};
}

// A click the tray host reported with its own coordinates (a panel on
// another screen, a StatusNotifierItem host): GetCursorPos answers that
// place, as on Windows, until the pointer moves. Display thread only.
struct ClickPoint {
  bool set = false;
  POINT at{};
  POINT pointer{};
};
ClickPoint& click_point() {
  static auto* c = new ClickPoint;
  return *c;
}
}  // namespace

void run_on_display(std::function<void()> fn) { on_display(std::move(fn)); }
void run_on_display_wait(std::function<void()> fn) {
  on_display_wait<bool>([fn] {
    fn();
    return true;
  });
}
const HostCalls& host_calls() { return g_calls; }

void set_click_point(int x, int y) {
  ClickPoint& c = click_point();
  c.set = true;
  c.at = POINT{x, y};
  c.pointer = pointer_now();
}

bool cursor_pos(POINT* pt) {
  if (!g_running || !pt) return false;
  *pt = on_display_wait<POINT>([] {
    POINT now = pointer_now();
    ClickPoint& c = click_point();
    if (c.set && c.pointer.x == now.x && c.pointer.y == now.y) return c.at;
    c.set = false;
    return now;
  });
  return true;
}

namespace {
// Without a window manager no one works out the work area: the panels'
// struts (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT, of the windows shown)
// are taken off the screen here, as Windows keeps the taskbar out of it.
RECT unmanaged_work_area(const GdkRectangle& screen) {
  RECT area{screen.x, screen.y, screen.x + screen.width, screen.y + screen.height};
  GdkDisplay* gd = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(gd)) return area;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  const double s = g_scale.load();
  Window root = DefaultRootWindow(dpy), parent = 0, *kids = nullptr;
  unsigned n = 0;
  gdk_x11_display_error_trap_push(gd);  // a window may go while it is read
  if (XQueryTree(dpy, root, &root, &parent, &kids, &n)) {
    const Atom names[] = {XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XInternAtom(dpy, "_NET_WM_STRUT", False)};
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
      for (Atom name : names) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool got = XGetWindowProperty(dpy, kids[i], name, 0, 12, False, XA_CARDINAL, &type, &format, &count,
                                            &after, &data) == Success &&
                         data && format == 32 && count >= 4;
        if (got) {
          const auto* v = reinterpret_cast<const long*>(data);
          const auto edge = [s](long px) { return static_cast<LONG>(std::ceil(px / s)); };
          area.left = std::max(area.left, static_cast<LONG>(screen.x) + edge(v[0]));
          area.right = std::min(area.right, static_cast<LONG>(screen.x + screen.width) - edge(v[1]));
          area.top = std::max(area.top, static_cast<LONG>(screen.y) + edge(v[2]));
          area.bottom = std::min(area.bottom, static_cast<LONG>(screen.y + screen.height) - edge(v[3]));
        }
        if (data) XFree(data);
        if (got) break;
      }
    }
    if (kids) XFree(kids);
  }
  gdk_x11_display_error_trap_pop_ignored(gd);
  if (area.right <= area.left || area.bottom <= area.top)
    return RECT{screen.x, screen.y, screen.x + screen.width, screen.y + screen.height};
  return area;
}
}  // namespace

bool work_area(RECT* rc) {
  if (!g_running || !rc) return false;
  *rc = on_display_wait<RECT>([] {
    GdkMonitor* m = primary_monitor();
    GdkRectangle r{0, 0, 0, 0};
    if (m && !managed()) {
      gdk_monitor_get_geometry(m, &r);
      return unmanaged_work_area(r);
    }
    if (m) gdk_monitor_get_workarea(m, &r);
    return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
  });
  return rc->right > rc->left;
}

bool screen_size(SIZE* sz) {
  if (!g_running || !sz) return false;
  *sz = on_display_wait<SIZE>([] {
    GdkRectangle r{0, 0, 0, 0};
    if (GdkMonitor* m = primary_monitor()) gdk_monitor_get_geometry(m, &r);
    return SIZE{r.width, r.height};
  });
  return sz->cx > 0;
}

}  // namespace host::display::lib
