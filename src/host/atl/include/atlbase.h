// ATL's base: the windowing classes live in <atlwin.h>.
#pragma once

#include <windows.h>

#include "atlwin.h"
