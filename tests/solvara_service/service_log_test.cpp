#include <gtest/gtest.h>

#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <ctime>
#include <memory>
#include <string>

#include "HttpServer.h"
#include "ServiceLog.h"

// The service's layout writes exactly what log4cpp's pattern layout writes,
// for its two patterns (dates of every millisecond width, every priority
// name, empty and outside texts) and for any other pattern.
TEST(ServiceLayout, WritesWhatThePatternLayoutWrites) {
  const char* patterns[] = {"%d: %p %c%x: %m%n", "%p %c%x: %m%n", "%m|%p%n"};
  const log4cpp::Priority::Value priorities[] = {log4cpp::Priority::ERROR, log4cpp::Priority::INFO,
                                                 log4cpp::Priority::DEBUG};
  const std::string messages[] = {"", "The third interface input={\"url\":\"SOF_GetVersion\"}", "%s %d \xd6\xd0\n"};
  // 2024-02-29 23:59:59 UTC and moments around a change of day and year.
  const unsigned seconds[] = {1709251199u, 1709251200u, 1735689599u, 0u};
  const unsigned micros[] = {0u, 5000u, 99000u, 999999u};
  for (const char* pattern : patterns) {
    std::unique_ptr<log4cpp::Layout> ours(solvara::NewServiceLayout(pattern));
    log4cpp::PatternLayout theirs;
    theirs.setConversionPattern(pattern);
    for (auto priority : priorities)
      for (const auto& message : messages)
        for (unsigned s : seconds)
          for (unsigned us : micros) {
            log4cpp::LoggingEvent event("[S1P42]->Solvara.exe", message, "", priority);
            event.timeStamp = log4cpp::TimeStamp(s, us);
            EXPECT_EQ(ours->format(event), theirs.format(event)) << pattern << " " << s << "." << us;
          }
  }
}

// The Date header's text: the current time in UTC in the fixed form of HTTP/1.1.
TEST(HttpDate, IsTheCurrentTimeInTheFixedForm) {
  auto expected = [] {
    std::time_t now = std::time(nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&now));
    return std::string(buf);
  };
  std::string before = expected();
  std::string date = FormatHttpDate();
  std::string after = expected();
  EXPECT_EQ(date.size(), 29u);
  EXPECT_TRUE(date == before || date == after) << date;
}
