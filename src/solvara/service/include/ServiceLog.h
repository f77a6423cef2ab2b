// The service's log: one log4cpp category for the process, written to a
// rolling file and to the debugger output. Set up by the first call.
#pragma once

#include <string>

namespace log4cpp {
class Appender;
class Layout;
}

// The category name ("[S<session>P<pid>]->Solvara.exe"); sets the log up on first use.
const std::string& GetLogCategoryName();

// Info (600) and error (300) lines. Outside text always goes in as an
// argument of the format, never as the format.
void SvcLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SvcLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace solvara {
// A log4cpp pattern layout with `pattern`, as the service's appenders use it.
log4cpp::Layout* NewServiceLayout(const std::string& pattern);
// The service's rolling file on `path` (a Windows path in the ANSI code
// page): 1 MiB, five backups, appended to; null when it cannot be opened.
log4cpp::Appender* NewServiceFileAppender(const std::string& path);

// While one lives on a thread, that thread's lines for the service's file
// are held and written together, in one write: by FlushLog, which a reply
// calls before it is sent, and when the last one ends.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
};
// Writes the lines this thread holds.
void FlushLog();
}  // namespace solvara
