// Heap compaction: the process heap gives back what it and its worker threads freed.
#include <gtest/gtest.h>
#include <heapapi.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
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
#endif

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
