// Console control handlers over the signals that stand for the console's
// events: the signal handler only writes the signal into a pipe; a thread of
// the host reads it and runs the handlers on a thread of their own, as
// Windows does, so that they may take locks and post messages.
#include "host/extras.h"
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_mu;
std::vector<PHANDLER_ROUTINE>& handlers() {
  static auto* h = new std::vector<PHANDLER_ROUTINE>;
  return *h;
}
bool g_ignore_ctrl_c = false;
int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &b, 1);
  errno = saved;
}

void run_handlers(int sig) {
  const DWORD event = sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  std::vector<PHANDLER_ROUTINE> list;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (event == CTRL_C_EVENT && g_ignore_ctrl_c) return;
    list = handlers();
  }
  bool handled = false;
  for (auto it = list.rbegin(); it != list.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
  if (!handled || event == CTRL_CLOSE_EVENT) std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT & 0xFF));
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    std::thread([fd = g_pipe[0]] {
      for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(fd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::thread(run_handlers, static_cast<int>(b)).detach();
      }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  });
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!handler) {
      g_ignore_ctrl_c = add != FALSE;
    } else if (add) {
      handlers().push_back(handler);
    } else {
      auto& h = handlers();
      auto it = std::find(h.rbegin(), h.rend(), handler);
      if (it == h.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      h.erase(std::next(it).base());
    }
  }
  install_once();
  return TRUE;
}
