// The C library's allocator is the process heap. glibc keeps freed memory in
// its arenas for the next allocation, which is what makes a repeated large
// block cheap, but malloc_trim does not shrink the free end of an arena other
// than the main one, where a worker thread's large blocks end up. So a
// compaction lowers the limit for keeping a free end, frees a block on the
// calling thread (which trims its arena's end to that limit), trims every
// arena and raises the limit again. The limits are fixed from the first
// compaction on: glibc's own adjustment would hand each large block to the
// system and take it back, faulting its pages in again every time.
#include "heapapi.h"

#include <malloc.h>

#include <cstdlib>

namespace {
// Any stable non-null value: the heap has no object of its own.
char g_process_heap;
// glibc's own upper bound for blocks served from an arena on 64-bit systems.
constexpr int kLargestArenaBlock = 32 * 1024 * 1024;
// Kept between compactions: a free end this large stays for the next block.
constexpr int kKeptFreeEnd = 64 * 1024 * 1024;
// During a compaction.
constexpr int kCompactedFreeEnd = 128 * 1024;
// Freeing a block of at least 64 KB makes glibc look at its arena's free end.
constexpr size_t kTrimmingBlock = 256 * 1024;
}  // namespace

HANDLE GetProcessHeap() { return &g_process_heap; }

SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (heap != &g_process_heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  ::mallopt(M_MMAP_THRESHOLD, kLargestArenaBlock);
  ::mallopt(M_TRIM_THRESHOLD, kCompactedFreeEnd);
  if (void* p = std::malloc(kTrimmingBlock)) {
    static_cast<volatile char*>(p)[0] = 0;
    std::free(p);
  }
  ::malloc_trim(0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeEnd);
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}
