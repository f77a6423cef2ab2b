// KestrovaneUpdate.exe: the suite's upgrade program (" NOTIFYTRAY" from the
// main program's server thread, no argument from its settings dialog).
#include <windows.h>

#include "UpdateMain.h"

int main() {
  int rc = KestrovaneUpdateMain(GetModuleHandleW(nullptr));
  // Workers still waiting end with the process, as on Windows.
  ExitProcess(static_cast<UINT>(rc));
}
