// The main program's start as a person sees it: from exec of Kestrovane.exe
// to its main window's first drawn frame on the screen (the window mapped
// with its caption's blue painted), the median of several starts, printed
// beside its target. The program runs from a copy of the build's stage in a
// fresh machine root, on the desktop in DISPLAY or on an X server of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "main_window.h"
#include "xvfb.h"

extern char** environ;

namespace {
using bench_display::here;
using bench_display::start_server;

using Clock = std::chrono::steady_clock;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using bench_display::drawn_main_window;

// Milliseconds from exec to the first frame; -1 when none came in 10 s.
double one_start(Display* d, const std::string& folder) {
  const std::string exe = folder + "/Kestrovane.exe";
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // the program and what it starts (Solvara) end together
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
  if (chdir(folder.c_str()) != 0) return -1;
  const auto t0 = Clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  double ms = -1;
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    if (drawn_main_window(d)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The next start must not find this one's window (nor its instance).
  const auto gone_by = Clock::now() + std::chrono::seconds(5);
  while (drawn_main_window(d) && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ms;
}

void report(const char* what, double value, const char* unit, const char* target, bool ok) {
  std::printf("%-44s %9.2f %-3s  target %-12s %s\n", what, value, unit, target, ok ? "met" : "MISSED");
}

}  // namespace

int main() {
  // As the other desktop figures: no accessibility bus daemons on a bench machine.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("KOVA_UI");
  const std::string stage = env_or("KOVA_STAGE", here() + "/../stage");
  const std::string tools = env_or("KOVA_TOOLS", here() + "/../tools");
  std::string root = env_or("KOVA_ROOT", "");
  if (root.empty()) {
    char tmpl[] = "/tmp/kova-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    root = tmpl;
    setenv("KOVA_ROOT", root.c_str(), 1);
  }
  const std::string folder = root + "/drive_c/Program Files/Kova Suite";
  if (run({tools + "/kova-machine", "init", root}) != 0 || run({"/bin/mkdir", "-p", folder}) != 0 ||
      run({"/bin/cp", "-a", stage + "/.", folder + "/"}) != 0) {
    std::fprintf(stderr, "startup_bench: cannot lay out a machine root with the stage of %s\n", stage.c_str());
    return 1;
  }
  const char* x = std::getenv("DISPLAY");
  if ((!x || !*x) && !start_server()) {
    std::fprintf(stderr, "startup_bench: no DISPLAY and no Xvfb\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "startup_bench: cannot open %s\n", std::getenv("DISPLAY"));
    return 1;
  }
  // A window that goes between the listing and the look at it is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int runs = 9;
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double ms = one_start(d, folder);
    if (ms < 0) {
      std::fprintf(stderr, "startup_bench: no main window drawn within 10 s\n");
      return 1;
    }
    t.push_back(ms);
  }
  std::sort(t.begin(), t.end());
  const double median = t[t.size() / 2];
  std::printf("startup bench on %s, %d starts of Kestrovane.exe\n", std::getenv("DISPLAY"), runs);
  report("exec to the main window's first frame, median", median, "ms", "<= 500 ms", median <= 500);
  std::printf("%-44s %9.2f ms, slowest %.2f ms\n", "  fastest", t.front(), t.back());
  XCloseDisplay(d);
  return 0;
}
