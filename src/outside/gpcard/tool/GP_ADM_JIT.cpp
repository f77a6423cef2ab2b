// GP_ADM_JIT.exe: the CIDC token vendor's administration tool. This stand-in
// records its start (its arguments, '|'-joined) as one line of
// $KOVA_ROOT/run/GP_ADM_JIT.log and ends.
#include <host/extras.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "|" : "") + argv[i];
  const std::string log = host::machine_root() + "/run/GP_ADM_JIT.log";
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "started [%s]\n", line.c_str());
    std::fclose(f);
  }
  return 0;
}
