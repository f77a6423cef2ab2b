// The C library's allocator is the process heap. glibc keeps freed memory in
// its arenas (and raises its limit for returning large blocks after each one
// is freed), so compacting asks it to trim every arena.
#include "heapapi.h"

#include <malloc.h>

namespace {
// Any stable non-null value: the heap has no object of its own.
char g_process_heap;
}  // namespace

HANDLE GetProcessHeap() { return &g_process_heap; }

SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (heap != &g_process_heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  ::malloc_trim(0);
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}
