// The piece of Windows this suite needs: the Windows interfaces of every
// area of the host layer. The suite includes <windows.h> as it would on
// Windows; the host's own helpers for Linux and tests are in <host/extras.h>.
#pragma once

#include "host/base.h"
#include "host/codepage.h"
#include "host/files.h"
#include "host/registry.h"
#include "host/sync.h"
#include "host/process.h"
#include "host/module.h"
#include "host/window.h"
#include "host/sysinfo.h"
#include "host/crypt.h"
