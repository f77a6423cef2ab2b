// Per-thread queues: posted and sent messages, closures run on a window's
// thread, and the message loop that takes them (with WM_PAINT and WM_TIMER).
#include "host/extras.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "annotated_mutex.h"
#include "window_state.h"

namespace host::win {
namespace {

struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (!q) return;
    std::deque<Item> pending;
    {
      kova::MutexLock lk(q->m);
      q->dead = true;
      pending.swap(q->sent);
      q->posted.clear();
    }
    // Senders waiting on this thread get 0, as for a thread that ended.
    for (auto& it : pending) {
      if (!it.slot) continue;
      auto w = it.slot->waiter;
      kova::MutexLock lk(w->m);
      it.slot->done = true;
      w->cv.notify_all();
    }
    kova::MutexLock lk(state().mu);
    state().queues.erase(q->tid);
  }
};
thread_local QueueHolder t_queue;

}  // namespace

std::shared_ptr<ThreadQueue> my_queue() {
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->tid = GetCurrentThreadId();
    kova::MutexLock lk(state().mu);
    state().queues[q->tid] = q;
    t_queue.q = q;
  }
  return t_queue.q;
}

namespace {

void complete(const std::shared_ptr<SendSlot>& slot, LRESULT r) {
  if (!slot) return;
  auto w = slot->waiter;
  kova::MutexLock lk(w->m);
  slot->result = r;
  slot->done = true;
  w->cv.notify_all();
}

void run_sent(Item& it, ThreadQueue& q) {
  LRESULT r = 0;
  ++q.in_send;
  if (it.call) {
    it.call();
  } else {
    r = call_wndproc(it.msg.hwnd, it.msg.message, it.msg.wParam, it.msg.lParam);
  }
  --q.in_send;
  it.payload.reset();
  complete(it.slot, r);
}

// Returns whether anything ran.
bool drain_sent(ThreadQueue& q) {
  bool any = false;
  for (;;) {
    Item it;
    {
      kova::MutexLock lk(q.m);
      if (q.sent.empty()) return any;
      it = std::move(q.sent.front());
      q.sent.pop_front();
    }
    run_sent(it, q);
    any = true;
  }
}

bool matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (filter && filter != m.hwnd) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

POINT no_point() { return POINT{0, 0}; }

// One pass of GetMessage/PeekMessage. Sent messages and closures met on the
// way run here; a waiting caller then gets WM_NULL, so that a modal loop
// whose end they caused sees it at once.
bool fetch(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait) {
  auto q = my_queue();
  const MSG wake{nullptr, WM_NULL, 0, 0, 0, POINT{0, 0}};
  for (;;) {
    if (drain_sent(*q) && wait) {
      *out = wake;
      return true;
    }
    kova::MutexLock lk(q->m);
    if (!q->sent.empty()) continue;
    std::function<void()> fn;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (it->call) {
        fn = std::move(it->call);
        q->posted.erase(it);
        break;
      }
      if (!matches(it->msg, filter, min, max)) continue;
      *out = it->msg;
      if (remove) q->posted.erase(it);
      return true;
    }
    if (fn) {
      lk.unlock();
      fn();
      if (!wait) continue;
      *out = wake;
      return true;
    }
    if (q->quit && (filter == nullptr)) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, GetTickCount(), no_point()};
      if (remove) q->quit = false;
      return true;
    }
    // WM_PAINT comes when nothing else is queued, and stays until the
    // window is validated (BeginPaint, ValidateRect).
    if (matches(MSG{nullptr, WM_PAINT, 0, 0, 0, {}}, nullptr, min, max)) {
      for (auto& [h, inv] : q->invalid) {
        if (filter && filter != h) continue;
        *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), no_point()};
        return true;
      }
    }
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& t : q->timers) {
      if (filter && filter != t.hwnd) continue;
      if (!matches(MSG{t.hwnd, WM_TIMER, 0, 0, 0, {}}, nullptr, min, max)) continue;
      if (t.due <= now) {
        *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), GetTickCount(), no_point()};
        if (remove) t.due = now + std::chrono::milliseconds(t.interval);
        return true;
      }
      next = std::min(next, t.due);
    }
    if (!wait) return false;
    if (next == Clock::time_point::max()) {
      q->cv.wait(lk);
    } else {
      q->cv.wait_until(lk, next);
    }
  }
}

std::shared_ptr<ThreadQueue> queue_of_thread(DWORD tid) {
  kova::MutexLock lk(state().mu);
  auto it = state().queues.find(tid);
  return it == state().queues.end() ? nullptr : it->second.lock();
}

bool push_posted(const std::shared_ptr<ThreadQueue>& q, Item it) {
  kova::MutexLock lk(q->m);
  if (q->dead) return false;
  q->posted.push_back(std::move(it));
  q->cv.notify_all();
  return true;
}

bool push_sent(const std::shared_ptr<ThreadQueue>& q, Item it) {
  kova::MutexLock lk(q->m);
  if (q->dead) return false;
  q->sent.push_back(std::move(it));
  q->cv.notify_all();
  return true;
}

// Waits for slot on this thread's queue while answering messages sent to it.
bool wait_slot(const std::shared_ptr<SendSlot>& slot, UINT timeout_ms) {
  auto q = my_queue();
  auto deadline =
      timeout_ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      kova::MutexLock lk(q->m);
      while (!slot->done && q->sent.empty()) {
        if (deadline == Clock::time_point::max()) {
          q->cv.wait(lk);
        } else if (q->cv.wait_until(lk, deadline) == std::cv_status::timeout && !slot->done && q->sent.empty()) {
          return false;
        }
      }
      if (slot->done) return true;
    }
    drain_sent(*q);
  }
}

}  // namespace

void drain_sent_current() { drain_sent(*my_queue()); }

bool send_notify_with_payload(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, std::shared_ptr<void> payload) {
  auto w = find(hwnd);
  if (!w) return false;
  Item it;
  it.msg = MSG{hwnd, message, wparam, lparam, GetTickCount(), no_point()};
  it.payload = std::move(payload);
  return push_sent(w->queue, std::move(it));
}

}  // namespace host::win

using namespace host::win;

BOOL PostMessageW(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    // Its data pointer would not outlive the call; Windows refuses it too.
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  if (h == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wparam, lparam);
  if (is_remote(h)) return remote_post(h, message, wparam, lparam);
  auto w = find_or_fail(h);
  if (!w) return FALSE;
  Item it;
  it.msg = MSG{h, message, wparam, lparam, GetTickCount(), no_point()};
  if (!push_posted(w->queue, std::move(it))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD tid, UINT message, WPARAM wparam, LPARAM lparam) {
  auto q = tid == GetCurrentThreadId() ? my_queue() : queue_of_thread(tid);
  if (!q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Item it;
  it.msg = MSG{nullptr, message, wparam, lparam, GetTickCount(), no_point()};
  return push_posted(q, std::move(it)) ? TRUE : FALSE;
}

static LRESULT send_message(HWND h, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout_ms, bool* ok) {
  *ok = false;
  if (is_remote(h)) return remote_send(h, message, wparam, lparam, timeout_ms, ok);
  auto w = find_or_fail(h);
  if (!w) return 0;
  if (w->tid == GetCurrentThreadId()) {
    *ok = true;
    return call_wndproc(h, message, wparam, lparam);
  }
  auto slot = std::make_shared<SendSlot>();
  slot->waiter = my_queue();
  Item it;
  it.msg = MSG{h, message, wparam, lparam, GetTickCount(), no_point()};
  it.slot = slot;
  if (!push_sent(w->queue, std::move(it))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!wait_slot(slot, timeout_ms)) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  *ok = true;
  kova::MutexLock lk(slot->waiter->m);
  return slot->result;
}

LRESULT SendMessageW(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  bool ok;
  return send_message(h, message, wparam, lparam, INFINITE, &ok);
}

LRESULT SendMessageTimeoutW(HWND h, UINT message, WPARAM wparam, LPARAM lparam, UINT, UINT timeout_ms,
                            DWORD_PTR* result) {
  bool ok;
  LRESULT r = send_message(h, message, wparam, lparam, host::scaled_ms(timeout_ms), &ok);
  if (result) *result = static_cast<DWORD_PTR>(r);
  return ok ? 1 : 0;
}

BOOL GetMessageW(LPMSG msg, HWND h, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (h && !find(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  fetch(msg, h, min, max, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND h, UINT min, UINT max, UINT remove) {
  if (!msg) return FALSE;
  return fetch(msg, h, min, max, (remove & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  return call_wndproc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code) {
  auto q = my_queue();
  kova::MutexLock lk(q->m);
  q->quit = true;
  q->quit_code = exit_code;
  q->cv.notify_all();
}

BOOL WaitMessage() {
  auto q = my_queue();
  kova::MutexLock lk(q->m);
  if (q->posted.empty() && q->sent.empty() && !q->quit) q->cv.wait_for(lk, std::chrono::milliseconds(50));
  return TRUE;
}

BOOL InSendMessage() { return my_queue()->in_send > 0; }

namespace host {

bool call_on_window_thread(HWND hwnd, const std::function<void()>& fn) {
  auto w = find(hwnd);
  if (!w) return false;
  if (w->tid == GetCurrentThreadId()) {
    fn();
    return true;
  }
  auto slot = std::make_shared<SendSlot>();
  slot->waiter = my_queue();
  Item it;
  it.call = fn;
  it.slot = slot;
  if (!push_sent(w->queue, std::move(it))) return false;
  wait_slot(slot, INFINITE);
  return true;
}

bool post_to_window_thread(HWND hwnd, std::function<void()> fn) {
  auto w = find(hwnd);
  if (!w) return false;
  Item it;
  it.call = std::move(fn);
  return push_posted(w->queue, std::move(it));
}

bool run_loop_until(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace host
