// Which port the local server takes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "HttpServer.h"

// True when nothing accepts a TCP connection on 127.0.0.1 at the port.
bool IsLocalPortFree(u_short port);

// The port choice of the service: the preferred port when it is free and
// starts, else the scan 32000..32700, then 1..31999. `make` builds and
// starts a server for a port and returns it, or null. Returns the server
// that started, or null when no port worked.
template <class Make>
std::unique_ptr<CHttpServer> ChooseAndStartServer(int preferred, Make make) {
  auto try_port = [&](int p) -> std::unique_ptr<CHttpServer> {
    if (p < 1 || p > 65535 || !IsLocalPortFree(static_cast<u_short>(p))) return nullptr;
    return make(static_cast<u_short>(p));
  };
  if (preferred != 0) {
    if (auto s = try_port(preferred)) return s;
  }
  for (int p = 32000; p <= 32700; ++p)
    if (auto s = try_port(p)) return s;
  for (int p = 1; p < 32000; ++p)
    if (auto s = try_port(p)) return s;
  return nullptr;
}
