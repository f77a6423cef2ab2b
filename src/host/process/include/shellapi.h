// ShellExecute and CommandLineToArgvW.
#pragma once
#include "host/process.h"
