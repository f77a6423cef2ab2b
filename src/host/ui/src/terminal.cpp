// The terminal responder: one thread asks the person about the surfaces that
// are open, newest first, while the surfaces' own threads keep running.
#include "host/extras.h"
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "host/codepage.h"
#include "host/ui.h"
#include "responders.h"
#include "annotated_mutex.h"

namespace host::ui {

struct TerminalResponder::State {
  State(int in, int out) : in_fd(in), out_fd(out) {}
  const int in_fd, out_fd;
  kova::Mutex mu;
  kova::CondVar cv;
  // Surfaces that opened and were not kept, oldest first.
  std::vector<std::weak_ptr<Surface>> pending GUARDED_BY(mu);
  bool running GUARDED_BY(mu) = false;
  bool stop GUARDED_BY(mu) = false;
  // Read from in_fd and not yet a whole line; only the asking thread uses it.
  std::string input;

  void write_out(const std::string& text) const {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(out_fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // The newest surface that is still open (closed ones are dropped).
  SurfacePtr newest() REQUIRES(mu) {
    SurfacePtr found;
    auto it = pending.begin();
    while (it != pending.end()) {
      SurfacePtr s = it->lock();
      if (!s || !s->is_open()) {
        it = pending.erase(it);
        continue;
      }
      found = s;
      ++it;
    }
    return found;
  }

  void forget(const SurfacePtr& s) REQUIRES(mu) {
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const std::weak_ptr<Surface>& w) {
                                   SurfacePtr p = w.lock();
                                   return !p || p == s;
                                 }),
                  pending.end());
  }

  enum class Got { line, end, changed };

  // One line of input, unless `target` closes or a newer surface opens first.
  Got read_line(const SurfacePtr& target, std::string* line) {
    for (;;) {
      if (size_t nl = input.find('\n'); nl != std::string::npos) {
        *line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return Got::line;
      }
      {
        kova::MutexLock lk(mu);
        if (stop) return Got::end;
        if (!target->is_open() || newest() != target) return Got::changed;
      }
      pollfd p{in_fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) return Got::end;
      if (r <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(in_fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // The last line may come without its line feed.
        if (input.empty()) return Got::end;
        *line = input;
        input.clear();
        return Got::line;
      }
      input.append(buf, static_cast<size_t>(n));
    }
  }

  void prompt(Surface& s) {
    write_out(host::utf8(L"\n== " + std::wstring(kind_name(s.kind())) + L" " + s.class_name() + L" \"" + s.title() +
                         L"\"\n" + s.dump()) +
              "action (click X | type X TEXT | button CAPTION | close | keep): ");
  }

  // Runs until the input ends or the responder goes away.
  void ask() {
    for (;;) {
      SurfacePtr target;
      {
        kova::MutexLock lk(mu);
        // Surfaces close without telling the responder: look again now and then.
        while (!stop && !(target = newest())) cv.wait_for(lk, std::chrono::milliseconds(100));
        if (stop) return;
      }
      prompt(*target);
      std::string line;
      const Got got = read_line(target, &line);
      if (got == Got::end) {
        write_out("\n(end of input: the terminal answers no more)\n");
        kova::MutexLock lk(mu);
        running = false;
        stop = true;
        return;
      }
      if (got == Got::changed) continue;
      auto w = words(host::from_utf8(line), 3);
      if (w.empty()) continue;
      if (w[0] == L"keep") {
        kova::MutexLock lk(mu);
        forget(target);
        continue;
      }
      act(*target, w);
      // Let the surface carry the action out before it is shown again.
      for (int i = 0; i < 50 && target->is_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TerminalResponder::TerminalResponder() : TerminalResponder(STDIN_FILENO, STDERR_FILENO) {}
TerminalResponder::TerminalResponder(int in_fd, int out_fd) : state_(std::make_shared<State>(in_fd, out_fd)) {}

TerminalResponder::~TerminalResponder() {
  kova::MutexLock lk(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
}

void TerminalResponder::on_open(Surface& s) {
  kova::MutexLock lk(state_->mu);
  if (state_->stop) return;
  state_->pending.push_back(s.shared_from_this());
  state_->cv.notify_all();
  if (state_->running) return;
  state_->running = true;
  // The thread holds the state, not the responder, so that the responder may
  // go while the thread waits for input; it ends at the next look.
  std::thread([st = state_] { st->ask(); }).detach();
}

}  // namespace host::ui
