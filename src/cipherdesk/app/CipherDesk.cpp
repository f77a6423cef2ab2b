// CipherDesk.exe: the file encryption tool of Explorer's context menu.
#include <windows.h>

#include "CipherDesk.h"

int main() {
  CipherDeskMain(GetModuleHandleW(nullptr));
  // The process ends at once with exit code 0, whatever the command did.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
