// <direct.h> of the C runtime: _mkdir and kin on Windows paths.
#pragma once

#include "host/files.h"
