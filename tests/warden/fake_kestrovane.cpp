// A main program for the watcher tests: appends one line per start to
// $KOVA_ROOT/kestrovane.log (its arguments after the program, joined by '|',
// then the pid), then stays FAKE_KESTROVANE_STAY_MS real milliseconds
// (default: until ended; 0 ends at once). It ignores SIGTERM, as a hung
// main program would ignore its window's close.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv) {
  std::signal(SIGTERM, SIG_IGN);
  const char* root = std::getenv("KOVA_ROOT");
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "|" : "") + argv[i];
  if (root) {
    if (FILE* f = std::fopen((std::string(root) + "/kestrovane.log").c_str(), "a")) {
      std::fprintf(f, "[%s] %d\n", line.c_str(), static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  long stay = -1;
  if (const char* s = std::getenv("FAKE_KESTROVANE_STAY_MS")) stay = std::atol(s);
  if (stay < 0) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(stay));
  return 0;
}
