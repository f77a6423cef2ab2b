// Stand-ins for module libraries that misbehave, built outside the stage.
#include <windows.h>

#include "host/crash.h"

#include <csignal>

#ifdef KES_CRASHING_MODULE
namespace {
LONG WINAPI ModuleFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
}  // namespace

// A renewal module whose factory tries to take the crash filter over and
// then faults, as a broken library would.
KOVA_EXPORT void* __stdcall ManagerAutoDelay() {
  SetUnhandledExceptionFilter(ModuleFilter);
  std::raise(SIGSEGV);
  return nullptr;
}
#else
// A library that carries none of the factories the main program looks for.
KOVA_EXPORT int __stdcall NotAFactory() { return 0; }
#endif
