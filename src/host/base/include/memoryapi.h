// Virtual memory: whole pages taken from the system and given back to it,
// apart from the heap, for buffers that a burst of work needs for a while.
#pragma once

#include "host/base.h"

#ifndef MEM_COMMIT
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000
#define PAGE_READWRITE 0x04
#endif

// Reserves and commits `size` bytes (rounded up to whole pages) of zeroed,
// writable memory at an address the system chooses: `address` null, `type`
// MEM_COMMIT | MEM_RESERVE and `protect` PAGE_READWRITE. Null on failure,
// with ERROR_INVALID_PARAMETER for any other use or ERROR_NOT_ENOUGH_MEMORY.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
// MEM_RELEASE with size 0 gives back the whole region VirtualAlloc returned.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
