// suite-server FIXTURE_DIR [PORT_FILE] [OPTION...]: runs the fake server until
// killed and writes its port into PORT_FILE (or prints it). It signs what it
// serves with the demo publisher's key (suite-server-sign-key.pem beside it;
// the public half is suite-server-sign-key.pub.pem): "<path>.sig" answers the
// signature. Options, for a whole machine such as the demo's:
//   --forward PATH PORT TARGET   requests for PATH go on to 127.0.0.1:PORT TARGET
//                                (the registration server behind a renewal address)
//   --taxpayer PATH K=V,K=V...   one taxpayer of the tax data service under PATH
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  std::map<std::string, std::vector<std::map<std::string, std::string>>> taxpayers;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--forward" && i + 3 < argc) {
      server.set_forward(argv[i + 1], std::atoi(argv[i + 2]), argv[i + 3]);
      i += 3;
    } else if (opt == "--taxpayer" && i + 2 < argc) {
      std::map<std::string, std::string> record;
      std::istringstream fields(argv[i + 2]);
      for (std::string f; std::getline(fields, f, ',');)
        if (f.find('=') != std::string::npos) record[f.substr(0, f.find('='))] = f.substr(f.find('=') + 1);
      taxpayers[argv[i + 1]].push_back(record);
      i += 2;
    } else {
      std::fprintf(stderr, "suite-server: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  for (const auto& [path, records] : taxpayers) server.set_taxpayers(path, records);
  if (argc > 2) std::ofstream(argv[2]) << server.port() << "\n";
  else std::cout << server.port() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
