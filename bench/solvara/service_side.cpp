// Starts the service's local server with its real dispatcher for the bench.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "HttpServer.h"
#include "ThirdInterface.h"

int start_service() {
  static CThirdInterface dispatcher;
  static std::unique_ptr<CHttpServer> server;
  std::string dir = host::machine_root() + "/bench-solvara";
  std::string ini = dir + "/config/config.ini";
  std::string cmd_dir = dir + "/config";
  CreateDirectoryW(host::windows_path(dir).c_str(), nullptr);
  CreateDirectoryW(host::windows_path(cmd_dir).c_str(), nullptr);
  WritePrivateProfileStringW(L"Common", L"version", L"2.1.0.8", host::windows_path(ini).c_str());
  dispatcher.SetProgramDir(host::to_bytes(host::windows_path(dir)));
  server = ChooseAndStartServer(0, [&](u_short p) {
    auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher);
    if (!s->Start()) s.reset();
    return s;
  });
  if (!server) {
    std::fprintf(stderr, "the service did not start\n");
    return 0;
  }
  return server->Port();
}
