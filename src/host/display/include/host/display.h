// The desktop: the windows a person sees.
//
// A top-level window belongs to the thread that created it, and only that
// thread touches its controls: it paints them into a Canvas while handling
// WM_PAINT and hands the finished canvas to present(). One display thread of
// the host owns the toolkit: it shows one desktop window per shown top-level
// HWND, and turns the desktop's events into the messages Windows would post
// to the owner's queue (mouse, keys and characters from the input method,
// focus, activation, size, move, the close box as WM_CLOSE, exposed areas as
// WM_PAINT).
//
// The display is chosen once, at first use: a desktop is used when DISPLAY or
// WAYLAND_DISPLAY is set, KOVA_UI does not say "headless" and the toolkit
// starts; otherwise active() is false, the window functions below do nothing
// and no WM_PAINT is ever generated (tests, CI, machines without a desktop).
// The toolkit lives in a library of its own that only a displayed run loads.
//
// Not part of <windows.h>: for the host areas and their tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/window.h"
#include "host/window_extras.h"

namespace host::display {

// True when a desktop session is there to use (DISPLAY or WAYLAND_DISPLAY
// set, and KOVA_UI not "headless"); says nothing of whether it was opened.
bool wanted();
// True when windows are shown on a desktop (the desktop starts here when it
// is wanted and not yet running).
bool active();
// True once the desktop is in use; never starts it. The desktop starts when
// the first window is shown (or active(), scale() or a canvas asks for it),
// so a program whose windows stay hidden never opens the display.
bool running();
// Device pixels per logical pixel (1 at 96 dpi, 2 at 192 dpi); 1 when headless.
double scale();

// ---- Painting (works without a desktop too: canvases render off screen) ----

struct Font {
  std::wstring face;  // empty: the desktop's user-interface font (a CJK one)
  int size = 12;      // height in logical pixels, as DuiLib's size and LOGFONT's -lfHeight
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// A decoded image (PNG, JPEG, BMP, GIF's first frame, ICO's largest entry).
class Image {
 public:
  virtual ~Image() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};
// Null when the file is missing or not an image. Images are cached by path.
std::shared_ptr<Image> load_image(const std::string& linux_path);

// Text layout flags are the DrawText ones (DT_LEFT, DT_CENTER, DT_RIGHT,
// DT_VCENTER, DT_BOTTOM, DT_SINGLELINE, DT_WORDBREAK, DT_END_ELLIPSIS,
// DT_NOPREFIX, DT_CALCRECT). Colours are ARGB (0xFFFF0000 is opaque red);
// an alpha of 0 in a colour given as 0x00RRGGBB is taken as opaque, as skins
// and COLORREF-style values mean it (BGR values are the caller's to swap).
class Canvas {
 public:
  virtual ~Canvas() = default;
  // Logical size; the pixels are width*scale by height*scale.
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual double scale() const = 0;

  // Clipping nests: every push is undone by its pop.
  virtual void push_clip(const RECT& r) = 0;
  virtual void pop_clip() = 0;

  virtual void fill(const RECT& r, DWORD argb) = 0;
  // Top to bottom (vertical) or left to right.
  virtual void gradient(const RECT& r, DWORD from, DWORD to, bool vertical) = 0;
  virtual void round_fill(const RECT& r, int radius, DWORD argb) = 0;
  // A border of `width` pixels drawn inside r; radius > 0 rounds its corners.
  virtual void frame(const RECT& r, DWORD argb, int width = 1, int radius = 0) = 0;
  virtual void line(int x1, int y1, int x2, int y2, DWORD argb, int width = 1) = 0;
  // A dotted focus rectangle inside r.
  virtual void focus_rect(const RECT& r) = 0;

  // Draws text into r; with DT_CALCRECT draws nothing and returns the
  // rectangle the text needs (r's width limits it unless DT_SINGLELINE).
  virtual RECT text(const RECT& r, const std::wstring& text, const Font& font, DWORD argb, UINT dt_flags) = 0;
  // The size of one line of text.
  virtual SIZE text_size(const std::wstring& text, const Font& font) = 0;
  // The x offset of each caret position 0..text.size() in one line of text,
  // so that edits place their caret and selection and map clicks to positions.
  virtual std::vector<int> caret_offsets(const std::wstring& text, const Font& font) = 0;

  // Draws source (the whole image when null) of img into dest. corner, when
  // given, keeps that many pixels of each edge unscaled (a nine-slice), so
  // buttons and frames stretch without blurring their borders.
  virtual void image(const Image& img, const RECT& dest, const RECT* source = nullptr, BYTE alpha = 255,
                     const RECT* corner = nullptr) = 0;

  // The pixels, for tests: premultiplied ARGB32 rows of `stride` bytes,
  // pixel_width() by pixel_height().
  virtual const std::uint8_t* pixels() const = 0;
  virtual int stride() const = 0;
  virtual int pixel_width() const = 0;
  virtual int pixel_height() const = 0;
  virtual bool save_png(const std::string& linux_path) const = 0;
};
// A canvas of the given logical size at the display's scale (or at `scale`
// when it is > 0). Null only when the painting library cannot be loaded.
std::unique_ptr<Canvas> make_canvas(int width, int height, double scale = 0);

// ---- Windows on the desktop (no-ops when headless) ----
// The window area calls these for top-level windows (no WS_CHILD, not
// message-only); rectangles are in screen coordinates, logical pixels.

void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title);
void window_shown(HWND h, bool visible, bool activate);
void window_moved(HWND h, const RECT& rect);
void window_titled(HWND h, const std::wstring& title);
void window_enabled(HWND h, bool enabled);
void window_destroyed(HWND h);
void window_focus(HWND h);  // SetForegroundWindow / SetActiveWindow
// h (created, not yet shown) is a pop-up menu: the desktop neither places,
// decorates nor activates it, and while it is shown it holds the pointer and
// the keyboard, as a menu's capture does on Windows: every press reaches it,
// one outside it in client coordinates beyond its client area, and its keys
// reach it wherever the pointer is; it hears WM_CANCELMODE when that hold
// cannot be had or is taken from it.
void window_menu(HWND h);
// h (created, not yet shown) draws its own caption and border, as a skinned
// window does: the desktop gives it no frame of its own and no resizing or
// maximising; a press on its caption moves it (begin_move_drag).
void window_self_drawn(HWND h);
// h (created, not yet shown) is a message box: a screen reader announces
// it as an alert rather than as a dialog.
void window_alert(HWND h);
// The program changed h's style or extended style (SetWindowLongPtr): what
// the desktop makes of them (frame, kind of window, taskbar entry) follows.
void window_restyled(HWND h, DWORD style, DWORD ex_style);

// The owner thread's finished frame of h's client area; dirty (client
// coordinates) is the part that changed, null for all of it. The canvas is
// copied, so the caller may paint into it again at once.
void present(HWND h, const Canvas& frame, const RECT* dirty = nullptr);

// A press on a self-drawn caption: the desktop moves the window with the
// pointer until the button is released.
void begin_move_drag(HWND h);
void minimize(HWND h);
// Where text typed into h goes: the input method shows its candidates at
// caret (client coordinates); wanted false ends text input for h.
void set_text_input(HWND h, bool wanted, const RECT& caret);

// Pointer position and the work area (the screen less the panels), in
// screen coordinates.
bool cursor_pos(POINT* pt);
bool work_area(RECT* rc);
bool screen_size(SIZE* sz);

// ---- The shell's tray (Shell_NotifyIconW on a desktop) ----
//
// An icon shows as a StatusNotifierItem when a watcher is on the session bus,
// else in the XEmbed system tray. Clicks reach the icon's window as the
// shell's callback message (wParam the icon's id, lParam WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP), and
// GetCursorPos answers the place of the click until the pointer moves.
using TrayIconInfo = host::TrayIconInfo;
// False without a desktop (the record of Shell_NotifyIconW is all there is).
bool tray_show(const TrayIconInfo& icon);
void tray_remove(HWND h, UINT id);

// A balloon of an icon, as a desktop notification. A click on it comes back
// as NIN_BALLOONUSERCLICK, its end as NIN_BALLOONTIMEOUT (in lParam of the
// icon's callback message).
using Balloon = host::Balloon;
bool tray_balloon(const Balloon& balloon);

// ---- What assistive technologies see (screen readers, through AT-SPI) ----
//
// A window's controls as a screen reader reads them. The owner thread hands
// the desktop a snapshot of them after it laid them out and painted them,
// once an assistive technology has asked about the program's windows; the
// display thread answers from the latest snapshot. An action a screen reader
// takes on a control reaches the owner as the mouse messages of a click at
// the control's middle.
enum class AccessibleRole {
  Label,
  PushButton,
  ToggleButton,
  CheckBox,
  RadioButton,
  PageTab,
  Text,
  PasswordText,
  Link,
  List,
  ListItem,
  ProgressBar,
  MenuItem,
  ColumnHeader,  // a list's column, named by its header
};
enum : unsigned {
  kAccFocusable = 1,
  kAccFocused = 2,
  kAccDisabled = 4,
  kAccChecked = 8,
  kAccSelected = 16,
  kAccReadOnly = 32,
  kAccClickable = 64,  // has the click action
};
struct AccessibleNode {
  std::uintptr_t id = 0;  // the same control keeps its id from one snapshot to the next
  AccessibleRole role = AccessibleRole::Label;
  std::wstring name;
  RECT rect{0, 0, 0, 0};  // client coordinates, logical pixels
  unsigned states = 0;
  std::vector<AccessibleNode> children;
};
// True once an assistive technology asked about a window of this program.
bool accessibility_wanted();
void publish_accessible(HWND h, std::vector<AccessibleNode> nodes);
// A screen reader gives an editable control (Text, PasswordText) its whole
// text, as a person typing it would (AT-SPI's EditableText; what the
// control holds is never read back). The handler runs on h's thread with
// the control's id. A window without a handler has its controls as child
// windows (a dialog's): the child whose handle is the id gets the text as
// SetWindowTextW gives it.
using AccessibleTextHandler = std::function<void(std::uintptr_t id, const std::wstring& text)>;
void set_accessible_text_handler(HWND h, AccessibleTextHandler handler);

}  // namespace host::display
