// The local server as the service runs it, in a process of its own so that the
// bench can measure it from outside: the program folder carries
// config\config.ini as installed, the log is set up by the first log call and
// written beside the program, the port is chosen and published by the
// service's own start-up, and the real dispatcher answers. Prints the port on
// its standard output and serves until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "HttpServer.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"

int main() {
  // The dialog's initialisation makes the first log call, before any thread.
  GetLogCategoryName();
  char module[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string program(module, n);
  std::string dir = program.substr(0, program.find_last_of('\\'));
  CThirdInterface dispatcher;
  dispatcher.SetProgramDir(dir);
  std::unique_ptr<CHttpServer> server = StartLocalServer(dir + "\\config\\config.ini", nullptr, &dispatcher);
  if (!server) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  std::printf("%d\n", static_cast<int>(server->Port()));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  // The service simply exits; its threads are not stopped.
  std::fflush(nullptr);
  ::_exit(0);
}
