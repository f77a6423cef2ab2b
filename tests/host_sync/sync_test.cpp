// Threads, waits and the objects of one process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/sync.h"
#include "kova_test/support.h"

namespace {
// The kernel's state of a thread of this process: 'S' while it sleeps in a wait.
bool sleeping(DWORD tid) {
  const std::string stat = kova_test::read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE x) : h(x) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  operator HANDLE() const { return h; }
};

DWORD WINAPI report_id(LPVOID p) {
  *static_cast<DWORD*>(p) = GetCurrentThreadId();
  return 77;
}

TEST(Threads, SuspendedThreadRunsOnResumeAndReportsItsExitCode) {
  DWORD seen = 0, id = 0;
  Handle t(CreateThread(nullptr, 0, report_id, &seen, CREATE_SUSPENDED, &id));
  ASSERT_TRUE(t.h);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A while in which a thread not held would have run: no event tells of what does not happen.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_EQ(seen, 0u);  // nothing ran while suspended
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(ResumeThread(t), 0u);  // a running or ended thread is not suspended
}

TEST(Waits, EventsResetAsTheirKindSays) {
  struct Case {
    BOOL manual;
    DWORD second_wait;
  } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
  for (const auto& c : cases) {
    Handle e(CreateEventW(nullptr, c.manual, FALSE, nullptr));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second_wait) << "manual=" << c.manual;
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

TEST(Waits, WaitAnyTakesTheLowestSignalledAndWaitAllTakesNothingUntilAll) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle s(CreateSemaphoreW(nullptr, 1, 5, nullptr));
  HANDLE any[] = {a, b, s};
  EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 2);  // b was auto-reset
  EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_TIMEOUT);

  // Wait-all: with one object unsignalled, the signalled ones stay untaken.
  SetEvent(a);
  HANDLE all[] = {a, s};
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(a);
  ReleaseSemaphore(s, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, all, FALSE, 0), WAIT_TIMEOUT);  // both were taken
}

TEST(Waits, WaitAllWakesWhenTheLastObjectIsSignalledByAnotherThread) {
  Handle a(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle b(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const DWORD waiter = GetCurrentThreadId();
  std::thread setter([&] {
    // Once the waiter sleeps in its wait, so that the wake-up is what ends it.
    kova_test::wait_until([&] { return sleeping(waiter); });
    SetEvent(b);
  });
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(Waits, BadArgumentsFail) {
  Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // wait-any may name one twice
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  int not_a_handle = 0;
  EXPECT_EQ(WaitForSingleObject(&not_a_handle, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(Waits, TimeOutsRunOnTheTestClock) {
  setenv("KOVA_TIME_SCALE", "10000", 1);
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // An hour of program time passes in well under a second.
  EXPECT_EQ(WaitForSingleObject(e, 3600 * 1000), WAIT_TIMEOUT);
  unsetenv("KOVA_TIME_SCALE");
}

TEST(Mutexes, RecursiveForTheOwnerAndReleasedOnlyByIt) {
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // count 2
  DWORD other = 0;
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
}

TEST(Mutexes, OwnerThreadEndingAbandonsIt) {
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));  // the waiter owns it now
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandoned only once
  ReleaseMutex(m);
}

TEST(Mutexes, NamedMutexExistsWhileAHandleIsOpen) {
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Kova.Test.Named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Handle first(CreateMutexW(nullptr, FALSE, L"Kova.Test.Named"));
  ASSERT_TRUE(first.h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  {
    Handle second(CreateMutexA(nullptr, TRUE, "Kova.Test.Named"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Initial ownership is not granted for a mutex that existed.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_ABANDONED);  // that thread ended owning it
    Handle opened(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Local\\Kova.Test.Named"));
    EXPECT_TRUE(opened.h);
    EXPECT_TRUE(ReleaseMutex(opened));  // one object behind every handle
    // Names are case-sensitive, as kernel object names are.
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"kova.test.named"), nullptr);
  }
  CloseHandle(first.h);
  first.h = nullptr;
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Kova.Test.Named"), nullptr);
}

TEST(Semaphores, CountsWithinTheirMaximum) {
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
  Handle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST(Locks, CriticalSectionAndInterlockedKeepCountsExact) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long plain = 0;
  LONG atomic_count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);  // re-entered by its owner
        ++plain;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
        InterlockedIncrement(&atomic_count);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 20000);
  EXPECT_EQ(atomic_count, 20000);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);

  LONG v = 5;
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedExchange(&v, 1), 12);
  EXPECT_EQ(InterlockedDecrement(&v), 0);
}
}  // namespace
