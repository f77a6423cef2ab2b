// Update.exe: the upgrade passes (" Client+host:port") and the main program's restart (" Relauncher").
#include "KovaLogging.h"
#include "UpdateDlg.h"

KOVA_LOGGING_OWN

CUpdateApp theApp;

int main() {
  int rc = theApp.Run();
  el::Loggers::flushAll();
  return rc;
}
