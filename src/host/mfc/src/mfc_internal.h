// Seams between the files of the MFC layer.
#pragma once

#include "host/extras.h"
#include <string>

#include "afxwin.h"

namespace host::mfc::detail {
// The window procedure of a control class the layer implements itself, or
// null for a plain one.
WNDPROC control_proc(const std::wstring& cls);
// A label's text as a name: "文件名(&N):" and "PIN码：" name "文件名" and "PIN码".
std::wstring plain_name(const std::wstring& text);
}  // namespace host::mfc::detail
