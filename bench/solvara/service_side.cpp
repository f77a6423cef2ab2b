// The local server as the service runs it, in a process of its own so that the
// bench can measure it from outside: the program folder carries
// config\config.ini as installed, the log is set up by the first log call and
// written beside the program, the port is chosen and published by the
// service's own start-up, and the real dispatcher answers. Prints the port on
// its standard output and serves until its standard input closes. With the
// path of a regwin.xml as its argument it serves the keys that file names, as
// the installed service does; without, it lists none.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DeviceTables.h"
#include "HttpServer.h"
#include "KeyList.h"
#include "host/extras.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"

int main(int argc, char** argv) {
  // The dialog's initialisation makes the first log call, before any thread.
  GetLogCategoryName();
  char module[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string program(module, n);
  std::string dir = program.substr(0, program.find_last_of('\\'));
  CThirdInterface dispatcher;
  dispatcher.SetProgramDir(dir);
  CKeyList keys;
  if (argc > 1) {
    std::vector<RegwinEntry> rows;
    ReadRegwinXml(host::to_bytes(host::windows_path(argv[1])), rows);
    keys.SetRegwin(std::move(rows));
    dispatcher.SetKeyList(&keys);
  }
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
