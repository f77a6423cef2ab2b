// KOVA_UI=terminal: a person answers the program's dialogs and boxes at a
// real terminal (a pseudo-terminal here) or through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kova_test/support.h"

namespace {
std::string peer() { return kova_test::build_dir() + "/tests/ui_terminal_peer"; }
std::string fatal_peer() { return kova_test::build_dir() + "/tests/ui_fatal_peer"; }

// The program on a pseudo-terminal of its own, as a person would start it.
class Terminal {
 public:
  explicit Terminal(const std::string& program = peer()) {
    // The program's environment is made before the fork: the child of a
    // process with threads only runs the program.
    std::vector<std::string> env{"KOVA_UI=terminal"};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "KOVA_UI=", 8) != 0 && std::strncmp(*e, "KOVA_UI_SCRIPT=", 15) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads until `text` has appeared after what was already awaited.
  bool wait_for(const std::string& text, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (size_t at = seen_.find(text, from_); at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[1024];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;  // the program ended
      seen_.append(buf, static_cast<size_t>(n));
    }
  }
  void type(const std::string& line) { ASSERT_EQ(write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  int exit_status() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
  size_t from_ = 0;
};

const char kPrompt[] = "action (";
}  // namespace

// The person types into the dialog and confirms it, which the dialog carries
// out on its own thread after the answer; then answers a box a worker shows.
TEST(TerminalUser, AnswersDialogAndBoxAtARealTerminal) {
  kova_test::init_machine();
  Terminal t;
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("\"Solvara\"")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  t.type("type 1007 123456\n");
  // Shown again with what was typed (masked), still open.
  ASSERT_TRUE(t.wait_for("\"******\"")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  t.type("click 1\n");
  ASSERT_TRUE(t.wait_for("dialog=1 pin=123456")) << t.seen();
  ASSERT_TRUE(t.wait_for("继续吗？")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  t.type("button 是\n");
  ASSERT_TRUE(t.wait_for("box=6")) << t.seen();
  EXPECT_EQ(t.exit_status(), 0) << t.seen();
}

// Answers given ahead through a pipe are taken one a prompt, each by the
// surface that is asking.
TEST(TerminalUser, AnswersComeThroughAPipe) {
  kova_test::init_machine();
  std::string out;
  // The program is stopped if it hangs waiting for an answer it was given.
  const std::string script =
      "printf 'type 1007 654321\\nclick 1\\nbutton 否\\n' | KOVA_UI=terminal timeout 60 '" + peer() + "'";
  ASSERT_EQ(kova_test::run({"/bin/sh", "-c", script}, &out), 0) << out;
  EXPECT_NE(out.find("dialog=1 pin=654321"), std::string::npos) << out;
  EXPECT_NE(out.find("box=7"), std::string::npos) << out;
}

// FatalAppExitW shows its message in a box with one button that the person
// answers; the program ends with 21 only then. The error stream has the
// message too.
TEST(FatalAppExit, ShowsTheMessageInABoxAndEndsWhenThePersonClosesIt) {
  kova_test::init_machine();
  Terminal t(fatal_peer());
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("FatalAppExit: 出现错误，请将目录下的ui_fatal_peer.dmp反馈给我们！")) << t.seen();
  ASSERT_TRUE(t.wait_for("== box #32770 \"ui_fatal_peer - 致命应用程序退出\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("text \"出现错误，请将目录下的ui_fatal_peer.dmp反馈给我们！\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("button 1 \"确定\"")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  EXPECT_EQ(t.seen().find("button 2"), std::string::npos) << t.seen();
  // The box waits for its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(t.running());
  t.type("button 确定\n");
  EXPECT_EQ(t.exit_status(), 21) << t.seen();
}

// Without anyone who could answer, no box keeps the program: the message goes
// to the error stream and the program ends at once.
TEST(FatalAppExit, WithoutAResponderTheErrorStreamHasTheMessage) {
  kova_test::init_machine();
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/env", "-u", "KOVA_UI", "-u", "KOVA_UI_SCRIPT", fatal_peer()}, &out), 21) << out;
  EXPECT_EQ(out, "FatalAppExit: 出现错误，请将目录下的ui_fatal_peer.dmp反馈给我们！\n");
}
