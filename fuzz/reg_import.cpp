// The platform layer's .reg import (both versions of the format) into the
// run's registry. Each input's keys land under HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE of the one registry; the run's registry grows, which
// the import must take too.
#include <windows.h>

#include "host/extras.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::reg_import_bytes(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
