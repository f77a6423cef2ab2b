// Seams between the files of the MFC layer.
#pragma once

#include "host/extras.h"
#include <string>
#include <vector>

#include "afxwin.h"
#include "host/display.h"

namespace host::mfc::detail {
// The window procedure of a control class the layer implements itself, or
// null for a plain one.
WNDPROC control_proc(const std::wstring& cls);
// A label's text as a name: "文件名(&N):" and "PIN码：" name "文件名" and "PIN码".
std::wstring plain_name(const std::wstring& text);

// A dialog laid out in pixels: its client size and its controls' rectangles
// in the template's order.
struct DialogLayout {
  SIZE client{0, 0};
  std::vector<RECT> items;
  display::Font font;
};
DialogLayout layout_dialog(const DialogTemplate& t);
// The list view's painter joins the dialogs' views (once).
void register_list_painter();
}  // namespace host::mfc::detail
