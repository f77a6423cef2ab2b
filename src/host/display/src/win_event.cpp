// NotifyWinEvent: of the accessibility events a program raises, the one that
// changes what the desktop tells a screen reader.
#include <winable.h>

#include "host/display.h"

void NotifyWinEvent(DWORD event, HWND h, LONG object_id, LONG child_id) {
  // An alert a top-level window raises for itself: it is a message box. The
  // other events have no listener here.
  if (event != EVENT_SYSTEM_ALERT || child_id != CHILDID_SELF) return;
  if (object_id != OBJID_WINDOW && object_id != OBJID_CLIENT) return;
  if (!IsWindow(h) || (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) return;
  host::display::window_alert(h);
}
