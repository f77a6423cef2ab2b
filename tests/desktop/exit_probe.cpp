// A program that ends while the desktop is busy with it, as Update.exe ends
// right after its balloon: `exit_probe window` keeps a thread making,
// showing and hiding windows and returns from main while it does;
// `exit_probe balloon` puts an icon in the tray with a balloon and does the
// same. Its exit status is 0 when it ended as it meant to.
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

LRESULT CALLBACK probe_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

// Windows come and go on a thread of their own until the process ends.
void show_windows() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = probe_proc;
  wc.lpszClassName = L"ExitProbe";
  RegisterClassW(&wc);
  // The first one shows from here, so that the desktop has started.
  HWND first = CreateWindowExW(0, L"ExitProbe", L"exit probe", WS_POPUP | WS_CAPTION, 20, 20, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
  ShowWindow(first, SW_SHOW);
  std::thread([] {
    for (int i = 0;; ++i) {
      std::wstring title = L"exit probe " + std::to_wstring(i);
      HWND h = CreateWindowExW(0, L"ExitProbe", title.c_str(), WS_POPUP | WS_CAPTION, 40 + 10 * (i % 8),
                               40 + 10 * (i % 8), 300, 200, nullptr, nullptr, nullptr, nullptr);
      ShowWindow(h, SW_SHOW);
      if (i % 2) ShowWindow(h, SW_HIDE);
      if (i >= 3) DestroyWindow(h);
    }
  }).detach();
  Sleep(50);
}

void show_balloon() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = probe_proc;
  wc.lpszClassName = L"ExitProbeTray";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, L"ExitProbeTray", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = h;
  d.uID = 1;
  d.uFlags = NIF_TIP | NIF_INFO;
  wcscpy(d.szTip, L"exit probe");
  wcscpy(d.szInfoTitle, L"柯斯翎提示");
  wcscpy(d.szInfo, L"没有获取到更新内容");
  Shell_NotifyIconW(NIM_ADD, &d);
  // And a window on its way to the screen, as the balloon leaves.
  show_windows();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "window";
  if (std::strcmp(mode, "balloon") == 0) {
    show_balloon();
  } else {
    show_windows();
  }
  return 0;
}
