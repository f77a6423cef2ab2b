// The main program as the upgrade programs see it: a top-level window titled
// "柯斯翎" whose loop ends at WM_QUIT. Every event goes as one line to
// $KOVA_ROOT/main.log: "start <name> <args>", "message <n>" for the window
// messages of the upgrade programs, "quit". Started under another name (an
// installer of a test package) it logs its start and ends at once.
#include <windows.h>

#include <host/extras.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
void log_line(const std::string& line) {
  const char* root = std::getenv("KOVA_ROOT");
  if (!root) return;
  if (FILE* f = std::fopen((std::string(root) + "/main.log").c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= WM_USER + 200 && msg <= WM_USER + 300) {
    log_line("message " + std::to_string(msg - WM_USER));
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}
}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.find_last_of("/\\") + 1);
  std::string line = "start " + name;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  log_line(line);
  if (name != "Kestrovane.exe") return 0;
  WNDCLASSW cls{};
  cls.lpfnWndProc = proc;
  cls.lpszClassName = L"KestrovaneTestMain";
  RegisterClassW(&cls);
  HWND wnd = CreateWindowExW(0, L"KestrovaneTestMain", L"柯斯翎", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
  if (!wnd) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  log_line("quit");
  return 0;
}
