// The host's base area: last error, the test clock, file times and handles, as Windows behaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "host/base.h"
#include "host/extras.h"
#include "kova_test/support.h"

TEST(LastError, IsPerThread) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}

// The ids are asked of the system once; a forked child has ids of its own.
TEST(ProcessAndThreadIds, AreTheSystemsOwnAlsoInAForkedChildAndOtherThreads) {
  const DWORD pid = GetCurrentProcessId(), tid = GetCurrentThreadId();
  EXPECT_EQ(pid, static_cast<DWORD>(::getpid()));
  EXPECT_EQ(tid, static_cast<DWORD>(::syscall(SYS_gettid)));
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, tid);
  EXPECT_NE(other, 0u);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own = GetCurrentProcessId() == static_cast<DWORD>(::getpid()) && GetCurrentProcessId() != pid &&
                     GetCurrentThreadId() == static_cast<DWORD>(::syscall(SYS_gettid));
    ::_exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentProcessId(), pid);
}

TEST(TimeScale, ShortensSleepsAndSpeedsTicks) {
  setenv("KOVA_TIME_SCALE", "1000", 1);
  DWORD t0 = GetTickCount();
  auto real0 = std::chrono::steady_clock::now();
  Sleep(20000);  // the sleep under test, shortened by the scale
  auto real = std::chrono::steady_clock::now() - real0;
  DWORD ticks = GetTickCount() - t0;
  unsetenv("KOVA_TIME_SCALE");
  EXPECT_LT(real, std::chrono::seconds(2));
  EXPECT_GE(ticks, 20000u);
  EXPECT_EQ(host::scaled_ms(INFINITE), INFINITE);
}

// The scale as the environment holds it at each call, however the variable
// and the ones around it came and went.
TEST(TimeScale, FollowsEveryChangeOfTheEnvironment) {
  unsetenv("KOVA_TIME_SCALE");
  EXPECT_EQ(host::time_scale(), 1.0);
  struct Step {
    const char* what;
    std::function<void()> change;
    double scale;
  };
  const Step steps[] = {
      {"set", [] { setenv("KOVA_TIME_SCALE", "10", 1); }, 10},
      {"set again", [] { setenv("KOVA_TIME_SCALE", "20", 1); }, 20},
      {"another one added", [] { setenv("KOVA_TEST_OTHER_A", "x", 1); }, 20},
      {"taken out", [] { unsetenv("KOVA_TIME_SCALE"); }, 1},
      {"another one added while it is out", [] { setenv("KOVA_TEST_OTHER_B", "y", 1); }, 1},
      {"another one taken out while it is out", [] { unsetenv("KOVA_TEST_OTHER_A"); }, 1},
      {"set after that", [] { setenv("KOVA_TIME_SCALE", "30", 1); }, 30},
      {"one before it taken out", [] { unsetenv("KOVA_TEST_OTHER_B"); }, 30},
      {"not a number", [] { setenv("KOVA_TIME_SCALE", "fast", 1); }, 1},
      {"taken out last", [] { unsetenv("KOVA_TIME_SCALE"); }, 1},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(host::time_scale(), step.scale) << step.what;
    EXPECT_EQ(host::time_scale(), step.scale) << step.what << ", asked again";
  }
}

TEST(FileTime, RoundTripsSystemTimeAndRejectsBadDates) {
  SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 123};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.wMilliseconds, 123);
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 1970-01-01 is the Unix epoch.
  SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ULL);
}

namespace {
struct Probe : host::KernelObject {
  explicit Probe(bool* gone) : gone(gone) {}
  ~Probe() override { *gone = true; }
  const char* kind() const override { return "probe"; }
  bool* gone;
};
}  // namespace

TEST(Handles, CloseReleasesAndStaleHandlesFail) {
  bool gone = false;
  HANDLE h = host::make_handle(new Probe(&gone));
  ASSERT_NE(host::handle_cast<Probe>(h), nullptr);
  host::handle_cast<Probe>(h)->add_ref();
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(gone);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(gone);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));
}

// A process's first tick counts from the moment that call takes the origin,
// never from before it: a count from below zero came out, converted to an
// unsigned count, as a tick far in the future (found by the fuzzers' first
// tick under the test clock).
TEST(Ticks, AProcesssFirstTickCountsFromItsOwnStart) {
  setenv("KOVA_TIME_SCALE", "1000", 1);
  std::string out;
  const int rc = kova_test::run({FIRST_TICK_PROGRAM}, &out);
  unsetenv("KOVA_TIME_SCALE");
  ASSERT_EQ(rc, 0) << out;
  const unsigned long long first = std::stoull(out);
  EXPECT_GE(first, 1000u) << out;
  EXPECT_LT(first, 1000u + 60000u) << out;
}

// The debugger's text, when a file takes it, lands there whole and is the user's alone.
TEST(DebugOutput, GoesToTheNamedFileWhichIsTheUsersAlone) {
  const std::string file = kova_test::root() + "/debug.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KOVA_DEBUG_LOG", file.c_str(), 1);
    OutputDebugStringA("first line\n");
    OutputDebugStringW(L"second line\n");
    _exit(0);
  }
  int status = 1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(kova_test::read_file(file), "first line\nsecond line\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
