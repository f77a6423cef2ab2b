// The launcher's starts as a person sees them: from exec of `kova` to the
// main window's first drawn frame, the first start on an empty home (the
// machine root laid out and the program folder copied from the installed
// one, here the build's stage) and a later start (the root kept, the folder
// only compared). Medians of several starts, each beside its target.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "main_window.h"
#include "xvfb.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Milliseconds from exec of the launcher to the first frame; -1 when none
// came in 20 s.
double one_start(Display* d, const std::string& launcher, const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // the suite and what it starts end together
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(launcher.c_str()), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, launcher.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  double ms = -1;
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    if (bench_display::drawn_main_window(d)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The next start must not find this one's window (nor its instance).
  const auto gone_by = Clock::now() + std::chrono::seconds(5);
  while (bench_display::drawn_main_window(d) && Clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ms;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void report(const char* what, const std::vector<double>& t, const char* target, double limit) {
  const double m = median(t);
  std::printf("%-52s %9.2f ms  target %-10s %s  (fastest %.2f, slowest %.2f)\n", what, m, target,
              m <= limit ? "met" : "MISSED", *std::min_element(t.begin(), t.end()),
              *std::max_element(t.begin(), t.end()));
}

}  // namespace

int main() {
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("KOVA_UI");
  unsetenv("KOVA_ROOT");
  unsetenv("XDG_DATA_HOME");
  const std::string here = bench_display::here();
  setenv("KOVA_INSTALLED_PROGRAM", env_or("KOVA_STAGE", here + "/../stage").c_str(), 1);
  setenv("KOVA_INSTALLED_TOOLS", env_or("KOVA_TOOLS", here + "/../tools").c_str(), 1);
  const std::string launcher = env_or("KOVA_LAUNCHER", KOVA_SOURCE_DIR "/packaging/kova");
  const char* x = std::getenv("DISPLAY");
  if ((!x || !*x) && !bench_display::start_server()) {
    std::fprintf(stderr, "launcher_bench: no DISPLAY and no Xvfb\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "launcher_bench: cannot open %s\n", std::getenv("DISPLAY"));
    return 1;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  char tmpl[] = "/tmp/kova-launcher-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string base = tmpl;
  const int runs = 5;
  std::vector<double> first, later;
  for (int i = 0; i < runs; ++i) {
    const std::string home = base + "/home" + std::to_string(i);
    if (mkdir(home.c_str(), 0700) != 0) return 1;
    first.push_back(one_start(d, launcher, home));
  }
  const std::string home = base + "/home0";
  for (int i = 0; i < runs; ++i) later.push_back(one_start(d, launcher, home));
  std::system(("rm -rf '" + base + "'").c_str());
  for (double ms : first)
    if (ms < 0) {
      std::fprintf(stderr, "launcher_bench: no main window drawn within 20 s\n");
      return 1;
    }
  for (double ms : later)
    if (ms < 0) {
      std::fprintf(stderr, "launcher_bench: no main window drawn within 20 s\n");
      return 1;
    }
  std::printf("launcher bench on %s, %d starts each of %s\n", std::getenv("DISPLAY"), runs, launcher.c_str());
  report("first start on an empty home to the main window", first, "<= 2 s", 2000);
  report("later start to the main window", later, "<= 500 ms", 500);
  XCloseDisplay(d);
  return 0;
}
