// The DuiLib window kit as the suite includes it.
#pragma once

#include "duilib/core.h"
#include "duilib/controls.h"
#include "duilib/wnd.h"

using namespace DuiLib;  // the suite's sources use the kit's names unqualified
