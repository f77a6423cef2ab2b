// The records the window area's files share: windows, classes, per-thread
// queues and their timers, and the process-wide table that holds them.
#pragma once

#include "host/extras.h"
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "annotated_mutex.h"
#include "window_internal.h"

namespace host::win {

using Clock = std::chrono::steady_clock;
struct ThreadQueue;

struct SendSlot {
  bool done = false;
  LRESULT result = 0;
  std::shared_ptr<ThreadQueue> waiter;  // whose queue is woken on completion
};

struct Item {
  MSG msg{};
  std::function<void()> call;      // a closure run on the owning thread
  std::shared_ptr<void> payload;   // kept alive until the procedure returned
  std::shared_ptr<SendSlot> slot;  // set when a sender waits for the result
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  DWORD interval;  // real milliseconds
  TIMERPROC proc;
  Clock::time_point due;
};

struct ThreadQueue {
  DWORD tid = 0;
  kova::Mutex m;
  kova::CondVar cv;
  std::deque<Item> posted GUARDED_BY(m);
  std::deque<Item> sent GUARDED_BY(m);
  std::vector<Timer> timers GUARDED_BY(m);
  bool quit GUARDED_BY(m) = false;
  int quit_code GUARDED_BY(m) = 0;
  bool dead GUARDED_BY(m) = false;
  // The invalid part of each of this thread's shown top-level windows (its
  // bounding rectangle, as BeginPaint gives it), while a desktop shows them.
  struct Invalid {
    RECT rect;
    bool erase;
  };
  std::map<HWND, Invalid> invalid GUARDED_BY(m);
  int in_send = 0;  // the owning thread's alone
};

struct WndClass {
  std::wstring name;
  WNDPROC proc;
  UINT style;
  HINSTANCE instance;
};

struct Window {
  HWND h;
  std::shared_ptr<WndClass> cls;
  std::wstring title;
  WNDPROC proc;
  DWORD style;
  DWORD ex_style;
  HWND parent;
  HMENU id;
  HINSTANCE instance;
  LONG_PTR user_data = 0;
  RECT rect{};
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  DWORD tid;
  std::shared_ptr<ThreadQueue> queue;
};

struct State {
  kova::Mutex mu;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows GUARDED_BY(mu);
  std::vector<HWND> order GUARDED_BY(mu);                                    // creation order, for searches
  std::map<std::wstring, std::shared_ptr<WndClass>> classes GUARDED_BY(mu);  // by lower-case name
  std::map<DWORD, std::weak_ptr<ThreadQueue>> queues GUARDED_BY(mu);
  std::uint32_t next_serial GUARDED_BY(mu) = 1;
  UINT_PTR next_timer GUARDED_BY(mu) = 1;
  HWND focus GUARDED_BY(mu) = nullptr;
  HWND foreground GUARDED_BY(mu) = nullptr;
};

State& state();
// This thread's queue, made on first use.
std::shared_ptr<ThreadQueue> my_queue();
std::shared_ptr<Window> find(HWND h);
// find, with ERROR_INVALID_WINDOW_HANDLE set when there is no such window.
std::shared_ptr<Window> find_or_fail(HWND h);
bool is_top_level(const Window& w);

}  // namespace host::win
