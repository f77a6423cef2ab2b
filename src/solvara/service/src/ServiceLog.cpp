#include "ServiceLog.h"

#include <windows.h>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/NDC.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "CUser.h"
#include "CaughtFailure.h"
#include "annotated_mutex.h"

namespace {

constexpr size_t kMaxFileSize = 1048576;
constexpr unsigned kBackups = 5;
constexpr int kDefaultPriority = 700;
constexpr const char* kFilePattern = "%d: %p %c%x: %m%n";
constexpr const char* kDebugPattern = "%p %c%x: %m%n";

// What a line is made of: the fields of log4cpp's event that the service's
// patterns print.
struct Line {
  const log4cpp::TimeStamp& stamp;
  int priority;
  const std::string& category;
  const std::string& ndc;
  const std::string& message;
  static Line Of(const log4cpp::LoggingEvent& e) { return {e.timeStamp, e.priority, e.categoryName, e.ndc, e.message}; }
};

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
    std::string out;
    FormatInto(Line::Of(event), &out);
    return out;
  }
  // True for the service's two patterns, which FormatInto writes itself.
  bool Own() const { return form_ != Form::Other; }
  // Appends the line to `out` (for one of the service's own patterns); the
  // text before the message is built once for each priority of a category
  // without a context, and the date once a second, so a line costs little
  // more than copying its message.
  void FormatInto(const Line& line, std::string* out) {
    if (form_ == Form::Dated) {
      AppendDate(line.stamp, out);
      out->append(": ", 2);
    }
    out->append(Prefix(line));
    out->append(line.message);
    out->push_back('\n');
  }
  // The pattern with the date in front of the other's line, and the other.
  bool Dated() const { return form_ == Form::Dated; }
  bool Plain() const { return form_ == Form::Plain; }
  // The dated pattern's line for the one the plain pattern made of the same event.
  static void DateInto(const log4cpp::TimeStamp& stamp, const std::string& plain, std::string* out) {
    AppendDate(stamp, out);
    out->append(": ", 2);
    out->append(plain);
  }

 private:
  enum class Form { Other, Dated, Plain };
  // "<priority> <category><context>: ", kept for the last few pairs seen.
  const std::string& Prefix(const Line& line) {
    thread_local std::string general;
    if (!line.ndc.empty()) {
      general = log4cpp::Priority::getPriorityName(line.priority) + ' ' + line.category + line.ndc + ": ";
      return general;
    }
    for (auto& p : prefixes_)
      if (p.priority == line.priority && p.category == line.category) return p.text;
    Prefixed p{line.priority, line.category,
               log4cpp::Priority::getPriorityName(line.priority) + ' ' + line.category + ": "};
    if (prefixes_.size() >= 8) prefixes_.erase(prefixes_.begin());
    prefixes_.push_back(std::move(p));
    return prefixes_.back().text;
  }
  // "%Y-%m-%d %H:%M:%S,<milliseconds>" in local time, log4cpp's default date;
  // the text of the second is kept until the next second.
  static void AppendDate(const log4cpp::TimeStamp& stamp, std::string* out) {
    thread_local long long second = -1;
    thread_local char text[64];
    thread_local size_t length = 0;
    if (stamp.getSeconds() != second) {
      second = stamp.getSeconds();
      // Seconds since 1970 as a FILETIME (100 ns units since 1601), then local.
      ULONGLONG units = (static_cast<ULONGLONG>(second) + 11644473600ULL) * 10000000ULL;
      FILETIME utc{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)}, local{};
      SYSTEMTIME st{};
      FileTimeToLocalFileTime(&utc, &local);
      FileTimeToSystemTime(&local, &st);
      int n = std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                            st.wMinute, st.wSecond);
      length = n > 0 ? static_cast<size_t>(n) : 0;
    }
    out->append(text, length);
    // log4cpp prints the milliseconds with %03d: at least three digits.
    int ms = stamp.getMilliSeconds();
    if (ms < 0 || ms > 999) {
      char wide[16];
      std::snprintf(wide, sizeof wide, ",%03d", ms);
      out->append(wide);
      return;
    }
    char digits[4] = {',', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                      static_cast<char>('0' + ms % 10)};
    out->append(digits, 4);
  }
  struct Prefixed {
    int priority;
    std::string category;
    std::string text;
  };
  // The appender that owns the layout calls it under its own lock.
  std::vector<Prefixed> prefixes_;
  Form form_ = Form::Other;
};

class ServiceFileAppender;
std::string* HeldLines(ServiceFileAppender* file);

// The layout of an appender when it is the service's own, for one of its
// own patterns; null otherwise.
ServiceLayout* own_layout(log4cpp::Layout* layout) {
  auto* ours = dynamic_cast<ServiceLayout*>(layout);
  return ours && ours->Own() ? ours : nullptr;
}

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
    kova::MutexLock g(lock_);
    close_locked();
    return open_locked();
  }
  void close() override {
    kova::MutexLock g(lock_);
    close_locked();
  }
  void setLayout(log4cpp::Layout* layout) override {
    LayoutAppender::setLayout(layout);
    own_ = own_layout(&_getLayout());
  }
  // The service's own layout, by which it takes lines without an event.
  ServiceLayout* OwnLayout() const { return own_; }
  // Writes a line as _append writes the event it stands for.
  void Append(const Line& l) {
    Add([&](std::string* text) { own_->FormatInto(l, text); });
  }
  // The same for a dated layout, given the plain pattern's line of it.
  void AppendDated(const log4cpp::TimeStamp& stamp, const std::string& plain) {
    Add([&](std::string* text) { ServiceLayout::DateInto(stamp, plain, text); });
  }

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    if (own_) return Append(Line::Of(event));
    Add([&](std::string* text) { *text += _getLayout().format(event); });
  }

 public:
  // Writes what a batch of this thread held for the file.
  void Flush(std::string* lines) {
    kova::MutexLock g(lock_);
    if (!lines->empty() && file_) write_locked(*lines);
    lines->clear();
  }

 private:
  // Puts the line `format` appends into the file. A held batch of this
  // thread takes it; it reaches the file with the batch's other lines in one
  // write, before the batch's reply is sent.
  template <class Format>
  void Add(const Format& format) {
    // Taken before this file's lock: a batch held for another file is
    // written under that file's lock, never with both held.
    std::string* held = HeldLines(this);
    kova::MutexLock g(lock_);
    if (!file_) return;
    std::string& line = held ? *held : line_;
    if (!held) line.clear();
    format(&line);
    if (held) return;
    write_locked(line);
    if (line_.capacity() > 64 * 1024) std::string().swap(line_);
  }
  // The file is opened for appending: every write lands at its end as it is
  // then, also when an instance that is just ending still writes, and
  // without a seek of our own before it.
  void write_locked(const std::string& lines) REQUIRES(lock_) {
    const size_t written = std::fwrite(lines.data(), 1, lines.size(), file_);
    std::fflush(file_);
    size_ += written;
    if (size_ >= kMaxFileSize) roll_over_locked();
  }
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

  ServiceLayout* own_ = nullptr;
  kova::Mutex lock_;
  const std::string path_;
  FILE* file_ GUARDED_BY(lock_) = nullptr;
  size_t size_ GUARDED_BY(lock_) = 0;
  std::string line_ GUARDED_BY(lock_);
};

// The lines a thread holds while it serves a request: one text per thread,
// for the one file it goes to.
struct HeldBatch {
  int depth = 0;
  ServiceFileAppender* file = nullptr;
  std::string lines;
  // The category found holding only the set-up's appenders in this batch:
  // its set is looked at once for the batch, not for every line.
  const log4cpp::Category* checked = nullptr;
};
thread_local HeldBatch t_held;

std::string* HeldLines(ServiceFileAppender* file) {
  if (t_held.depth == 0) return nullptr;
  if (t_held.file && t_held.file != file) t_held.file->Flush(&t_held.lines);
  t_held.file = file;
  return &t_held.lines;
}

void FlushHeld() {
  if (t_held.file) t_held.file->Flush(&t_held.lines);
  t_held.file = nullptr;
  if (t_held.lines.capacity() > 64 * 1024) std::string().swap(t_held.lines);
}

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
      own_ = own_layout(layout_);
    }
  }
  bool reopen() override { return true; }
  void close() override {}
  ServiceLayout* OwnLayout() const { return own_; }
  // Writes a line as _append writes the event it stands for.
  void Append(const Line& l) {
    Output([&](std::string* text) { own_->FormatInto(l, text); });
  }
  // For a plain layout: the line Append would send, made for the file's
  // dated line to be made from too, and then sent by Send.
  const std::string& Format(const Line& l) {
    thread_local std::string line;
    line.clear();
    kova::MutexLock g(lock_);
    own_->FormatInto(l, &line);
    return line;
  }
  static void Send(const std::string& line) { OutputDebugStringA(line.c_str()); }

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    if (own_) return Append(Line::Of(event));
    Output([&](std::string* text) { *text = layout_->format(event); });
  }

 private:
  // Sends the line `format` writes (under the layout's lock) to the debugger.
  template <class Format>
  void Output(const Format& format) {
    thread_local std::string line;
    line.clear();
    {
      kova::MutexLock g(lock_);
      format(&line);
    }
    OutputDebugStringA(line.c_str());
    if (line.capacity() > 64 * 1024) std::string().swap(line);
  }
  kova::Mutex lock_;
  log4cpp::Layout* layout_;
  ServiceLayout* own_ = nullptr;
};

// The appenders the set-up made, while the category holds them and no
// other: a line goes to them straight from the log call, as log4cpp's
// category would hand it over (the line's time, the category's name, this
// thread's context) but without the event log4cpp makes of every line, the
// thread's id printed into it, and the walk through the category's set.
struct OwnAppenders {
  ServiceFileAppender* file = nullptr;
  DebugAppender* debug = nullptr;
};
OwnAppenders g_own;

// An appender takes a line of this priority, as AppenderSkeleton::doAppend
// decides it: no threshold or one the line meets, and no filter.
bool takes(log4cpp::AppenderSkeleton* a, int priority) {
  const log4cpp::Priority::Value t = a->getThreshold();
  return (t == log4cpp::Priority::NOTSET || priority <= t) && !a->getFilter();
}

// True when the line went to the set-up's appenders directly; false when the
// category must hand it over itself (other appenders, another layout, a
// threshold or filter, additivity).
bool append_directly(log4cpp::Category& cat, int priority, const std::string& message) {
  const OwnAppenders own = g_own;
  if (!own.debug || cat.getAdditivity() || !own.debug->OwnLayout() || (own.file && !own.file->OwnLayout()))
    return false;
  if (t_held.depth == 0 || t_held.checked != &cat) {
    const log4cpp::AppenderSet set = cat.getAllAppenders();
    if (set.size() != (own.file ? 2u : 1u) || !set.count(own.debug) || (own.file && !set.count(own.file))) return false;
    if (t_held.depth > 0) t_held.checked = &cat;
  }
  if (!takes(own.debug, priority) || (own.file && !takes(own.file, priority))) return false;
  const log4cpp::TimeStamp now;
  const std::string ndc = log4cpp::NDC::get();
  const Line line{now, priority, cat.getName(), ndc, message};
  if (own.file && own.file->OwnLayout()->Dated() && own.debug->OwnLayout()->Plain()) {
    // The set-up's two patterns: the file's line is the debugger's behind
    // the date, made once for both.
    const std::string& plain = own.debug->Format(line);
    own.file->AppendDated(now, plain);
    DebugAppender::Send(plain);
    return true;
  }
  if (own.file) own.file->Append(line);
  own.debug->Append(line);
  return true;
}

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
      g_own = {static_cast<ServiceFileAppender*>(file), debug};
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
// The bytes a line shows as they are: all but the control characters.
struct ShownBytes {
  bool as_is[256];
  ShownBytes() {
    for (unsigned c = 0; c < 256; ++c) as_is[c] = c >= 0x20 && c != 0x7F;
  }
};
const ShownBytes g_shown;

// The end of the run of bytes shown as they are that begins at `from`, at most `end`.
size_t shown_run(const std::string& m, size_t from, size_t end) {
  while (from < end && g_shown.as_is[static_cast<unsigned char>(m[from])]) ++from;
  return from;
}

void make_safe(std::string* m, const char* format) {
  size_t kept = 0;
  for (size_t f = std::strlen(format); f > 0 && format[f - 1] == '\n'; --f) ++kept;
  size_t body = m->size();
  while (kept > 0 && body > 0 && (*m)[body - 1] == '\n') {
    --body;
    --kept;
  }
  size_t i = shown_run(*m, 0, body);
  if (i == body && body <= kMaxMessage) return;
  // Runs of shown bytes go in whole, each control character as its escape
  // (four bytes at most), into room cut to what was written at the end.
  thread_local std::string out;
  const size_t shown = std::min(body, kMaxMessage);
  out.resize(shown * 4 + 32);
  char* const start = &out[0];
  char* at = start;
  size_t from = 0;
  // An escape may take the text a few bytes past the bound, never more.
  while (static_cast<size_t>(at - start) < kMaxMessage) {
    const size_t run = std::min(i - from, kMaxMessage - static_cast<size_t>(at - start));
    std::memcpy(at, m->data() + from, run);
    at += run;
    from += run;
    if (from < i || from == body) break;
    const unsigned char c = static_cast<unsigned char>((*m)[from++]);
    *at++ = '\\';
    if (c == '\n') {
      *at++ = 'n';
    } else if (c == '\r') {
      *at++ = 'r';
    } else if (c == '\t') {
      *at++ = 't';
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      *at++ = 'x';
      *at++ = kHex[c >> 4];
      *at++ = kHex[c & 15];
    }
    i = shown_run(*m, from, body);
  }
  out.resize(static_cast<size_t>(at - start));
  if (from < body) out += "...(" + std::to_string(m->size()) + " bytes)";
  out.append(*m, body, std::string::npos);
  m->swap(out);
  if (out.capacity() > 64 * 1024) std::string().swap(out);
}

// Most lines are one text in a fixed frame ("...=%s"): those are put together
// directly, the rest formatted here.
void log_line(log4cpp::Priority::Value priority, const char* format, va_list ap) {
  log4cpp::Category& cat = category();
  if (!cat.isPriorityEnabled(priority)) return;
  // The thread's text for its lines, kept from one line to the next.
  thread_local std::string message;
  message.clear();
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
  if (!append_directly(cat, priority, message)) cat.log(priority, message);
  if (message.capacity() > 64 * 1024) std::string().swap(message);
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

solvara::LogBatch::LogBatch() { ++t_held.depth; }

solvara::LogBatch::~LogBatch() {
  if (--t_held.depth == 0) {
    FlushHeld();
    t_held.checked = nullptr;
  }
}

void solvara::FlushLog() { FlushHeld(); }

const char* solvara::CaughtText() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no standard type";
  }
}

void solvara::LogCaught(const char* what) noexcept {
  const char* caught = CaughtText();
  try {
    SvcLogError("%s: %s", what, caught);
  } catch (...) {
    // No memory for the line, most likely: the debugger output needs none.
    OutputDebugStringA(what);
    OutputDebugStringA(": ");
    OutputDebugStringA(caught);
    OutputDebugStringA("\n");
  }
}

void solvara::RepeatedFailure::Caught(const char* what) noexcept {
  if (count_++ == 0) LogCaught(what);
}

void solvara::RepeatedFailure::Ended(const char* what) noexcept {
  const size_t count = count_;
  count_ = 0;
  if (count < 2) return;  // its one line said all
  try {
    SvcLogError("%s: %zu times in a row", what, count);
  } catch (...) {
    OutputDebugStringA(what);
    OutputDebugStringA(": again and again\n");
  }
}
