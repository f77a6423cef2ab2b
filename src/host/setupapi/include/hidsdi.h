// The HID class driver's user-mode calls the suite uses.
#pragma once

#include "host/base.h"
#include "usbiodef.h"

using LPGUID = GUID*;
void HidD_GetHidGuid(LPGUID hid_guid);
