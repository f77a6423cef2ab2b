// The service's log: its line layout, the HTTP date, rolling files, batched lines and how lines reach the appenders.
#include <gtest/gtest.h>
#include <host/extras.h>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "HttpServerImpl.h"
#include "ServiceLog.h"
#include "kova_test/support.h"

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
  // The clock the header reads, not std::time's: that one is the kernel's
  // coarse second, which may still show the last second a few ms into the next.
  auto expected = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::time_t now = ts.tv_sec;
    char buf[64];
    std::tm utc{};
    gmtime_r(&now, &utc);  // std::gmtime shares one result between threads
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return std::string(buf);
  };
  std::string before = expected();
  std::string date = FormatHttpDate();
  std::string after = expected();
  EXPECT_EQ(date.size(), 29u);
  EXPECT_TRUE(date == before || date == after) << date;
}

// The rolling file: past 1 MiB the file becomes backup 1, older backups move
// up and the sixth is gone; a file that is already there counts with its size.
TEST(ServiceFile, RollsOverAtOneMebibyteKeepingFiveBackups) {
  const std::string dir = kova_test::root() + "/logs";
  const std::string file = dir + "/Solvara.log";
  kova_test::write_file(file, std::string(1048576 - 100, 'x'));
  std::unique_ptr<log4cpp::Appender> a(
      solvara::NewServiceFileAppender(host::to_bytes(host::windows_path(file))));
  ASSERT_TRUE(a);
  const std::string text(1000, 'm');
  auto line = [&] {
    log4cpp::LoggingEvent event("[S1P42]->Solvara.exe", text, "", log4cpp::Priority::INFO);
    a->doAppend(event);
  };
  line();  // the earlier content and this line pass the bound together
  EXPECT_GT(kova_test::read_file(file + ".1").size(), 1048576u - 100 + 1000);
  EXPECT_EQ(kova_test::read_file(file + ".1").substr(0, 10), std::string(10, 'x'));
  EXPECT_TRUE(kova_test::read_file(file).empty());
  for (int i = 0; i < 7 * 1100; ++i) line();
  for (int i = 1; i <= 5; ++i) {
    std::string backup = kova_test::read_file(file + "." + std::to_string(i));
    EXPECT_GE(backup.size(), 1048576u) << i;
    EXPECT_LT(backup.size(), 1048576u + 1100) << i;
    EXPECT_EQ(backup.find("xxxxxxxx"), std::string::npos) << i;  // the first file has gone
  }
  EXPECT_EQ(GetFileAttributesW(host::windows_path(file + ".6").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_LT(kova_test::read_file(file).size(), 1048576u);
  EXPECT_NE(kova_test::read_file(file).find(": INFO [S1P42]->Solvara.exe: mmm"), std::string::npos);
}

// While a batch lives on a thread, that thread's lines wait and reach the
// file together, in order, at FlushLog (which a reply calls before it is
// sent) or when the batch ends; other threads' lines are written at once.
TEST(ServiceFile, ABatchHoldsItsThreadsLinesUntilFlushed) {
  const std::string file = kova_test::root() + "/logs/Batch.log";
  kova_test::write_file(file, "");
  std::unique_ptr<log4cpp::Appender> a(solvara::NewServiceFileAppender(host::to_bytes(host::windows_path(file))));
  ASSERT_TRUE(a);
  auto line = [&](const std::string& text) {
    log4cpp::LoggingEvent event("[S1P42]->Solvara.exe", text, "", log4cpp::Priority::INFO);
    a->doAppend(event);
  };
  auto count = [&](const std::string& text) {
    const std::string all = kova_test::read_file(file);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  {
    solvara::LogBatch batch;
    line("first of the request");
    line("second of the request");
    EXPECT_EQ(count("of the request"), 0u);
    std::thread other([&] { line("from another thread"); });
    other.join();
    EXPECT_EQ(count("from another thread"), 1u);
    solvara::FlushLog();
    EXPECT_EQ(count("of the request"), 2u);
    const std::string all = kova_test::read_file(file);
    EXPECT_LT(all.find("first of the request"), all.find("second of the request"));
    EXPECT_NE(all.find(": INFO [S1P42]->Solvara.exe: first of the request\n"), std::string::npos) << all;
    line("after the reply");
    EXPECT_EQ(count("after the reply"), 0u);
  }
  EXPECT_EQ(count("after the reply"), 1u);
  line("without a batch");
  EXPECT_EQ(count("without a batch"), 1u);
}

namespace {
// Takes the lines handed to it, in the debug pattern.
class Capture : public log4cpp::LayoutAppender {
 public:
  Capture() : LayoutAppender("capture") {}
  bool reopen() override { return true; }
  void close() override {}
  std::string text;

 protected:
  void _append(const log4cpp::LoggingEvent& event) override { text += event.message + "\n"; }
};
}  // namespace

// The service's own appenders read the same line whether the service's call
// gives it to them itself (they are the category's only ones) or the
// category hands it over (another appender is there too), and a line still
// reaches every appender the category has. The debug output's file is the
// one a process names at its first output, which another case of this
// program may have made already: the lines are written by a process of
// their own, this program started again for this case alone.
TEST(ServiceLog, ALineReadsTheSameHoweverItReachesTheAppenders) {
  const char* child = std::getenv("KOVA_SERVICE_LOG_CHILD");
  if (!child) {
    const std::string debug = kova_test::root() + "/debug.log";
    setenv("KOVA_SERVICE_LOG_CHILD", "1", 1);
    setenv("KOVA_DEBUG_LOG", debug.c_str(), 1);
    std::string out;
    const int rc = kova_test::run(
        {"/proc/self/exe", "--gtest_filter=ServiceLog.ALineReadsTheSameHoweverItReachesTheAppenders"}, &out);
    unsetenv("KOVA_DEBUG_LOG");
    unsetenv("KOVA_SERVICE_LOG_CHILD");
    ASSERT_EQ(rc, 0) << out;
    // The category's name carries the process id: the child's own.
    const std::string lines = kova_test::read_file(debug);
    const size_t name_end = lines.find(": ");
    ASSERT_NE(name_end, std::string::npos) << lines;
    const std::string name = lines.substr(5, name_end - 5);
    const std::string info = "INFO " + name + ": alone one\n", error = "ERROR " + name + ": alone 2\n";
    EXPECT_EQ(lines, info + error + info + error + info);
    return;
  }
  log4cpp::Category& cat = log4cpp::Category::getInstance(GetLogCategoryName());
  SvcLogInfo("alone %s", "one");
  SvcLogError("alone %d", 2);
  Capture* capture = new Capture;  // the category owns it while it holds it
  cat.addAppender(capture);
  SvcLogInfo("alone %s", "one");
  SvcLogError("alone %d", 2);
  EXPECT_EQ(capture->text, "alone one\nalone 2\n");
  cat.removeAppender(capture);
  SvcLogInfo("alone %s", "one");
}

// Outside text in a line: each control character as its escape, the line
// cut at its bound wherever an escape meets it, with the text's length told,
// and the line end the format itself asks for kept.
TEST(ServiceLog, ControlCharactersAreEscapedAndALineKeepsItsBound) {
  log4cpp::Category& cat = log4cpp::Category::getInstance(GetLogCategoryName());
  Capture* capture = new Capture;  // the category owns it while it holds it
  cat.addAppender(capture);
  SvcLogInfo("%s", "a\tb\r\n\x7f\x1b");
  SvcLogInfo("%s", (std::string(16383, 'a') + "\x01" + "bbb").c_str());
  SvcLogInfo("%s", std::string(20000, 'c').c_str());
  SvcLogInfo("%s\n", "kept\n");
  EXPECT_EQ(capture->text, "a\\tb\\r\\n\\x7F\\x1B\n" + std::string(16383, 'a') + "\\x01...(16387 bytes)\n" +
                               std::string(16384, 'c') + "...(20000 bytes)\n" + "kept\\n\n\n");
  cat.removeAppender(capture);
}
