// Kestrovane.exe: the main program.
#include "KestrovaneEntry.h"
#include "KovaLogging.h"

KOVA_LOGGING_SHARED

int main() {
  int rc = KestrovaneMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
  // Threads of the modules end with the process, as they do with TerminateProcess on Windows.
  el::Loggers::flushAll();
  KestrovaneEnded();
  return rc;
}
