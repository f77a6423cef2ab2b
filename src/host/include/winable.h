// Accessibility events (<winable.h>): what a program tells assistive
// technologies of its windows. A window that raises EVENT_SYSTEM_ALERT for
// itself (OBJID_WINDOW or OBJID_CLIENT, CHILDID_SELF) before it is shown is
// a message box to a screen reader: it is announced as an alert, not as a
// dialog.
#pragma once

#include "host/window.h"

#define EVENT_SYSTEM_ALERT 0x0002
#define OBJID_WINDOW 0x00000000L
#define OBJID_CLIENT static_cast<LONG>(0xFFFFFFFC)
#define CHILDID_SELF 0L

void NotifyWinEvent(DWORD event, HWND hwnd, LONG object_id, LONG child_id);
