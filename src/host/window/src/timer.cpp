// Timers: WM_TIMER entries of a thread's queue, due on the test clock's scale.
#include "host/extras.h"
#include <algorithm>
#include <chrono>

#include "annotated_mutex.h"
#include "window_state.h"

using namespace host::win;

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (h) {
    auto w = find_or_fail(h);
    if (!w) return 0;
    q = w->queue;
  } else {
    q = my_queue();
    kova::MutexLock lk(state().mu);
    id = 0x7FFF0000 + state().next_timer++;
  }
  DWORD interval = std::max<DWORD>(1, host::scaled_ms(std::max<UINT>(elapse_ms, 10)));
  kova::MutexLock lk(q->m);
  auto due = Clock::now() + std::chrono::milliseconds(interval);
  for (auto& t : q->timers) {
    if (t.hwnd == h && t.id == id) {
      t.interval = interval;
      t.proc = proc;
      t.due = due;
      q->cv.notify_all();
      return h ? 1 : id;
    }
  }
  q->timers.push_back(Timer{h, id, interval, proc, due});
  q->cv.notify_all();
  return h ? 1 : id;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (h) {
    auto w = find(h);
    if (!w) return FALSE;
    q = w->queue;
  } else {
    q = my_queue();
  }
  kova::MutexLock lk(q->m);
  auto before = q->timers.size();
  q->timers.erase(
      std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; }),
      q->timers.end());
  return q->timers.size() != before;
}
