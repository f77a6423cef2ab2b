// Built-in system libraries and module paths, for the host areas and tests.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/module.h"

namespace host {
// Adds an export to a built-in system library (created on first use), for a
// host area that provides a function the suite looks up at run time.
void add_system_export(const std::wstring& module, const char* name, FARPROC function);
// The Linux path of a module, as GetModuleFileNameW reports it; empty when
// the handle is no module.
std::string module_path(HMODULE module);
}  // namespace host
