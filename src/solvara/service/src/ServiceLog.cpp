#include "ServiceLog.h"

#include <windows.h>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/RollingFileAppender.hh>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

constexpr size_t kMaxFileSize = 1048576;
constexpr unsigned kBackups = 5;
constexpr int kDefaultPriority = 700;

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

log4cpp::Appender* open_file_appender(const std::string& path) {
  auto* a = new log4cpp::RollingFileAppender("rollfileAppender", host::unix_path_a(path.c_str()), kMaxFileSize,
                                             kBackups, true, 0644);
  if (!a->reopen()) {
    delete a;
    return nullptr;
  }
  auto* layout = new log4cpp::PatternLayout;
  layout->setConversionPattern("%d: %p %c%x: %m%n");
  a->setLayout(layout);
  return a;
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
        char day[16];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d\\", st.wYear, st.wMonth, st.wDay);
        log_dir = logs + day;
        CreateDirectoryA(log_dir.c_str(), nullptr);
      }
      wchar_t temp[MAX_PATH] = {};
      std::string fallback;
      if (GetTempPathW(MAX_PATH, temp) > 0) {
        wchar_t long_temp[MAX_PATH] = {};
        fallback = host::to_bytes(GetLongPathNameW(temp, long_temp, MAX_PATH) ? long_temp : temp);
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
      log4cpp::Appender* file = open_file_appender(log_dir + log_name);
      if (!file) file = open_file_appender(fallback + log_name);
      if (file) cat.addAppender(file);
      auto* debug = new DebugAppender("debugAppender");
      auto* layout = new log4cpp::PatternLayout;
      layout->setConversionPattern("%p %c%x: %m%n");
      debug->setLayout(layout);
      cat.addAppender(debug);
      cat.setPriority(priority);
    } catch (...) {
      OutputDebugStringA("Initialize log model fail\n");
    }
  }
};

log4cpp::Category& category() { return log4cpp::Category::getInstance(GetLogCategoryName()); }

}  // namespace

const std::string& GetLogCategoryName() {
  static LogSetup setup;  // once per process; later calls only read
  return setup.name;
}

void SvcLogInfo(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  category().logva(log4cpp::Priority::INFO, format, ap);
  va_end(ap);
}

void SvcLogError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  category().logva(log4cpp::Priority::ERROR, format, ap);
  va_end(ap);
}
