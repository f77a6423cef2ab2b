// The certificate check threads started one right after the other: each runs
// the kind of check it was started for, whatever was started after it.
#include "daily_fixture.h"

namespace {
using namespace daily_test;

constexpr char kAtStart[] = "certificate check thread: at start or after a key";
constexpr char kAskedFor[] = "certificate check thread: asked for";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class CheckThreads : public DailyWork {
 protected:
  peers::SuiteServer server_;
};

TEST_F(CheckThreads, TwoStartsBackToBackEachRunTheirOwnKind) {
  Folder({"SealKeeper.dll", "RenewAgent.dll"});
  Servers({{server_.port(), "up"}});
  Services();
  // The asked-for check finds no certificate and says so.
  ASSERT_TRUE(user_->add_rule(L"always dialog 延期结束 => click okbtn"));
  Start();
  // The check of the start has begun; only the pairs below come after it.
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), kAtStart) == 1; })) << Log();
  const struct { int first, second; } pairs[] = {{0, 1}, {1, 0}, {1, 1}, {0, 0}};
  size_t at_start = 1, asked_for = 0;
  for (const auto& p : pairs) {
    // On the window's thread, as a key's arrival and a click start them.
    host::call_on_window_thread(hwnd_, [&] {
      wnd_.load()->StartCertCheck(p.first);
      wnd_.load()->StartCertCheck(p.second);
    });
    for (int mode : {p.first, p.second}) ++(mode == 1 ? asked_for : at_start);
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = Log();
      return Count(log, kAtStart) + Count(log, kAskedFor) == at_start + asked_for;
    })) << Log();
    const std::string log = Log();
    EXPECT_EQ(Count(log, kAtStart), at_start) << p.first << " then " << p.second << "\n" << log;
    EXPECT_EQ(Count(log, kAskedFor), asked_for) << p.first << " then " << p.second << "\n" << log;
  }
}

}  // namespace
