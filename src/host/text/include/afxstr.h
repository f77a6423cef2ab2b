// MFC's name for the same string classes.
#pragma once

#include "atlstr.h"
