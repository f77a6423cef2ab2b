// suite-server FIXTURE_DIR [PORT_FILE]: runs the fake server until killed and
// writes its port into PORT_FILE (or prints it). It signs what it serves with
// the demo publisher's key (suite-server-sign-key.pem beside it; the public
// half is suite-server-sign-key.pub.pem): "<path>.sig" answers the signature.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "suite_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: suite-server FIXTURE_DIR [PORT_FILE]\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  peers::SuiteServer server(argv[1]);
  std::ifstream key(SUITE_SERVER_SIGN_KEY, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(key)), std::istreambuf_iterator<char>());
  server.set_signing_key(pem);
  if (argc > 2) std::ofstream(argv[2]) << server.port() << "\n";
  else std::cout << server.port() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
