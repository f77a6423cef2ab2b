// The one reader of JSON texts that come from outside (server replies,
// downloaded lists, files): jsoncpp with a nesting limit, whose overrun it
// reports as a failed parse instead of throwing.
#pragma once

#include <json/json.h>

#include <string>

namespace kova {
// Far deeper than any document of the suite's servers; deeper nesting is
// refused, so that a reply of a thousand "[" neither throws nor recurses
// through a worker thread's stack.
constexpr int kJsonMaxDepth = 256;

// Comments are allowed and dropped, trailing commas refused, a value may
// stand alone (the rules of jsoncpp's Json::Reader). False with `errors`
// (when given) set when the text is not one JSON value.
bool parse_json(const std::string& text, Json::Value* root, std::string* errors = nullptr);
}  // namespace kova
