// A module that keeps a repository of its own with the library's defaults.
#include <windows.h>

#include "KovaLogging.h"

KOVA_LOGGING_OWN

KOVA_EXPORT void module_log(const char* text) { LOG(INFO) << text; }

KOVA_EXPORT const void* module_repository() { return el::Helpers::storage().get(); }
