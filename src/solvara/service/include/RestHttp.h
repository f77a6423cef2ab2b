// One JSON POST over plain HTTP for the REST calls.
#pragma once

#include <string>

namespace solvara {
// True when an exchange took place (`status` its HTTP status, the body in
// `received`); false with the library's message in `error` otherwise.
bool HttpPostJson(const std::string& url, const std::string& body, std::string* received, long* status,
                  std::string* error);
}  // namespace solvara
