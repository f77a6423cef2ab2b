// A program on a pseudo-terminal of its own, as a person starts it at a
// terminal with KOVA_UI=terminal: the test reads what it shows and types
// lines. The program (and its process group) is killed when the test lets go.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kova_test {
class Terminal {
 public:
  // argv[0] is the program's path; `env` is added to this process's
  // environment (KOVA_UI=terminal always, KOVA_UI_SCRIPT never).
  explicit Terminal(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    // Made before the fork: the child of a process with threads only runs the program.
    env.push_back("KOVA_UI=terminal");
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "KOVA_UI=", 8) == 0 || std::strncmp(*e, "KOVA_UI_SCRIPT=", 15) == 0) continue;
      bool replaced = false;
      for (const auto& mine : env)
        if (std::strncmp(*e, mine.c_str(), mine.find('=') + 1) == 0) replaced = true;
      if (!replaced) env.push_back(*e);
    }
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);  // forkpty made it the leader of a session of its own
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Reads until `text` has appeared after what was already awaited.
  bool wait_for(const std::string& text, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (size_t at = seen_.find(text, from_); at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!read_some(100)) return false;
    }
  }
  // What appeared since the last text awaited, after reading for `ms` more.
  std::string since(int ms = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline && read_some(20)) {
    }
    return seen_.substr(from_);
  }
  void type(const std::string& line) {
    for (size_t done = 0; done < line.size();) {
      ssize_t n = write(master_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  int exit_status(int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -2;
      read_some(50);  // a program blocks on a full terminal
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  // False once the program has ended and everything it wrote is read.
  bool read_some(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
  size_t from_ = 0;
};
}  // namespace kova_test
