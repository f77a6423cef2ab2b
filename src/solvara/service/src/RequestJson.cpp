#include "RequestJson.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace solvara {
namespace {
constexpr size_t kLongString = 4096;

// Stands for a lifted value in the text the reader sees. The random part
// keeps a page from naming a lifted value of its own request by accident.
const std::string& marker_prefix() {
  static const std::string prefix = [] {
    unsigned char r[8] = {};
    if (RAND_bytes(r, sizeof r) != 1) std::memset(r, 0x5a, sizeof r);
    char text[40];
    std::snprintf(text, sizeof text, "solvara-long-%02x%02x%02x%02x%02x%02x%02x%02x-", r[0], r[1], r[2], r[3], r[4],
                  r[5], r[6], r[7]);
    return std::string(text);
  }();
  return prefix;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first quote from `p` on (`close`) and, when one comes before it, the
// first backslash (`escape`); null where there is none. Looked for a block at
// a time, so that a long string is brought into the cache once for both.
void closing_quote(const char* p, const char* end, const char** close, const char** escape) {
  constexpr size_t kBlock = 16 * 1024;
  *close = *escape = nullptr;
  while (p < end) {
    const size_t n = std::min(kBlock, static_cast<size_t>(end - p));
    const char* quote = static_cast<const char*>(std::memchr(p, '"', n));
    const size_t before = quote ? static_cast<size_t>(quote - p) : n;
    if (const char* e = static_cast<const char*>(std::memchr(p, '\\', before))) {
      *escape = e;
      return;
    }
    if (quote) {
      *close = quote;
      return;
    }
    p += n;
  }
}

// The lifted values' places in the body (first byte, length), and the body
// with each of them replaced by its marker. False when nothing was lifted.
bool lift_long_strings(std::string_view body, std::string* text, LiftedValues* lifted) {
  const char* b = body.data();
  const size_t n = body.size();
  size_t copied = 0;  // body bytes before this are in `text` already
  size_t i = 0;
  while (i < n) {
    const char c = b[i];
    if (c == '"') {
      const char* close = nullptr;
      const char* escape = nullptr;
      closing_quote(b + i + 1, b + n, &close, &escape);
      if (escape) {
        // An escaped quote may end the search early: walk the escapes.
        size_t k = static_cast<size_t>(escape - b);
        while (k < n && b[k] != '"') k += b[k] == '\\' ? 2 : 1;
        if (k >= n) break;
        i = k + 1;
        continue;
      }
      if (!close) break;  // unterminated: the reader says so
      const size_t end = static_cast<size_t>(close - b), first = i + 1, len = end - first;
      size_t next = end + 1;
      while (next < n && is_space(b[next])) ++next;
      // A member name stays where it is: only values are lifted.
      if (len >= kLongString && (next >= n || b[next] != ':')) {
        text->append(b + copied, i - copied);
        *text += '"';
        *text += marker_prefix();
        *text += std::to_string(lifted->size());
        *text += '"';
        lifted->emplace_back(first, len);
        copied = end + 1;
      }
      i = end + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && b[i + 1] == '*') {
      const char* stop = static_cast<const char*>(memmem(b + i + 2, n - i - 2, "*/", 2));
      if (!stop) break;
      i = static_cast<size_t>(stop - b) + 2;
      continue;
    }
    if (c == '/' && i + 1 < n && b[i + 1] == '/') {
      i += 2;
      while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
      continue;
    }
    ++i;
  }
  if (lifted->empty()) return false;
  text->append(b + copied, n - copied);
  return true;
}

// The index of the lifted value `v` stands for, or false.
bool lifted_index(const Json::Value& v, size_t count, size_t* out) {
  if (!v.isString()) return false;
  const char* s = nullptr;
  const char* e = nullptr;
  if (!v.getString(&s, &e)) return false;
  const std::string& prefix = marker_prefix();
  const size_t len = static_cast<size_t>(e - s);
  if (len <= prefix.size() || std::memcmp(s, prefix.data(), prefix.size()) != 0) return false;
  size_t index = 0;
  for (const char* p = s + prefix.size(); p < e; ++p) {
    if (*p < '0' || *p > '9') return false;
    index = index * 10 + static_cast<size_t>(*p - '0');
    if (index >= count) return false;
  }
  *out = index;
  return true;
}
}  // namespace

bool LiftedView(const Json::Value& v, std::string_view body, const LiftedValues& lifted, std::string_view* text) {
  size_t index = 0;
  if (!lifted_index(v, lifted.size(), &index)) return false;
  *text = body.substr(lifted[index].first, lifted[index].second);
  return true;
}

bool LiftedText(const Json::Value& v, std::string_view body, const LiftedValues& lifted, std::string* text) {
  std::string_view view;
  if (!LiftedView(v, body, lifted, &view)) return false;
  text->assign(view);
  return true;
}

void PutBackLifted(Json::Value* v, std::string_view body, const LiftedValues& lifted) {
  if (lifted.empty()) return;
  if (v->isObject() || v->isArray()) {
    for (auto& child : *v) PutBackLifted(&child, body, lifted);
    return;
  }
  size_t index = 0;
  if (!lifted_index(*v, lifted.size(), &index)) return;
  const auto& [first, count] = lifted[index];
  *v = Json::Value(body.data() + first, body.data() + first + count);
}

bool ParseRequestJson(std::string_view body, int max_depth, Json::Value* out) {
  LiftedValues lifted;
  if (!ParseRequestJson(body, max_depth, out, &lifted)) return false;
  PutBackLifted(out, body, lifted);
  return true;
}

bool ParseRequestJson(std::string_view body, int max_depth, Json::Value* out, LiftedValues* lifted_out) {
  thread_local std::unique_ptr<Json::CharReader> reader;
  thread_local int reader_depth = 0;
  if (!reader || reader_depth != max_depth) {
    Json::CharReaderBuilder rb;
    rb["collectComments"] = false;
    rb["stackLimit"] = max_depth;
    reader.reset(rb.newCharReader());
    reader_depth = max_depth;
  }
  std::string text;
  LiftedValues& lifted = *lifted_out;
  lifted.clear();
  const bool any = body.size() >= kLongString && lift_long_strings(body, &text, &lifted);
  const std::string_view input = any ? std::string_view(text) : body;
  std::string errors;
  try {
    if (!reader->parse(input.data(), input.data() + input.size(), out, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // past the depth limit
  }
  return true;
}
}  // namespace solvara
