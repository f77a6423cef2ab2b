// Reading a request body as JSON in time linear in its size, however long
// its string members are.
#pragma once

#include <json/json.h>

#include <string>

namespace solvara {
// What jsoncpp's reader (comments allowed, nesting bounded to `max_depth`)
// makes of `body`, false where it fails. String values of 4096 bytes and
// more without escapes are lifted out before the reader runs and put back
// into the result afterwards: the reader copies such a value one character
// at a time, which made a page's file in Base64 the slowest request there is.
bool ParseRequestJson(const std::string& body, int max_depth, Json::Value* out);
}  // namespace solvara
