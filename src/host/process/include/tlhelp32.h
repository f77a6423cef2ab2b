// Toolhelp process snapshots.
#pragma once
#include "host/process.h"
