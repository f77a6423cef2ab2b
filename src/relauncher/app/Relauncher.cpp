// Relauncher.exe: restarts the main program on its request.
#include "KovaLogging.h"
#include "Relauncher.h"

KOVA_LOGGING_OWN

CRelauncherApp theApp;

int main() {
  int rc = theApp.Run();
  el::Loggers::flushAll();
  return rc;
}
