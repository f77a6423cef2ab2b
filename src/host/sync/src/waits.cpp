// Waits, threads, events, semaphores, critical sections and interlocked
// operations.
//
// One lock and one condition variable serve every waitable object of the
// process: a wait looks at all its objects under the lock, so wait-all takes
// its objects in one step, and any change wakes every waiter to look again.
#include "host/extras.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host/sync.h"
#include "host/waitable.h"

namespace host {
namespace {
kova::CondVar& wait_cv() {
  static auto* cv = new kova::CondVar;  // outlives static destructors
  return *cv;
}

// How often a wait on an object that another process changes looks again.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool state) : manual_(manual), state_(state) {}
  const char* kind() const override { return "event"; }
  bool signalled(DWORD) override REQUIRES(wait_lock()) { return state_; }
  bool acquire(DWORD) override REQUIRES(wait_lock()) {
    if (!manual_) state_ = false;
    return false;
  }
  void set(bool s) REQUIRES(wait_lock()) { state_ = s; }

 private:
  const bool manual_;
  bool state_ GUARDED_BY(wait_lock());
};

class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), max_(maximum) {}
  const char* kind() const override { return "semaphore"; }
  bool signalled(DWORD) override REQUIRES(wait_lock()) { return count_ > 0; }
  bool acquire(DWORD) override REQUIRES(wait_lock()) {
    --count_;
    return false;
  }
  bool release(LONG n, LONG* previous) REQUIRES(wait_lock()) {
    if (n <= 0 || n > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_ GUARDED_BY(wait_lock());
  const LONG max_;
};

class ThreadObject : public Waitable {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID param, bool suspended)
      : start_(start), param_(param), suspend_(suspended ? 1 : 0) {}
  const char* kind() const override { return "thread"; }
  bool signalled(DWORD) override REQUIRES(wait_lock()) { return done_; }

  void run() {
    {
      kova::MutexLock lk(wait_lock());
      tid_ = GetCurrentThreadId();
      wait_cv().notify_all();
      while (suspend_ != 0) wait_cv().wait(lk);
    }
    DWORD code = start_(param_);
    {
      kova::MutexLock lk(wait_lock());
      exit_code_ = code;
      done_ = true;
    }
    wake_waiters();
  }

  DWORD tid_ GUARDED_BY(wait_lock()) = 0;
  LPTHREAD_START_ROUTINE start_;
  LPVOID param_;
  DWORD suspend_ GUARDED_BY(wait_lock());
  DWORD exit_code_ GUARDED_BY(wait_lock()) = STILL_ACTIVE;
  bool done_ GUARDED_BY(wait_lock()) = false;
};

std::chrono::steady_clock::time_point deadline_after(DWORD real_ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
}

// Holds a reference to each object for the length of a wait, so that a
// handle closed by another thread meanwhile does not pull the object away.
struct WaitSet {
  std::vector<Waitable*> objects;
  ~WaitSet() {
    for (auto* o : objects) o->release();
  }
};

DWORD wait_for(WaitSet& set, bool wait_all, DWORD milliseconds) {
  const DWORD real = scaled_ms(milliseconds);
  const bool forever = real == INFINITE;
  const auto deadline = forever ? std::chrono::steady_clock::time_point::max() : deadline_after(real);
  const DWORD tid = GetCurrentThreadId();
  auto& objs = set.objects;
  const DWORD n = static_cast<DWORD>(objs.size());

  kova::MutexLock lk(wait_lock());
  for (;;) {
    bool polling = false;
    for (auto* o : objs) polling = polling || o->needs_polling();

    if (wait_all) {
      bool all = true;
      for (auto* o : objs) {
        if (!o->signalled(tid)) {
          all = false;
          break;
        }
      }
      if (all) {
        DWORD abandoned = n;
        for (DWORD i = 0; i < n; ++i) {
          if (objs[i]->acquire(tid) && abandoned == n) abandoned = i;
        }
        return abandoned == n ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
      }
    } else {
      for (DWORD i = 0; i < n; ++i) {
        if (objs[i]->signalled(tid)) {
          bool abandoned = objs[i]->acquire(tid);
          for (DWORD j = 0; j < n; ++j)
            if (j != i) objs[j]->settle();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    for (auto* o : objs) o->settle();

    auto now = std::chrono::steady_clock::now();
    if (!forever && now >= deadline) return WAIT_TIMEOUT;
    if (polling) {
      auto until = std::min(deadline, now + kPollInterval);
      wait_cv().wait_until(lk, until);
    } else if (forever) {
      wait_cv().wait(lk);
    } else {
      wait_cv().wait_until(lk, deadline);
    }
  }
}

bool collect(DWORD count, const HANDLE* handles, WaitSet* set) {
  for (DWORD i = 0; i < count; ++i) {
    auto* w = handle_cast<Waitable>(handles[i]);
    if (!w) return false;
    w->add_ref();
    set->objects.push_back(w);
  }
  return true;
}
}  // namespace

kova::Mutex& wait_lock() {
  static auto* m = new kova::Mutex;  // outlives static destructors
  return *m;
}

void wake_waiters() { wait_cv().notify_all(); }

}  // namespace host

using host::Waitable;

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  host::WaitSet set;
  if (!host::collect(count, objects, &set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (wait_all) {
    auto sorted = set.objects;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      // One object twice cannot be taken "all at once".
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  return host::wait_for(set, wait_all != FALSE, milliseconds);
}

// ---- threads

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* obj = new (std::nothrow) host::ThreadObject(start, parameter, (flags & CREATE_SUSPENDED) != 0);
  if (!obj) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE h = host::make_handle(obj);
  obj->add_ref();  // the thread's own reference, dropped when it ends
  try {
    std::thread([obj] {
      obj->run();
      obj->release();
    }).detach();
  } catch (const std::exception&) {
    obj->release();
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is the kernel's id of the new thread; wait until it has told it.
  DWORD tid;
  {
    kova::MutexLock lk(host::wait_lock());
    while (obj->tid_ == 0) host::wait_cv().wait(lk);
    tid = obj->tid_;
  }
  if (thread_id) *thread_id = tid;
  return h;
}

DWORD ResumeThread(HANDLE thread) {
  auto* t = host::handle_cast<host::ThreadObject>(thread);
  if (!t) return static_cast<DWORD>(-1);
  DWORD previous;
  {
    kova::MutexLock lk(host::wait_lock());
    previous = t->suspend_;
    if (t->suspend_ > 0) --t->suspend_;
  }
  host::wake_waiters();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto* t = host::handle_cast<host::ThreadObject>(thread);
  if (!t) return FALSE;
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kova::MutexLock lk(host::wait_lock());
  *exit_code = t->done_ ? t->exit_code_ : STILL_ACTIVE;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto* t = host::handle_cast<host::ThreadObject>(thread);
  if (!t) return 0;
  kova::MutexLock lk(host::wait_lock());
  return t->tid_;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

// ---- events

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return host::make_handle(new host::EventObject(manual_reset != FALSE, initial_state != FALSE));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateEventW(security, manual_reset, initial_state, nullptr);
}

static BOOL set_event_state(HANDLE event, bool state) {
  auto* e = host::handle_cast<host::EventObject>(event);
  if (!e) return FALSE;
  {
    kova::MutexLock lk(host::wait_lock());
    e->set(state);
  }
  if (state) host::wake_waiters();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return set_event_state(event, true); }
BOOL ResetEvent(HANDLE event) { return set_event_state(event, false); }

// ---- semaphores

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  if (initial_count < 0 || maximum_count <= 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return host::make_handle(new host::SemaphoreObject(initial_count, maximum_count));
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initial_count, LONG maximum_count, LPCSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateSemaphoreW(security, initial_count, maximum_count, nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  auto* s = host::handle_cast<host::SemaphoreObject>(semaphore);
  if (!s) return FALSE;
  bool ok;
  {
    kova::MutexLock lk(host::wait_lock());
    ok = s->release(release_count, previous_count);
  }
  if (!ok) {
    SetLastError(release_count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  host::wake_waiters();
  return TRUE;
}

// ---- critical sections

namespace {
std::recursive_mutex* cs_lock(LPCRITICAL_SECTION cs) { return static_cast<std::recursive_mutex*>(cs->lock); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->lock = new std::recursive_mutex;
  cs->LockCount = -1;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->LockSemaphore = nullptr;
  cs->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin_count) {
  InitializeCriticalSection(cs);
  cs->SpinCount = spin_count;
  return TRUE;
}

static void note_entered(LPCRITICAL_SECTION cs) {
  // Only the owner writes these, so they need no lock of their own.
  cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
  ++cs->RecursionCount;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  cs_lock(cs)->lock();
  note_entered(cs);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs_lock(cs)->try_lock()) return FALSE;
  note_entered(cs);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (--cs->RecursionCount == 0) cs->OwningThread = nullptr;
  cs_lock(cs)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete cs_lock(cs);
  cs->lock = nullptr;
}

// ---- interlocked

LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the initial value, whether or not it was exchanged
}
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
