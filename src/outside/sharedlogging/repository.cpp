// The way of a binary to the process's shared logging repository, and the
// configuration of a repository from the suite's configuration files.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KovaLogging.h"
#include "entry_guard.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/files.h"

namespace {
using Getter = el::base::type::StoragePointer (*)();

const char kLibrary[] = "ShareEasylogging++.dll";

std::string folder_of_this_binary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&folder_of_this_binary), &info) || !info.dli_fname) return "";
  std::string p = info.dli_fname;
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// A log holds what the programs did with the user's keys and signed texts:
// its file and the folders made for it are the user's alone. (A name that
// easylogging++ fills in itself, with a date in it, is left to it.)
void prepare_log_file(const std::string& file) {
  if (file.empty() || file.find('%') != std::string::npos) return;
  for (size_t i = 1; i < file.size(); ++i)
    if (file[i] == '/') ::mkdir(file.substr(0, i).c_str(), 0700);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) && st.st_uid == ::geteuid()) ::fchmod(fd, st.st_mode & 0700);
  ::close(fd);
}

// Where a log file name of the configuration points. A relative one is
// taken under the machine root, not under whatever folder a program was
// started from (one another user may write to).
std::string log_file_path(const std::string& windows_name) {
  const std::wstring name = host::to_wide(windows_name, CP_ACP);
  const bool relative = !name.empty() && name[0] != L'\\' && name[0] != L'/' && !(name.size() >= 2 && name[1] == L':');
  if (!relative) return host::unix_path(name);
  std::vector<std::string> parts;
  std::string part;
  for (wchar_t c : name + L"\\") {
    if (c != L'\\' && c != L'/') {
      part += host::utf8(std::wstring(1, c));
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  std::string path = host::machine_root();
  for (const auto& p : parts) path += "/" + p;
  return path;
}

// The library's defaults, with the default log file under the machine root.
el::Configurations root_defaults() {
  el::Configurations conf;
  conf.setToDefault();
  const std::string file = log_file_path("logs\\myeasylog.log");
  conf.set(el::Level::Global, el::ConfigurationType::Filename, file);
  prepare_log_file(file);
  return conf;
}

Getter find_getter() {
  // As Windows finds a library: the program folder first; then the folder of
  // the library asking (a module beside its library); then the stage folder
  // that the tests name.
  std::vector<std::string> folders = {host::program_dir_unix(), folder_of_this_binary()};
  if (const char* stage = std::getenv("KOVA_STAGE"); stage && *stage) folders.push_back(stage);
  for (const auto& f : folders) {
    if (f.empty()) continue;
    std::string path = f + "/" + kLibrary;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    // Never closed: the repository lives as long as the process.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    if (auto g = reinterpret_cast<Getter>(::dlsym(lib, "sharedLoggingRepository"))) return g;
  }
  return nullptr;
}
}  // namespace

namespace kova::logging {

el::base::type::StoragePointer SharedRepository() {
  static Getter getter = find_getter();
  if (getter) return getter();
  // Without the library the binary still logs, into a repository of its own.
  static el::base::type::StoragePointer own = [] {
    el::base::type::StoragePointer s(new el::base::Storage(el::LogBuilderPtr(new el::base::DefaultLogBuilder())));
    const el::Configurations conf = root_defaults();
    s->registeredLoggers()->setDefaultConfigurations(conf);
    s->registeredLoggers()->get("default")->configure(conf);
    return s;
  }();
  return own;
}

bool ConfigureFromFile(const std::string& path) {
  std::string file = host::unix_path_a(path.c_str());
  struct stat st{};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  el::Configurations conf;
  conf.setToDefault();
  if (!conf.parseFromFile(file)) return false;
  // Log file names are Windows paths (relative ones under the machine root).
  for (el::Configuration* c : conf) {
    if (c->configurationType() != el::ConfigurationType::Filename) continue;
    c->setValue(log_file_path(c->value()));
    prepare_log_file(c->value());
  }
  el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::reconfigureAllLoggers(conf);
  return true;
}

bool LogCaughtHere() {
  return SetCaughtLog([](const std::string& line) { LOG(ERROR) << line; });
}

bool KeepOffStandardOutput() {
  el::Configurations conf = root_defaults();
  conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::setDefaultConfigurations(conf, true);
  return true;
}

}  // namespace kova::logging
