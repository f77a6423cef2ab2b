// CryptoAPI names as the suite includes them.
#pragma once

#include <windows.h>

#include "host/crypt.h"
#include "host/crypt_keys.h"
