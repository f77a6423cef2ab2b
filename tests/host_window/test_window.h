// Windows whose procedure is a lambda, for the window tests.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>

namespace wt {
using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

inline std::mutex& mu() {
  static std::mutex m;
  return m;
}
inline std::map<HWND, Handler>& handlers() {
  static std::map<HWND, Handler> h;
  return h;
}
inline Handler*& pending() {
  thread_local Handler* p = nullptr;
  return p;
}

inline LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Handler fn;
  {
    std::lock_guard<std::mutex> lk(mu());
    if (m == WM_NCCREATE && pending()) handlers()[h] = *pending();
    auto it = handlers().find(h);
    if (it != handlers().end()) fn = it->second;
  }
  if (fn) {
    LRESULT r = fn(h, m, w, l);
    if (r != -12345) return r;
  }
  return DefWindowProcW(h, m, w, l);
}

// A handler returns -12345 to leave a message to DefWindowProcW.
inline HWND make(const wchar_t* cls, const wchar_t* title, Handler fn) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassW(&wc);  // a second registration fails; the class stands
  pending() = &fn;
  HWND h = CreateWindowExW(0, cls, title, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  pending() = nullptr;
  return h;
}
constexpr LRESULT kDefault = -12345;
}  // namespace wt
