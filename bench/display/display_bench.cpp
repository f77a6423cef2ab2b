// The desktop's figures, each printed beside its target:
//  - first paint: from starting a program to its window's finished picture
//    on the screen, through the host (an owner thread painting a canvas,
//    the display thread showing it), and the same control tree drawn by a
//    plain GTK program, and their ratio;
//  - a repaint of the whole window (paint and hand-over) on the owner thread;
//  - wake-ups per second of the program while its window is open and idle.
// Runs on the desktop in DISPLAY, or on an X server of its own when none is set.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "control_tree.h"
#include "xvfb.h"

extern char** environ;

namespace {
using bench_display::here;
using bench_display::start_server;

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  Child(const std::string& path, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
  std::string line() {
    char buf[256];
    if (!out || !std::fgets(buf, sizeof buf, out)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
};

bool marker_shown(Display* d) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), display_bench::kWidth - 5, display_bench::kHeight - 5, 1, 1,
                          AllPlanes, ZPixmap);
  if (!img) return false;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return (p & 0xFFFFFF) == (display_bench::kMarker & 0xFFFFFF);
}

// Milliseconds from starting the program to its marker on the screen; -1 when it did not come.
double first_paint(Display* d, const std::string& program) {
  auto until = Clock::now() + std::chrono::seconds(5);
  while (marker_shown(d) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = Clock::now();
  Child c(program, {});
  while (Clock::now() < until + std::chrono::seconds(5)) {
    if (marker_shown(d)) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

double median_first_paint(Display* d, const std::string& program, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double ms = first_paint(d, program);
    if (ms < 0) return -1;
    t.push_back(ms);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Context switches of every thread of pid: each one a wake-up.
long switches(pid_t pid) {
  long total = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.c_str() + line.find(':') + 1);
  }
  closedir(d);
  return total;
}

void report(const char* what, double value, const char* unit, const char* target, bool ok) {
  std::printf("%-44s %9.2f %-3s  target %-12s %s\n", what, value, unit, target, ok ? "met" : "MISSED");
}

}  // namespace

int main() {
  setenv("NO_AT_BRIDGE", "1", 1);
  const char* x = std::getenv("DISPLAY");
  if ((!x || !*x) && !start_server()) {
    std::fprintf(stderr, "display_bench: no DISPLAY and no Xvfb\n");
    return 1;
  }
  unsetenv("KOVA_UI");
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "display_bench: cannot open %s\n", std::getenv("DISPLAY"));
    return 1;
  }
  const std::string host_window = here() + "/display/display_bench_host";
  const std::string gtk_window = here() + "/display/display_bench_gtk";
  const int runs = 7;
  double host_ms = median_first_paint(d, host_window, runs);
  double gtk_ms = median_first_paint(d, gtk_window, runs);
  std::printf("display bench on %s, medians of %d starts\n", std::getenv("DISPLAY"), runs);
  report("first paint after start, host window", host_ms, "ms", "< 200 ms", host_ms >= 0 && host_ms < 200);
  report("first paint after start, plain GTK window", gtk_ms, "ms", "reference", gtk_ms >= 0);
  double ratio = gtk_ms > 0 ? host_ms / gtk_ms : -1;
  report("host / plain GTK", ratio, "x", "< 1.5", ratio > 0 && ratio < 1.5);

  Child c(host_window, {"repaint", "200"});
  std::string line = c.line();
  double median = -1, longest = -1;
  std::sscanf(line.c_str(), "repaint %lf %lf", &median, &longest);
  report("repaint of the whole window, median", median, "ms", "< 16 ms", median >= 0 && median < 16);
  report("repaint of the whole window, longest", longest, "ms", "< 16 ms", longest >= 0 && longest < 16);
  if (c.line() == "idle") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the last frame settle
    long before = switches(c.pid);
    const double seconds = 5;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long after = switches(c.pid);
    double rate = (after - before) / seconds;
    report("wake-ups per second, window open and idle", rate, "/s", "0", before >= 0 && rate == 0);
  }
  XCloseDisplay(d);
  return 0;
}
