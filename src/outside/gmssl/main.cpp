// Stand-in for gmssl.exe: appends one line per start to "calls.txt" beside
// the program, its arguments separated by tabs. It opens no connection.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  FILE* f = std::fopen((dir + "/calls.txt").c_str(), "a");
  if (!f) return 1;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return 0;
}
