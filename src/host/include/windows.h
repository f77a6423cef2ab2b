// The piece of Windows this suite needs: every area of the host layer that is
// built. The suite includes <windows.h> as it would on Windows.
#pragma once

#include "host/base.h"
#include "host/codepage.h"
#if __has_include("host/files.h")
#include "host/files.h"
#endif
#if __has_include("host/registry.h")
#include "host/registry.h"
#endif
#if __has_include("host/sync.h")
#include "host/sync.h"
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
#if __has_include("host/sysinfo.h")
#include "host/sysinfo.h"
#endif
#if __has_include("host/crypt.h")
#include "host/crypt.h"
#endif
