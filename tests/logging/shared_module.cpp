// A module that logs into its host program's repository.
#include <windows.h>

#include "KovaLogging.h"

KOVA_LOGGING_SHARED

KOVA_EXPORT void module_log(const char* text) {
  KOVA_LOG_ENTER;
  LOG(INFO) << text;
  KOVA_LOG_LEAVE;
}

KOVA_EXPORT const void* module_repository() { return el::Helpers::storage().get(); }
