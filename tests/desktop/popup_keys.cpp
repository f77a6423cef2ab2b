#include "popup_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <set>

namespace kova_test::desktop {
namespace {

// A tooltip is a pop-up too (the tray icon's, under the pointer): the menu
// is the one that says it is a menu.
bool is_menu(Display* dpy, Window w) {
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom menu = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, w, type, 0, 16, False, XA_ATOM, &actual, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == menu;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

struct PopupKeys::Watch {
  Display* dpy = nullptr;
  ~Watch() {
    if (dpy) XCloseDisplay(dpy);
  }
};

PopupKeys::PopupKeys() {
  auto w = std::make_unique<Watch>();
  w->dpy = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!w->dpy || !XTestQueryExtension(w->dpy, &event, &error, &major, &minor)) return;
  // Maps of the root's children: a pop-up is one, under a window manager too.
  XSelectInput(w->dpy, DefaultRootWindow(w->dpy), SubstructureNotifyMask);
  XSync(w->dpy, False);
  watch_ = std::move(w);
}

PopupKeys::~PopupKeys() = default;

bool PopupKeys::focus_follows_pointer() {
  if (!watch_) return false;
  XSetInputFocus(watch_->dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(watch_->dpy, &focus, &revert);
  return focus == PointerRoot;
}

bool PopupKeys::press_at_map(const std::vector<std::string>& keys, unsigned long* popup, int timeout_ms) {
  if (!watch_) return false;
  Display* dpy = watch_->dpy;
  std::vector<KeyCode> codes;
  for (const std::string& k : keys) {
    const KeySym sym = XStringToKeysym(k.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) return false;
    codes.push_back(code);
  }
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  // Which new windows are menus is learnt before they are mapped, so that
  // nothing stands between the map heard and the keys sent.
  std::set<Window> menus;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == CreateNotify) {
        XSelectInput(dpy, e.xcreatewindow.window, PropertyChangeMask);
        if (is_menu(dpy, e.xcreatewindow.window)) menus.insert(e.xcreatewindow.window);
        continue;
      }
      if (e.type == PropertyNotify && e.xproperty.atom == type) {
        if (is_menu(dpy, e.xproperty.window)) menus.insert(e.xproperty.window);
        continue;
      }
      if (e.type != MapNotify || !e.xmap.override_redirect) continue;
      if (!menus.count(e.xmap.window) && !is_menu(dpy, e.xmap.window)) continue;
      // All of them before any other client is heard again.
      XGrabServer(dpy);
      for (KeyCode code : codes) {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      }
      XUngrabServer(dpy);
      XSync(dpy, False);
      if (popup) *popup = e.xmap.window;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace kova_test::desktop
