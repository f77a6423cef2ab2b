// The kernel's process information folder and the processor keys of a machine root.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/sysinfo.h"

namespace host {
// Folder of the kernel's process information (KOVA_PROC_DIR, default /proc):
// tests point it at a folder of their own to see unreadable entries.
std::string proc_dir();
// Writes HARDWARE\DESCRIPTION\System\CentralProcessor\<n> (ProcessorNameString,
// VendorIdentifier, Identifier, ~MHz) for every processor of <proc>/cpuinfo.
// False when the file cannot be read or a key cannot be written.
bool write_processor_keys();
}  // namespace host
