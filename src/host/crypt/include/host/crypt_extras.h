// Putting a certificate into a system store, for imports and tests.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/crypt.h"

namespace host {
// Puts a certificate (DER or PEM bytes) into a system store of the current
// user or of the machine, as an import or a test would. True when it is there.
bool put_cert_in_store(const std::wstring& store, bool machine, const std::string& cert);
}  // namespace host
