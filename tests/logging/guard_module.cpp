// A key library without a log of its own: what its entry point catches goes
// to the debugger.
#include <stdexcept>

#include "entry_guard.h"
#include "host/base.h"

KOVA_EXPORT int guard_module_entry() try { throw std::runtime_error("token removed"); }
KOVA_ENTRY_END(-3)
