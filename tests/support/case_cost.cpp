// kova-case-cost PROGRAM ARGS...: runs a test case and, when KOVA_CASE_COST_LOG
// names a file, appends one line to it: the case's wall time and the
// processor time (user, system) of the case and of every process it started,
// the largest resident size among them, its exit status and its command line.
//
//   wall_s user_s sys_s maxrss_kb status program args...
//
// Without KOVA_CASE_COST_LOG it only runs the program (in its own place).
// The programs a case leaves behind (a server that ends when the case does,
// a daemon given up by its parent) come back to this process as their
// sub-reaper, so their time counts too: after the case ends it waits for
// them a moment, as the kernel ends most of them with their parent.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reaps what has ended; false once no child is left.
bool reap_ended() {
  for (;;) {
    pid_t p = waitpid(-1, nullptr, WNOHANG);
    if (p > 0) continue;
    if (p < 0 && errno == EINTR) continue;
    return p == 0;
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kova-case-cost PROGRAM ARGS...\n");
    return 2;
  }
  const char* log = std::getenv("KOVA_CASE_COST_LOG");
  if (!log || !*log) {
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // SIGCHLD stays blocked so that the wait for the left-behind ones below
  // can take it with a time limit.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &chld, &old);
  const double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 127;
  }
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  for (;;) {
    int st = 0;
    pid_t p = waitpid(-1, &st, 0);
    if (p == pid) {
      status = st;
      break;
    }
    if (p < 0 && errno != EINTR) break;
  }
  const double wall = now() - start;
  // Up to two seconds for the ones still running.
  const double until = now() + 2.0;
  while (reap_ended()) {
    const double left = until - now();
    if (left <= 0) break;
    timespec t{static_cast<time_t>(left),
               static_cast<long>((left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
    sigtimedwait(&chld, nullptr, &t);
  }
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string line;
  char head[160];
  std::snprintf(head, sizeof head, "%.3f %.3f %.3f %ld %d", wall, seconds(ru.ru_utime), seconds(ru.ru_stime),
                ru.ru_maxrss, code);
  line = head;
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argv[i];
  }
  line += '\n';
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    // One write, so that cases that end at once do not mix their lines.
    if (write(fd, line.data(), line.size()) < 0) std::perror(log);
    close(fd);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    raise(WTERMSIG(status));
  }
  return code;
}
