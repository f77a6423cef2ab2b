#include "ServiceLog.h"

#include <windows.h>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "CUser.h"
#include "Locks.h"

namespace {

constexpr size_t kMaxFileSize = 1048576;
constexpr unsigned kBackups = 5;
constexpr int kDefaultPriority = 700;
constexpr const char* kFilePattern = "%d: %p %c%x: %m%n";
constexpr const char* kDebugPattern = "%p %c%x: %m%n";

// A pattern layout that writes the service's two patterns straight into one
// string: the text log4cpp's pattern layout gives for them, without a string
// stream and its locale for every line. Other patterns go through log4cpp.
class ServiceLayout : public log4cpp::PatternLayout {
 public:
  void setConversionPattern(const std::string& pattern) override {
    PatternLayout::setConversionPattern(pattern);
    form_ = pattern == kFilePattern ? Form::Dated : pattern == kDebugPattern ? Form::Plain : Form::Other;
  }
  void clearConversionPattern() override {
    PatternLayout::clearConversionPattern();
    form_ = Form::Other;
  }
  std::string format(const log4cpp::LoggingEvent& event) override {
    if (form_ == Form::Other) return PatternLayout::format(event);
    const std::string& priority = log4cpp::Priority::getPriorityName(event.priority);
    std::string out;
    out.reserve(32 + priority.size() + event.categoryName.size() + event.ndc.size() + event.message.size());
    if (form_ == Form::Dated) {
      AppendDate(event.timeStamp, &out);
      out += ": ";
    }
    out += priority;
    out += ' ';
    out += event.categoryName;
    out += event.ndc;
    out += ": ";
    out += event.message;
    out += '\n';
    return out;
  }

 private:
  enum class Form { Other, Dated, Plain };
  // "%Y-%m-%d %H:%M:%S,<milliseconds>" in local time, log4cpp's default date;
  // the text of the second is kept until the next second.
  static void AppendDate(const log4cpp::TimeStamp& stamp, std::string* out) {
    thread_local long long second = -1;
    thread_local char text[64];
    if (stamp.getSeconds() != second) {
      second = stamp.getSeconds();
      // Seconds since 1970 as a FILETIME (100 ns units since 1601), then local.
      ULONGLONG units = (static_cast<ULONGLONG>(second) + 11644473600ULL) * 10000000ULL;
      FILETIME utc{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)}, local{};
      SYSTEMTIME st{};
      FileTimeToLocalFileTime(&utc, &local);
      FileTimeToSystemTime(&local, &st);
      std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                    st.wMinute, st.wSecond);
    }
    char ms[16];
    std::snprintf(ms, sizeof ms, ",%03d", stamp.getMilliSeconds());
    *out += text;
    *out += ms;
  }
  Form form_ = Form::Other;
};

// The service's rolling file, written through the system's file functions
// (its path is a Windows path in the ANSI code page), rolled over as
// log4cpp's rolling appender does: the oldest backup goes, each other moves
// up by one and the file becomes backup 1. It counts what it writes instead
// of asking the file for its size after every line.
class ServiceFileAppender : public log4cpp::LayoutAppender {
 public:
  explicit ServiceFileAppender(std::string path) : LayoutAppender("rollfileAppender"), path_(std::move(path)) {}
  ~ServiceFileAppender() override { close(); }
  bool reopen() override {
    solvara::Guard<solvara::Mutex> g(lock_);
    close_locked();
    return open_locked();
  }
  void close() override {
    solvara::Guard<solvara::Mutex> g(lock_);
    close_locked();
  }

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    solvara::Guard<solvara::Mutex> g(lock_);
    if (!file_) return;
    const std::string line = _getLayout().format(event);
    // The file is opened for appending: every line lands at its end as it is
    // then, also when an instance that is just ending still writes, and
    // without a seek of our own before each line.
    const size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += written;
    if (size_ >= kMaxFileSize) roll_over_locked();
  }

 private:
  bool open_locked() REQUIRES(lock_) {
    if (fopen_s(&file_, path_.c_str(), "ab") != 0 || !file_) {
      file_ = nullptr;
      return false;
    }
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    size_ = end > 0 ? static_cast<size_t>(end) : 0;
    return true;
  }
  void close_locked() REQUIRES(lock_) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  void roll_over_locked() REQUIRES(lock_) {
    close_locked();
    CUser u;
    auto backup = [&](unsigned i) { return u.StrToWStr(path_ + "." + std::to_string(i)); };
    DeleteFileW(backup(kBackups).c_str());
    for (unsigned i = kBackups; i > 1; --i) MoveFileExW(backup(i - 1).c_str(), backup(i).c_str(), MOVEFILE_REPLACE_EXISTING);
    MoveFileExW(u.StrToWStr(path_).c_str(), backup(1).c_str(), MOVEFILE_REPLACE_EXISTING);
    open_locked();
  }

  solvara::Mutex lock_;
  const std::string path_;
  FILE* file_ GUARDED_BY(lock_) = nullptr;
  size_t size_ GUARDED_BY(lock_) = 0;
};

// The debugger channel: every line goes to OutputDebugStringA.
class DebugAppender : public log4cpp::AppenderSkeleton {
 public:
  explicit DebugAppender(const std::string& name) : AppenderSkeleton(name), layout_(new log4cpp::PatternLayout) {}
  ~DebugAppender() override { delete layout_; }
  bool requiresLayout() const override { return true; }
  void setLayout(log4cpp::Layout* layout) override {
    if (layout && layout != layout_) {
      delete layout_;
      layout_ = layout;
    }
  }
  bool reopen() override { return true; }
  void close() override {}

 protected:
  void _append(const log4cpp::LoggingEvent& event) override { OutputDebugStringA(layout_->format(event).c_str()); }

 private:
  log4cpp::Layout* layout_;
};

std::string folder_of(const std::string& path) {
  size_t p = path.find_last_of('\\');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

bool folder_exists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_exists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The first of <base>X, <base>..\X, <base>..\..\X that exists, or empty.
std::string find_near(const std::string& base, const char* name) {
  std::string up;
  for (int i = 0; i < 3; ++i) {
    std::string candidate = base + up + name;
    if (folder_exists(candidate)) return candidate;
    up += "..\\";
  }
  return {};
}

struct LogSetup {
  std::string name;
  LogSetup() {
    char module[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string program = n ? std::string(module, n) : std::string();
    std::string file_name = program.empty() ? std::string() : program.substr(program.find_last_of('\\') + 1);

    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    char head[64];
    std::snprintf(head, sizeof head, "[S%luP%lu]->", static_cast<unsigned long>(session),
                  static_cast<unsigned long>(GetCurrentProcessId()));
    name = head + (file_name.empty() ? std::string("unknow") : file_name);
    try {
      std::string program_dir = folder_of(program);
      std::string log_name = file_name.empty() ? "CDALog.log" : file_name.substr(0, file_name.find('.')) + ".log";
      std::string log_dir = program_dir;
      if (std::string logs = find_near(program_dir, "Logs\\"); !logs.empty()) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        char day[32];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d\\", st.wYear, st.wMonth, st.wDay);
        log_dir = logs + day;
        CreateDirectoryA(log_dir.c_str(), nullptr);
      }
      wchar_t temp[MAX_PATH] = {};
      std::string fallback;
      if (GetTempPathW(MAX_PATH, temp) > 0) {
        wchar_t long_temp[MAX_PATH] = {};
        fallback = CUser().WStrToStr(GetLongPathNameW(temp, long_temp, MAX_PATH) ? long_temp : temp);
      } else {
        fallback = "C:\\CDALog\\";
        CreateDirectoryA(fallback.c_str(), nullptr);
      }
      std::string config_dir = find_near(program_dir, "Config\\");
      if (config_dir.empty()) config_dir = program_dir;

      std::string ini = config_dir + "config.ini";
      if (!file_exists(ini)) ini = fallback + "config.ini";
      int priority = file_exists(ini) ? static_cast<int>(GetPrivateProfileIntA("Common", "LogLevel", kDefaultPriority,
                                                                               ini.c_str()))
                                      : kDefaultPriority;

      log4cpp::Category& cat = log4cpp::Category::getInstance(name);
      cat.setAdditivity(false);
      log4cpp::Appender* file = solvara::NewServiceFileAppender(log_dir + log_name);
      if (!file) file = solvara::NewServiceFileAppender(fallback + log_name);
      if (file) cat.addAppender(file);
      auto* debug = new DebugAppender("debugAppender");
      debug->setLayout(solvara::NewServiceLayout(kDebugPattern));
      cat.addAppender(debug);
      cat.setPriority(priority);
    } catch (...) {
      OutputDebugStringA("Initialize log model fail\n");
    }
  }
};

log4cpp::Category& category() {
  static log4cpp::Category& cat = log4cpp::Category::getInstance(GetLogCategoryName());
  return cat;
}

}  // namespace

log4cpp::Appender* solvara::NewServiceFileAppender(const std::string& path) {
  auto* a = new ServiceFileAppender(path);
  if (!a->reopen()) {
    delete a;
    return nullptr;
  }
  a->setLayout(NewServiceLayout(kFilePattern));
  return a;
}

log4cpp::Layout* solvara::NewServiceLayout(const std::string& pattern) {
  auto* layout = new ServiceLayout;
  layout->setConversionPattern(pattern);
  return layout;
}

const std::string& GetLogCategoryName() {
  static LogSetup setup;  // once per process; later calls only read
  return setup.name;
}

namespace {
// A line of the log carries at most this much of its message.
constexpr size_t kMaxMessage = 16384;

// Texts from outside go into a line as they are, but never shape the log:
// their control characters come out escaped, so no text can begin a line of
// its own, and a line stays within its bound. The line ends the format
// itself asks for stay.
void make_safe(std::string* m, const char* format) {
  size_t kept = 0;
  for (size_t f = std::strlen(format); f > 0 && format[f - 1] == '\n'; --f) ++kept;
  size_t body = m->size();
  while (kept > 0 && body > 0 && (*m)[body - 1] == '\n') {
    --body;
    --kept;
  }
  bool clean = body <= kMaxMessage;
  for (size_t i = 0; clean && i < body; ++i) {
    unsigned char c = static_cast<unsigned char>((*m)[i]);
    clean = c >= 0x20 && c != 0x7F;
  }
  if (clean) return;
  std::string out;
  out.reserve(std::min(body, kMaxMessage) + 32);
  size_t i = 0;
  for (; i < body && out.size() < kMaxMessage; ++i) {
    unsigned char c = static_cast<unsigned char>((*m)[i]);
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (i < body) out += "...(" + std::to_string(m->size()) + " bytes)";
  out.append(*m, body, std::string::npos);
  m->swap(out);
}

// Most lines are one text in a fixed frame ("...=%s"): those are put together
// directly, the rest formatted here.
void log_line(log4cpp::Priority::Value priority, const char* format, va_list ap) {
  log4cpp::Category& cat = category();
  if (!cat.isPriorityEnabled(priority)) return;
  std::string message;
  const char* conversion = std::strchr(format, '%');
  const char* text = nullptr;
  if (conversion && conversion[1] == 's' && !std::strchr(conversion + 2, '%')) {
    va_list copy;
    va_copy(copy, ap);
    text = va_arg(copy, const char*);
    va_end(copy);
  }
  if (text) {
    message.assign(format, conversion);
    message += text;
    message += conversion + 2;
  } else {
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
      message.assign(small, static_cast<size_t>(n));
    } else {
      message.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(&message[0], message.size(), format, ap);
      message.resize(static_cast<size_t>(n));
    }
  }
  make_safe(&message, format);
  cat.log(priority, message);
}
}  // namespace

void SvcLogInfo(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  log_line(log4cpp::Priority::INFO, format, ap);
  va_end(ap);
}

void SvcLogError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  log_line(log4cpp::Priority::ERROR, format, ap);
  va_end(ap);
}
