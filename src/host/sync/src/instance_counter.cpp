// The per-program instance counter of a shared data section.
//
// Two files in run/ per program: <base>.guard, held exclusively for each
// change, and <base>.section, which holds the 4-byte counter and on which
// every process that has counted itself keeps a shared lock for the rest of
// its life. A process that finds nobody holding the section (no exclusive
// lock would be refused) is the first of its program: the section starts
// again at 0, as a shared section does once every process using it has ended.
#include "host/extras.h"
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "host/sync.h"
#include "run_files.h"

namespace host {
namespace {
std::mutex& counters_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, std::unique_ptr<InstanceCounter>>& counters() {
  static auto* m = new std::map<std::string, std::unique_ptr<InstanceCounter>>;
  return *m;
}

std::string program_file() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "unknown-program";
  return std::string(buf, static_cast<size_t>(n));
}
}  // namespace

InstanceCounter::InstanceCounter(std::string file_base) : base_(std::move(file_base)) {}

InstanceCounter& InstanceCounter::named(const std::string& key) {
  // The machine root is part of the base, so tests with roots of their own
  // count apart.
  std::string base = run_dir() + "/instances-" + run_files::encode_name(key);
  std::lock_guard<std::mutex> g(counters_lock());
  auto& slot = counters()[base];
  if (!slot) slot.reset(new InstanceCounter(base));
  return *slot;
}

InstanceCounter& InstanceCounter::of_program() { return named(program_file()); }

LONG InstanceCounter::Increment() {
  std::lock_guard<std::mutex> g(counters_lock());
  run_files::Guard guard(base_ + ".guard");
  if (section_fd_ < 0) {
    section_fd_ = run_files::open_file(base_ + ".section");
    if (section_fd_ < 0 || !guard.ok()) {
      // Without run/ the program cannot see other instances; it counts alone.
      if (section_fd_ >= 0) ::close(section_fd_);
      section_fd_ = -1;
      return 1;
    }
    if (run_files::lock(section_fd_, LOCK_EX | LOCK_NB)) run_files::write_value(section_fd_, 0);
    run_files::lock(section_fd_, LOCK_SH);  // held until the process ends
  }
  LONG value = run_files::read_value(section_fd_) + 1;
  run_files::write_value(section_fd_, value);
  return value;
}

LONG InstanceCounter::Value() {
  std::lock_guard<std::mutex> g(counters_lock());
  run_files::Guard guard(base_ + ".guard");
  if (section_fd_ >= 0) return run_files::read_value(section_fd_);
  int fd = run_files::open_file(base_ + ".section");
  if (fd < 0) return 0;
  LONG value = 0;
  // Held by nobody, the section would start at 0 for the next process.
  if (!run_files::lock(fd, LOCK_EX | LOCK_NB)) value = run_files::read_value(fd);
  ::close(fd);
  return value;
}

}  // namespace host
