// fake-tonghe TITLE STEP...: the outside tax-service program, for the tests.
// It owns a top-level window named TITLE ("-": none until a window step),
// sends the main program ("柯斯翎") its JSON requests by WM_COPYDATA and
// prints every reply it gets.
//
// Steps, in order:
//   send:JSON          a request (UTF-8 here, sent in the ANSI code page, with its zero byte)
//   send-anon:JSON     the same without the sender's window in wParam
//   send-size:N        N bytes of "x" without a zero byte (a huge request)
//   wait:N             until N replies arrived in all
//   wait-for:TEXT      until a reply containing TEXT arrived
//   sleep:MS           keeps answering messages for MS milliseconds (real time)
//   user:UID           goes on as that user (when started by root)
//   window:TITLE       opens (another) window named TITLE and prints "window TITLE"
//   hang:MS            from now on takes MS milliseconds to handle each reply (a hung window)
// Output, one line each: "sent <result> <error>", "reply <text>" (UTF-8 as
// received), then "done", or "timeout" when a wait took longer than 60 s.
// Exit status: 0 done, 2 no main window, 3 timeout.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::vector<std::string> g_replies;
int g_hang_ms = 0;

std::string Ansi(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
  int m = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m > 0 ? m : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &out[0], m, nullptr, nullptr);
  if (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

LRESULT CALLBACK PeerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
    std::string text;
    if (cds && cds->lpData) text.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::printf("reply %s\n", text.c_str());
    std::fflush(stdout);
    if (g_hang_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_hang_ms));
    g_replies.push_back(text);
    return TRUE;
  }
  return DefWindowProcW(h, m, w, l);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Answers messages until done() holds; false after 60 s.
template <class F>
bool PumpUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Send(HWND self, HWND main_wnd, const std::string& bytes, bool with_zero, bool anonymous) {
  std::string data = bytes;
  if (with_zero) data.push_back('\0');
  COPYDATASTRUCT cds{0, static_cast<DWORD>(data.size()), data.data()};
  SetLastError(0);
  LRESULT r = SendMessageW(main_wnd, WM_COPYDATA, anonymous ? 0 : reinterpret_cast<WPARAM>(self),
                           reinterpret_cast<LPARAM>(&cds));
  std::printf("sent %ld %lu\n", static_cast<long>(r), static_cast<unsigned long>(GetLastError()));
  std::fflush(stdout);
}

HWND OpenWindow(const std::string& title_utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, title_utf8.c_str(), -1, nullptr, 0);
  std::wstring title(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, title_utf8.c_str(), -1, &title[0], n);
  title.resize(wcslen(title.c_str()));
  return CreateWindowExW(0, L"TongheTestWnd", title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                         nullptr);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-tonghe TITLE STEP...\n");
    return 1;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = L"TongheTestWnd";
  RegisterClassW(&wc);
  HWND self = nullptr;
  if (std::string(argv[1]) != "-" && !(self = OpenWindow(argv[1]))) return 1;
  HWND main_wnd = FindWindowW(nullptr, L"柯斯翎");
  if (!main_wnd) {
    std::printf("no main window\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon), arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "send" || verb == "send-anon") {
      Send(self, main_wnd, Ansi(arg), true, verb == "send-anon");
    } else if (verb == "send-size") {
      Send(self, main_wnd, std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x'), false, false);
    } else if (verb == "wait") {
      const size_t want = std::strtoul(arg.c_str(), nullptr, 10);
      if (!PumpUntil([&] { return g_replies.size() >= want; })) {
        std::printf("timeout\n");
        return 3;
      }
    } else if (verb == "wait-for") {
      size_t seen = 0;
      bool found = false;
      if (!PumpUntil([&] {
            for (; seen < g_replies.size(); ++seen)
              if (g_replies[seen].find(arg) != std::string::npos) found = true;
            return found;
          })) {
        std::printf("timeout\n");
        return 3;
      }
    } else if (verb == "sleep") {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(arg.c_str()));
      PumpUntil([&] { return std::chrono::steady_clock::now() >= end; });
    } else if (verb == "hang") {
      g_hang_ms = std::atoi(arg.c_str());
    } else if (verb == "window") {
      if (!(self = OpenWindow(arg))) return 1;
      std::printf("window %s\n", arg.c_str());
    } else if (verb == "user") {
      const uid_t uid = static_cast<uid_t>(std::strtoul(arg.c_str(), nullptr, 10));
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 1;
    }
    std::fflush(stdout);
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
