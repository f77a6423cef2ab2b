// Virtual memory regions as anonymous mappings. Windows finds a region's
// size from its address alone, munmap needs it: each mapping starts with a
// page that records its length, and the caller gets the pages behind it.
#include "memoryapi.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {
size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}
}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  const size_t page = page_size();
  if (address || size == 0 || size > SIZE_MAX - 2 * page || type != (MEM_COMMIT | MEM_RESERVE) ||
      protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t whole = (size + page - 1) / page * page + page;
  void* p = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *static_cast<size_t*>(p) = whole;
  // The record is the system's: a write in front of the region faults.
  ::mprotect(p, page, PROT_READ);
  return static_cast<char*>(p) + page;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  const size_t page = page_size();
  if (!address || size != 0 || type != MEM_RELEASE || reinterpret_cast<std::uintptr_t>(address) % page != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* start = static_cast<char*>(address) - page;
  if (::munmap(start, *reinterpret_cast<const size_t*>(start)) != 0) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  return TRUE;
}
