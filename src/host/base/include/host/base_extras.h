// The host's base helpers: the test clock, the machine root and its run
// folder, the user, and FILETIME from and to Unix time.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include <cstdint>
#include <string>

#include "host/base.h"

namespace host {
// The test clock: KOVA_TIME_SCALE=N makes every sleep, wait, timer and tick
// run N times faster (N >= 1, default 1), so loops of 20 s run in milliseconds.
double time_scale();
// Real milliseconds for `ms` milliseconds of program time (INFINITE stays).
DWORD scaled_ms(DWORD ms);

// The machine root (KOVA_ROOT, default ~/.local/share/kova/machine), UTF-8,
// without a trailing slash. Read on every call so tests may change it.
std::string machine_root();
// $KOVA_ROOT/run, created with mode 0700 on first use.
std::string run_dir();
// Name of the logged-on user as the machine root knows it (the Linux user name).
std::string user_name();

// FILETIME (100 ns since 1601-01-01 UTC) to and from Unix seconds.
ULONGLONG filetime_from_unix(std::int64_t seconds, std::uint32_t nanoseconds = 0);
std::int64_t unix_from_filetime(ULONGLONG ft);
}  // namespace host
