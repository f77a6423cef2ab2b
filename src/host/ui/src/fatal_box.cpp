// FatalAppExitW's message box: Windows shows the message in a box with one
// button and ends the process once the user has closed it. The crash area
// calls this once the user interface is part of the process.
#include "host/extras.h"

#include <string>

#include "host/crash.h"
#include "host/display.h"
#include "host/ui.h"

namespace {

// Titled with the program's file name, as Windows titles the box.
std::wstring caption() {
  wchar_t path[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n < MAX_PATH ? n : 0);
  size_t slash = p.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? p : p.substr(slash + 1)) + L" - 致命应用程序退出";
}

void show_fatal_box(const std::wstring& message) {
  // A box that nobody can answer would keep the ending process for ever:
  // without a responder or a person at the desktop, the error stream has the
  // message and that is all.
  if (!host::ui::responder() && !host::display::active()) return;
  MessageBoxW(nullptr, message.c_str(), caption().c_str(), MB_OK | MB_ICONSTOP);
}

const bool g_attached = [] {
  host::set_fatal_message_sink(&show_fatal_box);
  return true;
}();

}  // namespace
