// The registry functions, for code that includes <winreg.h> on its own.
#pragma once

#include <windows.h>
