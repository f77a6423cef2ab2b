// <io.h> of the C runtime: _access and kin on Windows paths.
#pragma once

#include "host/files.h"
