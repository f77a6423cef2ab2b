// What the service logs of an exception it stops: what failed and what was
// caught, once for a run of the same failure.
#include <gtest/gtest.h>

#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaughtFailure.h"
#include "ServiceLog.h"

namespace {
// The service's category's lines, while it lives.
class Lines : public log4cpp::LayoutAppender {
 public:
  // Lent to the category, not given: it lets go without deleting.
  Lines() : LayoutAppender("caught") { category().addAppender(*this); }
  ~Lines() override { category().removeAppender(this); }
  bool reopen() override { return true; }
  void close() override {}
  std::vector<std::string> errors;

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    if (event.priority == log4cpp::Priority::ERROR) errors.push_back(event.message);
  }

 private:
  static log4cpp::Category& category() { return log4cpp::Category::getInstance(GetLogCategoryName()); }
};

void fail_with(const std::function<void()>& thrower, const std::function<void()>& handler) {
  try {
    thrower();
  } catch (...) {
    handler();
  }
}
}  // namespace

TEST(CaughtFailure, ALineSaysWhatFailedAndWhatWasCaught) {
  const struct {
    std::function<void()> thrower;
    std::string line;
  } cases[] = {
      {[] { throw std::runtime_error("disk gone"); }, "accept failed: disk gone"},
      {[] { throw std::bad_alloc(); }, "accept failed: std::bad_alloc"},
      {[] { throw 42; }, "accept failed: an exception of no standard type"},
  };
  for (const auto& c : cases) {
    Lines lines;
    fail_with(c.thrower, [] { solvara::LogCaught("accept failed"); });
    EXPECT_EQ(lines.errors, std::vector<std::string>{c.line});
  }
}

// A loop that fails at every turn logs its first failure, and the run's
// length once a turn gets through; a single failure says all in its line.
TEST(CaughtFailure, ARunOfTheSameFailureIsLoggedOnce) {
  const struct {
    int failures;
    std::vector<std::string> logged;
  } cases[] = {
      {0, {}},
      {1, {"connection refused: no memory"}},
      {3, {"connection refused: no memory", "connection refused: 3 times in a row"}},
  };
  for (const auto& c : cases) {
    Lines lines;
    solvara::RepeatedFailure failure;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < c.failures; ++i)
        fail_with([] { throw std::runtime_error("no memory"); }, [&] { failure.Caught("connection refused"); });
      failure.Passed("connection refused");
      failure.Passed("connection refused");
    }
    // The second run was logged as the first: the count began again.
    std::vector<std::string> twice = c.logged;
    twice.insert(twice.end(), c.logged.begin(), c.logged.end());
    EXPECT_EQ(lines.errors, twice) << c.failures;
  }
}
