// Reading a request body as JSON in time linear in its size, however long
// its string members are.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvara {
// What jsoncpp's reader (comments allowed, nesting bounded to `max_depth`)
// makes of `body`, false where it fails. String values of 4096 bytes and
// more without escapes are lifted out before the reader runs and put back
// into the result afterwards: the reader copies such a value one character
// at a time, which made a page's file in Base64 the slowest request there is.
bool ParseRequestJson(std::string_view body, int max_depth, Json::Value* out);

// Where the lifted values lie in the body: first byte and length.
using LiftedValues = std::vector<std::pair<size_t, size_t>>;
// The same, but the lifted values are not copied back: each stays in `out`
// as a stand-in that `lifted` ties to its bytes in `body`, so a large value
// that nothing reads costs no copy. `body` must outlive the stand-ins.
bool ParseRequestJson(std::string_view body, int max_depth, Json::Value* out, LiftedValues* lifted);
// True when `v` stands for a lifted value; its text goes to `text`.
bool LiftedText(const Json::Value& v, std::string_view body, const LiftedValues& lifted, std::string* text);
// The same, its text where it lies in `body`.
bool LiftedView(const Json::Value& v, std::string_view body, const LiftedValues& lifted, std::string_view* text);
// Puts the lifted values in `v` (and whatever it holds) back.
void PutBackLifted(Json::Value* v, std::string_view body, const LiftedValues& lifted);
}  // namespace solvara
