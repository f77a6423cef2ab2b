// Peer program of the cross-process window tests. Its window "柯斯翎" answers:
// WM_USER+10 by posting WM_USER+246 (wParam = how many it got) to the
// tester's window, WM_COPYDATA by sending the text back with "echo:" before
// it, and WM_CLOSE by ending. "window_peer --user UID" (started by root)
// runs as that user from the start.
#include <windows.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
int g_wakeups = 0;

LRESULT CALLBACK peer_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_USER + 10: {
      ++g_wakeups;
      HWND tester = FindWindowW(L"KovaTester", nullptr);
      if (tester) PostMessageW(tester, WM_USER + 246, g_wakeups, static_cast<LPARAM>(w + l));
      return 0;
    }
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
      std::string text = "echo:" + std::string(static_cast<const char*>(cds->lpData), cds->cbData);
      COPYDATASTRUCT back{cds->dwData + 1, static_cast<DWORD>(text.size()), text.data()};
      SendMessageW(reinterpret_cast<HWND>(w), WM_COPYDATA, reinterpret_cast<WPARAM>(h),
                   reinterpret_cast<LPARAM>(&back));
      return static_cast<LRESULT>(cds->cbData);
    }
    case WM_DESTROY:
      PostQuitMessage(3);
      return 0;
  }
  return DefWindowProcW(h, m, w, l);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--user") {
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 2;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = peer_proc;
  wc.lpszClassName = L"KovaPeer";
  RegisterClassW(&wc);
  if (!CreateWindowExW(0, L"KovaPeer", L"柯斯翎", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr))
    return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  return static_cast<int>(msg.wParam);
}
