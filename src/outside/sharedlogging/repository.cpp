// The way of a binary to the process's shared logging repository, and the
// configuration of a repository from the suite's configuration files.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KovaLogging.h"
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
  static el::base::type::StoragePointer own(
      new el::base::Storage(el::LogBuilderPtr(new el::base::DefaultLogBuilder())));
  return own;
}

bool ConfigureFromFile(const std::string& path) {
  std::string file = host::unix_path_a(path.c_str());
  struct stat st{};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  el::Configurations conf;
  conf.setToDefault();
  if (!conf.parseFromFile(file)) return false;
  // Log file names are Windows paths (relative ones to the current folder).
  for (el::Configuration* c : conf) {
    if (c->configurationType() == el::ConfigurationType::Filename)
      c->setValue(host::unix_path(host::to_wide(c->value(), CP_ACP)));
  }
  el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::reconfigureAllLoggers(conf);
  return true;
}

bool KeepOffStandardOutput() {
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::setDefaultConfigurations(conf, true);
  return true;
}

}  // namespace kova::logging
