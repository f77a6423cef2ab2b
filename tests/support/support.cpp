// Test support: a fresh machine root per case, the stage, tools and children.
#include "kova_test/support.h"

#include <windows.h>
#include <winver.h>

#include "host/extras.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace {
std::string g_root;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

class FreshRoot : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string tmpl = (fs::temp_directory_path() / "kova-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    g_root = tmpl;
    setenv("KOVA_ROOT", g_root.c_str(), 1);
    // The machine's own table of vendors' key libraries (an installed
    // package's, built without the sanitizers) is no case's: a case that
    // wants one names its own.
    setenv("KOVA_KEYS_D", "", 1);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!std::getenv("KOVA_KEEP_ROOT")) {
      std::error_code ec;
      fs::remove_all(g_root, ec);
    } else {
      std::fprintf(stderr, "machine root of %s kept at %s\n", info.name(), g_root.c_str());
    }
  }
};
}  // namespace

namespace kova_test {
std::string root() { return g_root; }
std::string stage_dir() { return env_or("KOVA_STAGE", KOVA_STAGE_DIR); }
std::string tools_dir() { return env_or("KOVA_TOOLS", KOVA_TOOLS_DIR); }
std::string source_dir() { return env_or("KOVA_SOURCE", KOVA_SOURCE_DIR); }
std::string build_dir() { return env_or("KOVA_BUILD", KOVA_BUILD_DIR); }

int run(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec: a program that another thread starts meanwhile must not
  // keep the write end open, or the reading below never sees the end.
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  // posix_spawn, not fork: the cases run the X tools and the host's tools
  // many times from processes of some hundred megabytes under the
  // sanitizers, whose page tables a fork copied each time; and the child of
  // a process with threads runs nothing of this one's before the program.
  // dup2 leaves close-on-exec off on the copies: the program writes to them.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    // As a shell says of a program it could not run.
    return 127;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out) out->append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void init_machine() {
  std::string out;
  int rc = run({tools_dir() + "/kova-machine", "init", root()}, &out);
  if (rc != 0) {
    std::fprintf(stderr, "kova-machine init failed (%d): %s\n", rc, out.c_str());
    std::abort();
  }
}

bool wait_until(const std::function<bool()>& done, int timeout_ms, int step_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

std::string await_file(const std::string& path, int timeout_ms) {
  if (!wait_until([&] { return access(path.c_str(), F_OK) == 0; }, timeout_ms)) return "";
  return read_file(path);
}

std::string read_file(const std::string& path) {
  // Straight into a string of the file's size: cases read files of some
  // megabytes many times over, which a stream copied again each time it grew.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  size_t size = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size = static_cast<size_t>(st.st_size);
  // One byte more than the size, so that the end is read without growing the
  // string; a file that grows meanwhile (or one of /proc, of no size) is read on.
  std::string out(size + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2 + 4096);
    ssize_t n = ::read(fd, &out[have], out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(have);
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // Close-on-exec: a program another thread starts meanwhile must not hold
  // the file open for writing, or a script written here could not be run
  // (ETXTBSY) while that program has not yet replaced itself.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string file_version(const std::string& path) {
  const std::wstring w = host::windows_path(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(w.c_str(), &handle);
  if (!size) return "";
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!GetFileVersionInfoW(w.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len))
    return "";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}
}  // namespace kova_test

// Sanitizer options of every test program (and, through the environment set
// in main, of the programs the tests start). Exported: the runtimes look them
// up in the program's dynamic symbol table.
#define KOVA_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*
// Not intercept_tls_get_addr: GCC 12's runtime takes a dynamic TLS block that
// happens to start 16 bytes into a page for one with glibc 2.19's header and
// reads the words before it; the leak check's tracer then dies at the exit of
// a program that loaded GTK's modules ("Tracer caught signal 11"). The blocks
// stay reachable through the threads' vectors, which the check still scans.
#define KOVA_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
KOVA_SANITIZER_HOOK __asan_default_options() { return KOVA_ASAN_OPTIONS; }
KOVA_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1"; }
KOVA_SANITIZER_HOOK __lsan_default_options() { return "suppressions=" KOVA_LSAN_SUPPRESSIONS; }
#define KOVA_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:suppressions=" KOVA_TSAN_SUPPRESSIONS
KOVA_SANITIZER_HOOK __tsan_default_options() { return KOVA_TSAN_OPTIONS; }

int main(int argc, char** argv) {
  // Programs the tests start find the same folders.
  setenv("KOVA_STAGE", kova_test::stage_dir().c_str(), 0);
  setenv("KOVA_TOOLS", kova_test::tools_dir().c_str(), 0);
  setenv("KOVA_SOURCE", kova_test::source_dir().c_str(), 0);
  setenv("KOVA_BUILD", kova_test::build_dir().c_str(), 0);
  setenv("ASAN_OPTIONS", KOVA_ASAN_OPTIONS, 0);
  setenv("UBSAN_OPTIONS", "print_stacktrace=1", 0);
  setenv("LSAN_OPTIONS", "suppressions=" KOVA_LSAN_SUPPRESSIONS, 0);
  setenv("TSAN_OPTIONS", KOVA_TSAN_OPTIONS, 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRoot);
  return RUN_ALL_TESTS();
}
