// The host's own helpers for Linux and for tests, outside of any Windows
// interface: text conversions (to_wide, to_bytes, utf8), paths (unix_path,
// windows_path, set_program_path, file_in_use), the test clock (time_scale)
// and the machine root. Tests and tools include this; the suite's code uses
// the Windows calls instead.
#pragma once

#include <windows.h>

#include "host/base.h"
#include "host/codepage.h"
#if __has_include("host/files.h")
#include "host/files.h"
#endif
#if __has_include("host/process.h")
#include "host/process.h"
#endif
#if __has_include("host/module.h")
#include "host/module.h"
#endif
#if __has_include("host/window.h")
#include "host/window.h"
#endif
#if __has_include("host/registry.h")
#include "host/registry.h"
#endif
