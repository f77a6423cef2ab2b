// The one easylogging++ repository of a process. Created when the library is
// first loaded and kept for the life of the process; every binary that
// attaches holds a reference to it.
#include <windows.h>

#include "KovaLogging.h"

INITIALIZE_EASYLOGGINGPP

namespace {
struct LineFormat {
  LineFormat() {
    // Until the program configures the repository, lines carry the level,
    // source file, line and function signature, as all of the suite's do.
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Format, KOVA_LOG_FORMAT);
    el::Loggers::reconfigureAllLoggers(conf);
  }
} g_line_format;
}  // namespace

KOVA_EXPORT el::base::type::StoragePointer sharedLoggingRepository() { return el::Helpers::storage(); }
