// The main program's main window as a person sees it on the X server: mapped,
// titled, and its first frame drawn (the top band of its caption shows the
// caption's blue).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace bench_display {

// The drawn main window; 0 while there is none.
inline Window drawn_main_window(Display* d) {
  constexpr const char* kTitle = "柯斯翎";
  constexpr unsigned long kCaptionBlue = 0x2A7FD4;  // MainWindow.xml's title bar
  constexpr int kWidth = 860;
  Window root_ret, parent_ret, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &kids, &n)) return 0;
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width != kWidth) continue;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(d, kids[i], net_name, 0, 64, False, utf8, &type, &format, &items, &after, &value) !=
            Success ||
        !value)
      continue;
    const bool named = std::string(reinterpret_cast<char*>(value), items) == kTitle;
    XFree(value);
    if (!named) continue;
    XImage* img = XGetImage(d, DefaultRootWindow(d), a.x + 70, a.y + 3, kWidth - 80, 1, AllPlanes, ZPixmap);
    if (!img) continue;
    int blue = 0, samples = 0;
    for (int x = 0; x < kWidth - 80; x += 10, ++samples) blue += (XGetPixel(img, x, 0) & 0xFFFFFF) == kCaptionBlue;
    XDestroyImage(img);
    if (blue * 10 >= samples * 8) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace bench_display
