// Dialogs and message boxes on the desktop: the dialog manager and the
// standard controls. A view paints the child windows of one top-level
// window into a display canvas and drives them with the mouse and the
// keyboard as Windows does: a click on a button posts WM_COMMAND/BN_CLICKED
// to the window, Enter presses the default button, Esc is IDCANCEL, Tab and
// Shift+Tab move the focus, space presses the focused button, characters
// (WM_CHAR, from the input method too) go into the focused edit.
//
// A top-level window gets its view when it is shown on a desktop, or when a
// test asks for a snapshot of it; a window without a view stays headless, as
// every window is when there is no desktop. The view belongs to the window's
// thread: everything below except snapshot() runs there.
//
// Not part of <windows.h>: for the host areas and their tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/controls.h"
#include "host/display.h"
#include "host/window.h"

namespace host::ui {

// ---- Layout ----

// The dialog font: the desktop's user-interface font at a template's point
// size (8 when none), in logical pixels as LOGFONT's -lfHeight gives it.
display::Font dialog_font(int points = 0);
// The dialog base units of a font as Windows derives them: the average width
// of the 52 Latin letters and the height of a line.
SIZE base_units(const display::Font& font);
// A rectangle in dialog units to pixels of those base units.
RECT dlu_to_pixels(int x, int y, int cx, int cy, SIZE units);
// A canvas to measure text with (scale 1, so that layouts do not depend on
// the display's scale); null when the painting library is missing.
display::Canvas* measure();
// A control's caption as shown: "保存(&S)" is "保存(S)", "&&" is "&".
std::wstring shown_caption(const std::wstring& text);

// ---- Controls ----

struct PaintState {
  const display::Font& font;
  bool focused;     // the control has the keyboard focus
  bool active;      // its window is the active one
  bool is_default;  // a push button that Enter presses
  bool pressed;     // a button held down by the mouse or the space bar
  bool hot;         // the pointer is over it
};

// How the controls of one window class draw and take input. The views know
// Button, Static, Edit, ComboBox and msctls_progress32; other areas add
// theirs (the list view is the MFC area's). Rectangles are the control's,
// in its window's client coordinates.
class ControlPainter {
 public:
  virtual ~ControlPainter() = default;
  virtual void paint(HWND ctl, display::Canvas& c, const RECT& r, const PaintState& s) = 0;
  // Mouse messages over the control (points in client coordinates of its window).
  virtual void mouse(HWND ctl, UINT msg, POINT pt, const RECT& r, const display::Font& font) {
    (void)ctl, (void)msg, (void)pt, (void)r, (void)font;
  }
  virtual void wheel(HWND ctl, int delta, const RECT& r, const display::Font& font) {
    (void)ctl, (void)delta, (void)r, (void)font;
  }
  // WM_KEYDOWN while focused; true when the control used the key.
  virtual bool key(HWND ctl, UINT vk, const RECT& r, const display::Font& font) {
    (void)ctl, (void)vk, (void)r, (void)font;
    return false;
  }
  // Changes whenever what the control shows changes (a repaint is due).
  virtual size_t revision(HWND ctl) {
    (void)ctl;
    return 0;
  }
  virtual bool takes_focus(HWND ctl) {
    (void)ctl;
    return true;
  }
};
void register_painter(const std::wstring& class_name, std::shared_ptr<ControlPainter> painter);

// The window procedure of the control classes the views draw (the state a
// program sets with BM_SETCHECK, EM_LIMITTEXT, CB_ADDSTRING, PBM_SETPOS ...
// lives there); null for other classes.
WNDPROC control_proc(const std::wstring& class_name);

// Colours of the controls (ARGB).
namespace colors {
constexpr DWORD kFace = 0xFFF0F0F0;
constexpr DWORD kWindow = 0xFFFFFFFF;
constexpr DWORD kText = 0xFF000000;
constexpr DWORD kGrayText = 0xFF838383;
constexpr DWORD kBorder = 0xFFADADAD;
constexpr DWORD kEditBorder = 0xFF7A7A7A;
constexpr DWORD kAccent = 0xFF0078D7;
constexpr DWORD kHotFace = 0xFFE5F1FB;
constexpr DWORD kPressedFace = 0xFFCCE4F7;
constexpr DWORD kButtonFace = 0xFFE1E1E1;
constexpr DWORD kSelection = 0xFF0078D7;
constexpr DWORD kSelectionText = 0xFFFFFFFF;
}  // namespace colors

// ---- Views ----

struct ViewOptions {
  display::Font font = dialog_font();
  // A message box: a white message area above a band of the face colour
  // from footer_top down, and its icon (MB_ICONERROR ...) in icon_rect.
  int footer_top = -1;
  UINT icon = 0;
  RECT icon_rect{0, 0, 0, 0};
};

class DialogView {
 public:
  DialogView(HWND top, ViewOptions options);
  ~DialogView();
  HWND hwnd() const { return top_; }
  const ViewOptions& options() const { return options_; }

  void paint(display::Canvas& c);
  // A message of the window or of one of its controls; true when the view
  // took it.
  bool handle(HWND target, UINT msg, WPARAM w, LPARAM l);
  // Repaints when one of the controls changed since the last paint.
  void check_changes();

  // The control with the keyboard focus (null when none).
  HWND focus() const;
  void set_focus(HWND ctl, bool select_all = false);
  // The focus a dialog takes when it opens: the program's, else the first
  // control that takes it.
  void initial_focus();
  // The push button Enter presses: the focused one, else the default one.
  HWND default_button() const;
  // The controls in creation order.
  std::vector<HWND> controls() const;
  // The controls shown, as a screen reader reads them.
  std::vector<display::AccessibleNode> accessible_nodes() const;

 private:
  std::shared_ptr<ControlPainter> painter_of(HWND ctl) const;
  bool takes_focus(HWND ctl) const;
  HWND control_at(POINT pt) const;
  void move_focus(bool forward);
  void press(HWND button);
  void mouse(UINT msg, WPARAM w, LPARAM l);
  bool key_down(UINT vk);
  void update_text_input();
  size_t signature() const;
  void invalidate();

  HWND top_;
  ViewOptions options_;
  HWND focus_ = nullptr;
  HWND pressed_ = nullptr;  // the button the mouse or the space bar holds down
  bool pressed_inside_ = false;
  bool space_down_ = false;
  HWND hot_ = nullptr;
  HWND mouse_target_ = nullptr;  // the control that took the last button press
  bool active_ = true;
  bool text_input_ = false;
  RECT text_input_caret_{0, 0, 0, 0};
  size_t painted_ = 0;
};

// The view of a top-level window, built on first need by the builder the
// window's code set (the builder lays the window out and makes the view).
void set_view_builder(HWND top, std::function<std::shared_ptr<DialogView>()> builder);
std::shared_ptr<DialogView> view_of(HWND top, bool build);
// Ends a window's view and its builder (its window is going).
void drop_view(HWND top);
// For the window procedures of dialogs and boxes: paints on WM_PAINT and
// routes input to the window's view. True when the message was handled.
bool view_message(HWND h, UINT msg, WPARAM w, LPARAM l);
// For the window procedures of the controls: a key or character that
// reaches a control goes to its window's view.
bool control_message(HWND ctl, UINT msg, WPARAM w, LPARAM l);
// A window's position: centred on its owner, or on the work area.
RECT centred_rect(HWND owner, SIZE client);

// Tests: the window (laid out now when it has no view yet) rendered at
// `scale`, painted on its own thread. Null when it is not a window or the
// painting library is missing.
std::unique_ptr<display::Canvas> snapshot(HWND top, double scale = 1);

// Draws a message box's icon (MB_ICONERROR, MB_ICONWARNING,
// MB_ICONINFORMATION, MB_ICONQUESTION) into r.
void draw_box_icon(display::Canvas& c, const RECT& r, UINT icon);

}  // namespace host::ui
