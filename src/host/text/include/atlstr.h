// ATL's string classes: CStringT with CStringW, CStringA and CString
// (CStringT<TCHAR>).
#pragma once

#include <windows.h>

#include "host/cstring.h"
