// The host's own helpers for Linux and for tests, outside of any Windows
// interface: text conversions (to_wide, to_bytes, utf8), paths (unix_path,
// windows_path, set_program_path, file_in_use), the test clock (time_scale),
// the machine root, starting Linux programs, .reg import, window-thread
// helpers, USB plugging and the user-interface automation. Tests, tools and
// the host areas include this; the suite's code uses the Windows calls.
#pragma once

#include <windows.h>

#include "host/base_extras.h"
#include "host/crash.h"
#include "host/crypt_extras.h"
#include "host/files_extras.h"
#include "host/module_extras.h"
#include "host/process_extras.h"
#include "host/registry_extras.h"
#include "host/setupapi.h"
#include "host/sysinfo_extras.h"
#include "host/text_extras.h"
#include "host/window_extras.h"
