// KOVA_UI=terminal: a person answers the program's dialogs and boxes at a
// real terminal (a pseudo-terminal here) or through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kova_test/child.h"
#include "kova_test/terminal.h"
#include "kova_test/support.h"

namespace {
std::string peer() { return kova_test::build_dir() + "/tests/ui_terminal_peer"; }
std::string fatal_peer() { return kova_test::build_dir() + "/tests/ui_fatal_peer"; }
std::string dui_peer() { return kova_test::build_dir() + "/tests/ui_dui_peer"; }
std::string box_peer() { return kova_test::build_dir() + "/tests/ui_box_peer"; }
std::string pin_peer() { return kova_test::build_dir() + "/tests/ui_pin_peer"; }

// The program on a pseudo-terminal of its own, as a person would start it.
class Terminal : public kova_test::Terminal {
 public:
  explicit Terminal(const std::string& program = peer()) : kova_test::Terminal({program}) {}
};

const char kPrompt[] = "action (";
}  // namespace

// The person types into the dialog and confirms it, which the dialog carries
// out on its own thread after the answer; then answers a box a worker shows.
TEST(TerminalUser, AnswersDialogAndBoxAtARealTerminal) {
  kova_test::init_machine();
  Terminal t;
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("== 1 ui_terminal_peer dialog #32770 \"Solvara\"")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  t.type("type 1007 123456\n");
  // The line typed is written over with dots; the edit's line comes again, masked, and only it.
  ASSERT_TRUE(t.wait_for("type 1007 \u2022\u2022\u2022\u2022\u2022\u2022\r\n")) << t.seen();
  ASSERT_TRUE(t.wait_for("(what changed)\r\n  Edit 1007 \"******\"\r\n[1] action (")) << t.seen();
  // Asking for help or the list prints no screen again.
  t.type("help\n");
  ASSERT_TRUE(t.wait_for("A window is shown whole once")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  EXPECT_EQ(t.since(600).find("== 1"), std::string::npos) << t.seen();
  t.type("click 1\n");
  ASSERT_TRUE(t.wait_for("dialog=1 pin=123456")) << t.seen();
  ASSERT_TRUE(t.wait_for("继续吗？")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  t.type("button 是\n");
  ASSERT_TRUE(t.wait_for("box=6")) << t.seen();
  EXPECT_EQ(t.exit_status(), 0) << t.seen();
}

// A click that opens a modal dialog comes back at once: the dialog's loop runs
// on the window's thread, the terminal shows the dialog and the person
// answers it. The screen shows what is shown, the list's rows numbered and
// the buttons of one name told apart by row; an action that misses says why.
TEST(TerminalUser, AClickThatOpensADialogLeavesThePromptFreeAndMissesSayWhy) {
  kova_test::init_machine();
  Terminal t(dui_peer());
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("== 1 DuiPeer.exe dialog PeerWnd \"证书窗口\" [visible")) << t.seen();
  ASSERT_TRUE(t.wait_for("row 0 \"证书甲\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("Button btnCert@0 \"详情\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("row 1 \"证书乙\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("Button btnCert@1 \"详情\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("Button btnOff \"不可用\" [disabled]")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  EXPECT_EQ(t.seen().find("btnHidden"), std::string::npos) << t.seen();  // its page is not shown

  const struct {
    const char* line;
    const char* reason;
  } misses[] = {
      {"click btnNothing\n", "(no control \"btnNothing\" here)"},
      {"click btnHidden\n", "(\"btnHidden\" is hidden (its page is not shown))"},
      {"click btnOff\n", "(\"btnOff\" is disabled)"},
      {"type btnQuit 1\n", "(\"btnQuit\" is not an edit)"},
      {"select 5\n", "(no row 5 in the list)"},
      {"frobnicate\n", "(no such action: frobnicate; help lists them)"},
      {"7 close\n", "(no window 7 is open; list shows them)"},
      {"123456789 close\n", "(no window 123456789 is open; list shows them)"},
  };
  for (const auto& m : misses) {
    SCOPED_TRACE(m.line);
    t.type(m.line);
    ASSERT_TRUE(t.wait_for(m.reason)) << t.seen();
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  }
  t.type("help\n");
  ASSERT_TRUE(t.wait_for("select [LIST] ROW")) << t.seen();
  ASSERT_TRUE(t.wait_for("tray N opens the menu of icon N")) << t.seen();

  t.type("click btnCert@1\n");
  ASSERT_TRUE(t.wait_for("== 2 DuiPeer.exe dialog DetailWnd \"证书详情\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("\"证书乙的详情\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("[2] action (")) << t.seen();
  // The window under the dialog takes no input while it is up.
  t.type("list\n");
  ASSERT_TRUE(t.wait_for("1 DuiPeer.exe dialog PeerWnd \"证书窗口\" [visible")) << t.seen();
  ASSERT_TRUE(t.wait_for("takes no input]")) << t.seen();
  t.type("click closebtn\n");
  ASSERT_TRUE(t.wait_for("detail row=1 code=2")) << t.seen();
  ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
  t.type("click btnQuit\n");
  ASSERT_TRUE(t.wait_for("main=0")) << t.seen();
  EXPECT_EQ(t.exit_status(), 0) << t.seen();
}

// Two programs of one machine root: the one that asked first owns the
// terminal, the other hands its box over; the person answers them in the
// order they choose, by number.
TEST(TerminalUser, TwoProgramsOfOneRootAnswerThroughOneTerminalInTheChosenOrder) {
  kova_test::init_machine();
  Terminal t;
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("== 1 ui_terminal_peer dialog #32770 \"Solvara\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
  setenv("KOVA_UI", "terminal", 1);
  kova_test::Child second({box_peer()});
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(t.wait_for("-- open windows --")) << t.seen();
  ASSERT_TRUE(t.wait_for("  1 ui_terminal_peer dialog #32770 \"Solvara\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("> 2 ui_box_peer box #32770 \"Second\" [visible]")) << t.seen();
  ASSERT_TRUE(t.wait_for("第二个程序的问题")) << t.seen();
  ASSERT_TRUE(t.wait_for("[2] action (")) << t.seen();
  // The first program's dialog first, by its number, while the second's box waits.
  t.type("1 type 1007 777\n");
  ASSERT_TRUE(t.wait_for("\"***\"")) << t.seen();
  t.type("1 click 1\n");
  ASSERT_TRUE(t.wait_for("dialog=1 pin=777")) << t.seen();
  // Its box opens as number 3 and comes to the front; the person answers the
  // second program before it.
  ASSERT_TRUE(t.wait_for("== 3 ui_terminal_peer box #32770 \"Kova\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("[3] action (")) << t.seen();
  t.type("2 button 确定\n");
  std::string line;
  ASSERT_TRUE(second.read_line(&line));
  EXPECT_EQ(line, "second=1");
  EXPECT_EQ(second.wait_exit(), 0);
  ASSERT_TRUE(t.wait_for("[3] action (")) << t.seen();
  EXPECT_EQ(t.seen().find("box=", 0), std::string::npos) << t.seen();
  t.type("button 否\n");
  ASSERT_TRUE(t.wait_for("box=7")) << t.seen();
  EXPECT_EQ(t.exit_status(), 0) << t.seen();
}

// A PIN entry whose time limit closes it while the person is at the prompt:
// the terminal says why, and a line meant for it goes to no other window;
// its countdown is not printed at every tick.
// The box after it shows its two lines under each other.
TEST(TerminalUser, AWindowThatClosesByItselfIsToldAndALineMeantForItLandsNowhere) {
  kova_test::init_machine();
  kova_test::Terminal t({pin_peer(), "limit", "3000"});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("== 1 ui_pin_peer dialog #32770 \"Solvara\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
  ASSERT_TRUE(t.wait_for("(1 ui_pin_peer dialog #32770 \"Solvara\" closed: PIN 输入超时，请求已取消)")) << t.seen();
  // Its countdown, changing every 0.6 s, was not printed at every tick.
  size_t ticks = 0;
  for (size_t at = 0; (at = t.seen().find("毫秒后自动取消", at)) != std::string::npos; ++at) ++ticks;
  EXPECT_LE(ticks, 2u) << t.seen();
  ASSERT_TRUE(t.wait_for("== 2 ui_pin_peer box #32770 \"Kova\"")) << t.seen();
  EXPECT_NE(t.seen().find("dialog=2 wrong=0 tries=6"), std::string::npos) << t.seen();
  ASSERT_TRUE(t.wait_for("  text \"请求已取消。\r\n      请重新发起请求。\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("[2] action (")) << t.seen();
  t.type("type 1007 5555\n");
  // The closed window can no longer say which edit took a password: the
  // line's text is written over as a password's is.
  ASSERT_TRUE(t.wait_for("type 1007 \u2022\u2022\u2022\u2022\r\n")) << t.seen();
  ASSERT_TRUE(t.wait_for("(window 1 has closed: PIN 输入超时，请求已取消; the line went to no window)")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  t.type("button 确定\n");
  ASSERT_TRUE(t.wait_for("box=1")) << t.seen();
  EXPECT_EQ(t.exit_status(), 0) << t.seen();
}

// "replug" runs the starter's program that pulls the key out and plugs it in
// again (KOVA_UI_REPLUG), and says how it went; without one it says there is none.
TEST(TerminalUser, ReplugRunsTheStartersProgramAndTellsHowItWent) {
  kova_test::init_machine();
  const std::string mark = kova_test::root() + "/replugged";
  const std::string program = kova_test::root() + "/replug";
  kova_test::write_file(program, "#!/bin/sh\necho again >> '" + mark + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  {
    kova_test::Terminal t({pin_peer(), "limit", "60000"}, {"KOVA_UI_REPLUG=" + program});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
    t.type("replug\n");
    ASSERT_TRUE(t.wait_for("(the key was pulled out and plugged in again)")) << t.seen();
    EXPECT_EQ(kova_test::read_file(mark), "again\n");
    // The window of the prompt is still the one asked for.
    ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
    t.type("quit\n");
    t.exit_status();
  }
  kova_test::Terminal t({pin_peer(), "limit", "60000"}, {"KOVA_UI_REPLUG="});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
  t.type("replug\n");
  ASSERT_TRUE(t.wait_for("(no key to pull out and plug in here)")) << t.seen();
  t.type("quit\n");
  t.exit_status();
}

// "type NAME" alone on a password edit asks for its text with the echo off;
// what the program opens is told at the prompt; Ctrl-D ends the programs as
// quit does.
TEST(TerminalUser, APinTypedWithoutEchoWhatIsOpenedAndCtrlD) {
  kova_test::init_machine();
  kova_test::Terminal t({pin_peer(), "open", "http://127.0.0.1:9/report?clientId=7"},
                        {"DISPLAY=", "WAYLAND_DISPLAY=", "KOVA_OPENER="});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("[1] action (")) << t.seen();
  t.type("type 1007\n");
  ASSERT_TRUE(t.wait_for("(the text for 1007 is not shown as you type it) 1007: ")) << t.seen();
  t.type("12345678\n");
  ASSERT_TRUE(t.wait_for("Edit 1007 \"********\"")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  EXPECT_EQ(t.seen().find("12345678"), std::string::npos) << t.seen();
  t.type("click 1\n");
  ASSERT_TRUE(t.wait_for("dialog=1 wrong=0 tries=6")) << t.seen();
  ASSERT_TRUE(t.wait_for("已打开: http://127.0.0.1:9/report?clientId=7")) << t.seen();
  ASSERT_TRUE(t.wait_for("[2] action (")) << t.seen();
  t.type("\x04");
  ASSERT_TRUE(t.wait_for("(end of input: the programs end as at Ctrl-C)")) << t.seen();
  EXPECT_NE(t.exit_status(30), -2) << t.seen();
  EXPECT_EQ(t.seen().find("box="), std::string::npos) << t.seen();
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
  ASSERT_TRUE(t.wait_for("box #32770 \"ui_fatal_peer - 致命应用程序退出\" [visible]")) << t.seen();
  ASSERT_TRUE(t.wait_for("text \"出现错误，请将目录下的ui_fatal_peer.dmp反馈给我们！\"")) << t.seen();
  ASSERT_TRUE(t.wait_for("button 1 \"确定\"")) << t.seen();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.seen();
  EXPECT_EQ(t.seen().find("button 2"), std::string::npos) << t.seen();
  // The box waits for its answer: the program is still there a while later
  // (what must not happen, its end, has no event to wait for).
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
