// Relauncher.exe on a machine root with a recording main program: the wait
// for the main program, the kill after it, the start again, and the command
// lines that do nothing.
#include <gtest/gtest.h>

#include "host/extras.h"
#include "watcher_fixture.h"

namespace {
using namespace watcher_test;

// A start of the main program is seen in its record within this: starting a
// program took several seconds on a busy machine.
constexpr int kStartMs = 30000;

class RelauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    relauncher_ = install_stage("Relauncher.exe");
    main_ = install_fake_main();
  }
  void TearDown() override {
    kill_all(L"Kestrovane.exe");
    unsetenv("FAKE_KESTROVANE_STAY_MS");
    unsetenv("KOVA_TIME_SCALE");
  }
  // The main program as the suite started it (with NOTIFYTRAY), staying `stay_ms` (-1: until ended).
  Child start_main(int stay_ms) {
    setenv("FAKE_KESTROVANE_STAY_MS", std::to_string(stay_ms).c_str(), 1);
    Child c(main_, {L"NOTIFYTRAY"});
    EXPECT_TRUE(wait_until([] { return main_starts().size() == 1; }, kStartMs));
    return c;
  }
  long relaunch(std::vector<std::wstring> args, int ms = 30000) {
    Child r(relauncher_, std::move(args));
    return r.wait(ms);
  }

  std::string relauncher_, main_;
};

TEST_F(RelauncherProgram, WaitsForTheMainProgramToEndAndStartsItAgainWithoutArguments) {
  for (const wchar_t* arg : {L"Relauncher", L"RELAUNCHER"}) {
    SCOPED_TRACE(host::utf8(arg));
    kova_test::write_file(kova_test::root() + "/kestrovane.log", "");
    Child running = start_main(600);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(relaunch({arg}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    ASSERT_TRUE(wait_until([] { return main_starts().size() == 2; }, kStartMs));
    EXPECT_EQ(main_starts()[1], "");
    // It ended by itself: exit code 0, not a kill.
    EXPECT_EQ(running.wait(), 0);
    kill_all(L"Kestrovane.exe");
  }
}

TEST_F(RelauncherProgram, EndsAHungMainProgramAfterTheWaitAndStartsItAgain) {
  setenv("KOVA_TIME_SCALE", "20", 1);
  Child hung = start_main(-1);
  EXPECT_EQ(relaunch({L"Relauncher"}), 0);
  // Ended from outside: its parent sees the kill.
  EXPECT_EQ(hung.wait(), 137);
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 2; }, kStartMs));
  EXPECT_EQ(main_starts()[1], "");
  EXPECT_EQ(processes_named(L"Kestrovane.exe").size(), 1u);
}

TEST_F(RelauncherProgram, WithoutARunningMainProgramStartsItAtOnce) {
  setenv("FAKE_KESTROVANE_STAY_MS", "-1", 1);
  EXPECT_EQ(relaunch({L"relauncher"}), 0);
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }, kStartMs));
  EXPECT_EQ(main_starts()[0], "");
}

TEST_F(RelauncherProgram, OtherCommandLinesDoNothing) {
  Child running = start_main(-1);
  const std::vector<std::vector<std::wstring>> lines = {{}, {L"Relauncher", L"x"}, {L"Restart"}, {L" Relauncher "}};
  for (const auto& args : lines) EXPECT_EQ(relaunch(args), 0);
  EXPECT_TRUE(running.running());
  EXPECT_EQ(main_starts().size(), 1u);
}

TEST_F(RelauncherProgram, ASecondRelauncherEndsAtOnce) {
  Child running = start_main(-1);
  Child first(relauncher_, {L"Relauncher"});
  // The first one is counted before it waits; the second ends without waiting.
  ASSERT_TRUE(wait_until([] {
    return host::InstanceCounter::named(fs::canonical(program_folder() + "/Relauncher.exe").string()).Value() >= 1;
  }));
  const auto t0 = std::chrono::steady_clock::now();
  // A waiting one would take the first one's 10 s.
  EXPECT_EQ(relaunch({L"Relauncher"}, 9000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  EXPECT_TRUE(running.running());
}
}  // namespace
