// The shared logging library: one log for a program and its modules, and its configuration files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "KovaLogging.h"
#include "entry_guard.h"
#include "host/extras.h"
#include "kova_test/support.h"

KOVA_LOGGING_SHARED

namespace {
struct Module {
  explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle) {
      log = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "module_log"));
      repository = reinterpret_cast<const void* (*)()>(dlsym(handle, "module_repository"));
    }
  }
  ~Module() {
    if (handle) dlclose(handle);
  }
  void* handle;
  void (*log)(const char*) = nullptr;
  const void* (*repository)() = nullptr;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string line_with(const std::vector<std::string>& lines, const std::string& what) {
  for (const auto& l : lines)
    if (l.find(what) != std::string::npos) return l;
  return "";
}

// A root of its own as the current folder, with a configuration file.
std::string configure_here(const std::string& filename) {
  EXPECT_EQ(chdir(kova_test::root().c_str()), 0);
  kova_test::write_file(kova_test::root() + "/kova-logger.conf",
                        "* GLOBAL:\n  FORMAT = \"" KOVA_LOG_FORMAT "\"\n  FILENAME = \"" + filename +
                            "\"\n  TO_STANDARD_OUTPUT = false\n");
  return host::utf8(host::windows_path(kova_test::root() + "/kova-logger.conf"));
}
}  // namespace

TEST(SharedLogging, ProgramAndModuleWriteOneLog) {
  ASSERT_TRUE(kova::logging::ConfigureFromFile(configure_here("logs\\\\shared.log")));
  LOG(INFO) << "from the program";
  Module mod(SHARED_MODULE);
  ASSERT_NE(mod.log, nullptr) << dlerror();
  EXPECT_EQ(mod.repository(), el::Helpers::storage().get());
  mod.log("from the module");

  auto lines = lines_of(kova_test::read_file(kova_test::root() + "/logs/shared.log"));
  std::string program = line_with(lines, "from the program");
  std::string module = line_with(lines, "from the module");
  EXPECT_NE(program.find("INFO [logging_test.cpp:"), std::string::npos) << program;
  EXPECT_NE(program.find("virtual void SharedLogging_ProgramAndModuleWriteOneLog_Test::TestBody()"),
            std::string::npos)
      << program;
  EXPECT_NE(module.find("INFO [shared_module.cpp:"), std::string::npos) << module;
  EXPECT_NE(module.find("void module_log(const char*)"), std::string::npos) << module;
  // The module marks its start and end.
  std::string enter = line_with(lines, ": Enter");
  EXPECT_NE(enter.find("void module_log(const char*)"), std::string::npos) << enter;
  EXPECT_NE(line_with(lines, ": Leave"), "");
}

TEST(SharedLogging, AModuleWithItsOwnRepositoryKeepsTheLibraryDefaults) {
  ASSERT_TRUE(kova::logging::ConfigureFromFile(configure_here("logs/shared.log")));
  Module own(OWN_MODULE);
  ASSERT_NE(own.log, nullptr) << dlerror();
  EXPECT_NE(own.repository(), el::Helpers::storage().get());
  own.log("private line");
  LOG(INFO) << "shared line";
  std::string shared = kova_test::read_file(kova_test::root() + "/logs/shared.log");
  std::string mine = kova_test::read_file(kova_test::root() + "/logs/myeasylog.log");
  EXPECT_EQ(shared.find("private line"), std::string::npos);
  EXPECT_NE(shared.find("shared line"), std::string::npos);
  EXPECT_NE(mine.find("private line"), std::string::npos);
}

TEST(SharedLogging, ConfigurationFiles) {
  EXPECT_FALSE(kova::logging::ConfigureFromFile("C:\\no\\kova-logger.conf"));
  // The shipped configuration reads and writes below the current folder.
  ASSERT_EQ(chdir(kova_test::root().c_str()), 0);
  std::string staged = host::utf8(host::windows_path(kova_test::stage_dir() + "/conf/kova-logger.conf"));
  ASSERT_TRUE(kova::logging::ConfigureFromFile(staged));
  LOG(WARNING) << "with the shipped settings";
  std::string log = kova_test::read_file(kova_test::root() + "/logs/kova.log");
  EXPECT_NE(log.find("WARNING [logging_test.cpp:"), std::string::npos) << log;
}

// A relative log file name is taken under the machine root, not under the
// folder a program was started from; the logs and their folder are the
// user's alone, the default log of a module's own repository too.
TEST(SharedLogging, LogsLiveUnderTheMachineRootAndAreTheUsersAlone) {
  const std::string elsewhere = kova_test::root() + "/started-here";
  std::filesystem::create_directories(elsewhere);
  kova_test::write_file(kova_test::root() + "/kova-logger.conf",
                        "* GLOBAL:\n  FILENAME = \"logs\\\\private.log\"\n  TO_STANDARD_OUTPUT = false\n");
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  ASSERT_TRUE(
      kova::logging::ConfigureFromFile(host::utf8(host::windows_path(kova_test::root() + "/kova-logger.conf"))));
  LOG(INFO) << "signed text";
  Module own(OWN_MODULE);
  ASSERT_NE(own.log, nullptr) << dlerror();
  own.log("private line");
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/logs"));
  EXPECT_NE(kova_test::read_file(kova_test::root() + "/logs/private.log").find("signed text"), std::string::npos);
  EXPECT_NE(kova_test::read_file(kova_test::root() + "/logs/myeasylog.log").find("private line"), std::string::npos);
  for (const auto& [path, mode] :
       {std::pair<std::string, mode_t>{"/logs", 0700}, {"/logs/private.log", 0600}, {"/logs/myeasylog.log", 0600}}) {
    struct stat st {};
    ASSERT_EQ(stat((kova_test::root() + path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }
}

// An entry point ended by an exception gives its caller the failure result,
// and its binary's log one error line naming the entry point and what ended it.
namespace {
int EndedByStandard() try { throw std::runtime_error("disk gone"); }
KOVA_ENTRY_END(-7)
int EndedByOther() try { throw 42; }
KOVA_ENTRY_END(-8)
void ClosedSlot() try { throw std::bad_alloc(); }
KOVA_ENTRY_END_VOID
int CallClosedSlot() {
  ClosedSlot();
  return 0;
}
int EndedInGuardedBody() {
  return kova::guarded(-9, []() -> int { throw std::out_of_range("no slot"); });
}
int Succeeds() try { return 5; }
KOVA_ENTRY_END(-1)

size_t count_lines_with(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(what) != std::string::npos;
  return n;
}
}  // namespace

TEST(EntryGuard, AFailureReturnsItsResultAndLogsOneLine) {
  ASSERT_TRUE(kova::logging::ConfigureFromFile(configure_here("logs/shared.log")));
  struct Case {
    const char* entry;
    int (*call)();
    int result;
    const char* what;
  };
  const Case cases[] = {
      {"EndedByStandard", EndedByStandard, -7, "disk gone"},
      {"EndedByOther", EndedByOther, -8, "an exception of no standard type"},
      {"ClosedSlot", CallClosedSlot, 0, "std::bad_alloc"},
      {"EndedInGuardedBody", EndedInGuardedBody, -9, "no slot"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.entry;
  EXPECT_EQ(Succeeds(), 5);
  const auto lines = lines_of(kova_test::read_file(kova_test::root() + "/logs/shared.log"));
  for (const Case& c : cases) {
    const std::string head = std::string(c.entry) + " ended by ";
    EXPECT_EQ(count_lines_with(lines, head), 1u) << c.entry;
    const std::string line = line_with(lines, head);
    EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
    EXPECT_NE(line.find(head + c.what), std::string::npos) << line;
  }
  EXPECT_EQ(count_lines_with(lines, "Succeeds"), 0u);
}

// A library without a log of its own tells the debugger, and only there: the
// program's log that loaded it holds nothing of its failure.
TEST(EntryGuard, ALibraryWithoutALogTellsTheDebugger) {
  ASSERT_TRUE(kova::logging::ConfigureFromFile(configure_here("logs/shared.log")));
  const std::string debug_log = kova_test::root() + "/debug.log";
  ASSERT_EQ(setenv("KOVA_DEBUG_LOG", debug_log.c_str(), 1), 0);
  void* handle = dlopen(GUARD_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto entry = reinterpret_cast<int (*)()>(dlsym(handle, "guard_module_entry"));
  ASSERT_NE(entry, nullptr) << dlerror();
  EXPECT_EQ(entry(), -3);
  dlclose(handle);
  EXPECT_EQ(kova_test::read_file(debug_log), "guard_module_entry ended by token removed\n");
  LOG(INFO) << "after the library";
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/logs/shared.log").find("guard_module_entry"), std::string::npos);
}
