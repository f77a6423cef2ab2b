// A module library for the loader and crash tests.
#include <cstdio>

#include "host/crash.h"

extern "C" __attribute__((visibility("default"))) int KovaTestAnswer() { return 42; }

static LONG WINAPI module_filter(EXCEPTION_POINTERS*) {
  std::fputs("module filter ran\n", stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Does what an outside library may do after the program started: put in a
// filter of its own. Returns whether the call reported a filter before it.
extern "C" __attribute__((visibility("default"))) int KovaTestReplaceFilter() {
  return SetUnhandledExceptionFilter(module_filter) != nullptr;
}
