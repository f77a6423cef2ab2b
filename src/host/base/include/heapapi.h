// The process heap: what the suite's code asks of it is that free space it
// no longer uses goes back to the system.
#pragma once

#include "host/base.h"

// The default heap of the process (one for the whole process).
HANDLE GetProcessHeap();
// Gives the heap's unused free pages back to the system; returns the free
// bytes it keeps, at least its largest free block (0 with ERROR_INVALID_HANDLE
// for a handle that is not the process heap). `flags` is 0 or
// HEAP_NO_SERIALIZE (no effect here).
SIZE_T HeapCompact(HANDLE heap, DWORD flags);

#ifndef HEAP_NO_SERIALIZE
#define HEAP_NO_SERIALIZE 0x00000001
#endif
