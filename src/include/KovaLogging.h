// Logging of the suite (easylogging++).
//
// The main program and the modules RenewAgent, HostProbe, PlugGuard,
// SealKeeper and VersionScout log into the one repository of the process that
// ShareEasylogging++.dll holds: one source file of each of these binaries
// says KOVA_LOGGING_SHARED at file scope. TokenSetup, WebLink, Update and
// Relauncher keep a repository of their own: KOVA_LOGGING_OWN. Link the
// target kova_logging (kova_common carries it).
//
// Lines carry the level, the source file, the line and the function
// signature (KOVA_LOG_FORMAT, also the format of conf\kova-logger.conf);
// module functions mark their start and end with KOVA_LOG_ENTER and
// KOVA_LOG_LEAVE.
#pragma once

#include <easylogging++.h>

#include <string>

#define KOVA_LOG_FORMAT "%datetime %level [%fbase:%line] %func: %msg"

namespace kova::logging {
// The process's shared repository (a repository of this binary's own when
// ShareEasylogging++.dll cannot be found).
el::base::type::StoragePointer SharedRepository();
// Applies an easylogging++ configuration file (an ANSI Windows path; log file
// names in it are Windows paths too) to every logger: what the file does not
// set keeps the library's defaults, log-file sizes are checked strictly and a
// fatal line does not abort the program. False when the file cannot be read.
bool ConfigureFromFile(const std::string& path);
// A repository of a binary's own writes no line on the standard output: a
// windowed program has none, and its lines would land amid what a person
// reads at a terminal. The file stays as the library's defaults say.
bool KeepOffStandardOutput();
// Makes this binary's repository the log of what its entry points and other
// handlers report (kova::ReportCaught in entry_guard.h), as errors; both
// repository macros say it.
bool LogCaughtHere();
}  // namespace kova::logging

#define KOVA_LOGGING_SHARED                              \
  SHARE_EASYLOGGINGPP(kova::logging::SharedRepository()) \
  [[maybe_unused]] static const bool kova_entry_log_ = kova::logging::LogCaughtHere();
#define KOVA_LOGGING_OWN                                                                           \
  INITIALIZE_EASYLOGGINGPP                                                                         \
  [[maybe_unused]] static const bool kova_logging_quiet_ = kova::logging::KeepOffStandardOutput(); \
  [[maybe_unused]] static const bool kova_entry_log_ = kova::logging::LogCaughtHere();

#define KOVA_LOG_ENTER LOG(INFO) << "Enter"
#define KOVA_LOG_LEAVE LOG(INFO) << "Leave"
