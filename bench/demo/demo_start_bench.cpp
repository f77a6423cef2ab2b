// `make run` as a person at a desktop waits for it: from the start of
// scripts/demo.sh on a built tree and a kept demo machine to the main
// window's first drawn frame (mapped, its caption's blue painted), the median
// of several starts beside its target. The first start lays the machine out
// and is not counted. The demo runs over the build `make run` uses
// (KOVA_DEMO_BUILD, by default build/ of the sources), on the desktop in
// DISPLAY or on an X server of its own, and is ended as Ctrl-C ends it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The main window, mapped, with the caption's colour across its top band.
bool main_window_drawn(Display* d) { return bench_display::drawn_main_window(d) != 0; }

// Ends the demo as Ctrl-C at its terminal does (the whole group hears it),
// then whatever is left of the group.
void stop(pid_t pid) {
  kill(-pid, SIGINT);
  const auto by = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > by) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Milliseconds from the demo's start to the main window's first frame; -1
// when none came within the limit.
double one_run(Display* d, const std::string& build, int limit_s) {
  const std::string script = std::string(KOVA_SOURCE_DIR) + "/scripts/demo.sh";
  std::vector<char*> argv{const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                          const_cast<char*>(build.c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  double ms = -1;
  while (Clock::now() - t0 < std::chrono::seconds(limit_s)) {
    if (main_window_drawn(d)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop(pid);
  // The next start must not find this one's window.
  const auto gone_by = Clock::now() + std::chrono::seconds(5);
  while (main_window_drawn(d) && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ms;
}

void report(const char* what, double value, const char* unit, const char* target, bool ok) {
  std::printf("%-44s %9.2f %-3s  target %-12s %s\n", what, value, unit, target, ok ? "met" : "MISSED");
}

}  // namespace

int main() {
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  for (const char* v : {"KOVA_UI", "KOVA_UI_SCRIPT", "KOVA_DEMO_RULES", "KOVA_DEMO_FRESH", "KOVA_ROOT"}) unsetenv(v);
  const std::string build = env_or("KOVA_DEMO_BUILD", std::string(KOVA_SOURCE_DIR) + "/build");
  if (access((build + "/stage/Kestrovane.exe").c_str(), X_OK) != 0 ||
      access((build + "/tools/fake-ra").c_str(), X_OK) != 0) {
    std::printf("demo_start_bench: no built tree of `make run` in %s (KOVA_DEMO_BUILD names one); skipped\n",
                build.c_str());
    return 0;
  }
  char tmpl[] = "/tmp/kova-demo-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  setenv("KOVA_DEMO_ROOT", root.c_str(), 1);
  const char* x = std::getenv("DISPLAY");
  if ((!x || !*x) && !bench_display::start_server()) {
    std::fprintf(stderr, "demo_start_bench: no DISPLAY and no Xvfb\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "demo_start_bench: cannot open %s\n", std::getenv("DISPLAY"));
    return 1;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The machine laid out once, as a first `make run` does.
  const double first = one_run(d, build, 120);
  if (first < 0) {
    std::fprintf(stderr, "demo_start_bench: the first run showed no main window within 120 s\n");
    return 1;
  }
  const int runs = 5;
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double ms = one_run(d, build, 60);
    if (ms < 0) {
      std::fprintf(stderr, "demo_start_bench: no main window drawn within 60 s\n");
      return 1;
    }
    t.push_back(ms);
  }
  std::sort(t.begin(), t.end());
  const double median = t[t.size() / 2];
  std::printf("demo start bench on %s over %s, %d runs on a kept machine\n", std::getenv("DISPLAY"), build.c_str(),
              runs);
  report("make run's demo to the main window, median", median, "ms", "<= 3000 ms", median <= 3000);
  std::printf("%-44s %9.2f ms, slowest %.2f ms; first run (new machine) %.2f ms\n", "  fastest", t.front(), t.back(),
              first);
  XCloseDisplay(d);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
