// The window style every modal dialog and message box of the main program is
// created with: a visible, captioned pop-up with a system menu that clips its
// children, as the skin's dialogs were drawn for. The pages and the main window
// share it, so a dialog never looks different for who opened it.
#pragma once

#include <windows.h>

namespace kova {
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kDialogExStyle = WS_EX_WINDOWEDGE;
static_assert(kDialogStyle == 0x96C80000, "the dialogs' style is the one their skin was drawn for");
}  // namespace kova
