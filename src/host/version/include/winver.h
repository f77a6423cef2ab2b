// File version information, as <winver.h> gives it on Windows.
#pragma once

#include "host/version.h"
