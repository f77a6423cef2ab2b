// Heap compaction and virtual memory: what the process and its worker threads freed goes back to the system.
#include <gtest/gtest.h>
#include <heapapi.h>
#include <memoryapi.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {
// The process's resident anonymous memory in kB.
long AnonymousKb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Anonymous:") {
      in >> value;
      return value;
    }
    std::getline(in, key);
  }
  return -1;
}
}  // namespace

TEST(Heap, CompactsOnlyTheProcessHeap) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);
  SetLastError(0);
  HeapCompact(heap, HEAP_NO_SERIALIZE);
  EXPECT_EQ(GetLastError(), 0u);
  int other = 0;
  EXPECT_EQ(HeapCompact(&other, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// What a worker thread freed (large blocks that its arena kept for the next
// one) goes back to the system when that thread compacts the heap, and a
// large block allocated after that still works.
TEST(Heap, GivesBackWhatAWorkerThreadFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the heap";
#else
  constexpr size_t kBlock = 24u << 20;
  long before = 0, held = 0, after = 0;
  std::thread worker([&] {
    HeapCompact(GetProcessHeap(), 0);  // from here on large blocks come from the arena
    before = AnonymousKb();
    for (int i = 0; i < 2; ++i) {
      char* p = static_cast<char*>(std::malloc(kBlock));
      ASSERT_NE(p, nullptr);
      std::memset(p, 1, kBlock);
      held = AnonymousKb();
      std::free(p);
    }
    HeapCompact(GetProcessHeap(), 0);
    after = AnonymousKb();
    char* again = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(again, nullptr);
    std::memset(again, 2, kBlock);
    std::free(again);
  });
  worker.join();
  EXPECT_GT(held - before, 20L * 1024);
  EXPECT_LT(after - before, 4L * 1024) << "before " << before << " kB, holding " << held << " kB, after " << after;
#endif
}

// A region comes zeroed and writable and goes back to the system whole, so
// that a burst's buffers do not stay with the process; misuse is refused.
TEST(VirtualMemory, ARegionIsZeroedWritableAndGivenBackWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kCounted = false;  // the sanitizers keep memory of their own
#else
  constexpr bool kCounted = true;
#endif
  constexpr size_t kSize = 8u << 20;
  const long before = kCounted ? AnonymousKb() : 0;
  char* p = static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[kSize - 1], 0);
  std::memset(p, 7, kSize);
  if (kCounted) {
    EXPECT_GT(AnonymousKb() - before, 7L * 1024);
  }
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  if (kCounted) {
    EXPECT_LT(AnonymousKb() - before, 1024L);
  }

  SetLastError(0);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
  char* q = static_cast<char*>(VirtualAlloc(nullptr, 100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(VirtualFree(q, 100, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(VirtualFree(q + 1, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(q, 0, MEM_RELEASE));
}
