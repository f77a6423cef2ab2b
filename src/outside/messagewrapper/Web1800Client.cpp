// Stand-in for Web1800Client.exe, the customer-service client program: it
// appends "<pid> <arguments>" to "calls.txt" beside itself and stays a few
// seconds, as a client that opens its session window would.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  std::string line = std::to_string(getpid());
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  if (FILE* f = std::fopen((dir + "/calls.txt").c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return 0;
}
