// What of a request reaches the log: the secret members' values never, a
// body only as far as its head.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "RequestLog.h"

namespace solvara {
namespace {

// The members whose values the log never shows: PINs, the symmetric key,
// and decrypted data.
bool is_secret_name(const std::string& name) {
  static const char* const kSecret[] = {"PassWd", "OldPassWd", "NewPassWd", "SymmKey", "DecryptData"};
  for (const char* s : kSecret)
    if (name == s) return true;
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks a JSON text the way the service's JSON reader tokenises it: strings
// end at an unescaped quote, "/*...*/" and "//..." are comments between
// tokens. Every byte is looked at once.
class Masker {
 public:
  Masker(std::string_view text, size_t limit) : t_(text), end_(limit < text.size() ? limit : text.size()) {
    out_.reserve(end_ + 16);
  }

  std::string Run() {
    while (p_ < end_) {
      char c = t_[p_];
      if (c == '"') {
        size_t start = p_;
        std::string name;
        bool decoded = ReadString(&name);
        out_.append(t_, start, p_ - start);
        size_t after = p_;
        SkipBlanks();
        if (p_ < end_ && t_[p_] == ':') {
          ++p_;
          SkipBlanks();
          out_.append(t_, after, p_ - after);
          if (decoded && is_secret_name(name)) MaskValue();
        } else {
          out_.append(t_, after, p_ - after);
        }
      } else if (c == '/' && p_ + 1 < end_ && (t_[p_ + 1] == '*' || t_[p_ + 1] == '/')) {
        size_t start = p_;
        SkipComment();
        out_.append(t_, start, p_ - start);
      } else {
        out_ += c;
        ++p_;
      }
    }
    return std::move(out_);
  }

 private:
  // From the opening quote to behind the closing one (or the end); `name`
  // gets the decoded text when it is short enough to be a member we know
  // (false otherwise).
  bool ReadString(std::string* name) {
    ++p_;
    bool keep = true;
    while (p_ < end_) {
      char c = t_[p_++];
      if (c == '"') return keep;
      if (keep && name->size() > 16) keep = false;
      if (c != '\\') {
        if (keep) *name += c;
        continue;
      }
      if (p_ >= end_) break;
      char e = t_[p_++];
      if (!keep) continue;
      switch (e) {
        case 'u': {
          unsigned v = 0;
          for (int i = 0; i < 4; ++i) {
            int d = p_ < end_ ? hex_digit(t_[p_]) : -1;
            if (d < 0) break;
            v = v * 16 + static_cast<unsigned>(d);
            ++p_;
          }
          // Names of ours are ASCII; anything else only has to differ.
          *name += v > 0 && v < 0x80 ? static_cast<char>(v) : '\x01';
          break;
        }
        case 'b': *name += '\b'; break;
        case 'f': *name += '\f'; break;
        case 'n': *name += '\n'; break;
        case 'r': *name += '\r'; break;
        case 't': *name += '\t'; break;
        default: *name += e; break;  // '"', '\\', '/'
      }
    }
    return keep;
  }

  void SkipComment() {
    if (t_[p_ + 1] == '*') {
      for (p_ += 2; p_ < end_; ++p_) {
        if (t_[p_] == '*' && p_ + 1 < end_ && t_[p_ + 1] == '/') {
          p_ += 2;
          return;
        }
      }
      return;
    }
    p_ += 2;
    while (p_ < end_ && t_[p_] != '\n' && t_[p_] != '\r') ++p_;
  }

  void SkipBlanks() {
    while (p_ < end_) {
      char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p_;
      } else if (c == '/' && p_ + 1 < end_ && (t_[p_ + 1] == '*' || t_[p_ + 1] == '/')) {
        SkipComment();
      } else {
        break;
      }
    }
  }

  // The value behind a secret name, written as asterisks: a string keeps its
  // quotes; an object or array goes whole; other values up to their end.
  void MaskValue() {
    if (p_ >= end_) return;
    char c = t_[p_];
    if (c == '"') {
      std::string ignored;
      ReadString(&ignored);
      out_ += "\"******\"";
      return;
    }
    if (c == '{' || c == '[') {
      int depth = 0;
      while (p_ < end_) {
        char d = t_[p_];
        if (d == '"') {
          std::string ignored;
          ReadString(&ignored);
          continue;
        }
        if (d == '/' && p_ + 1 < end_ && (t_[p_ + 1] == '*' || t_[p_ + 1] == '/')) {
          SkipComment();
          continue;
        }
        ++p_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) break;
      }
      out_ += "******";
      return;
    }
    while (p_ < end_ && !std::strchr(",}] \t\r\n/", t_[p_])) ++p_;
    out_ += "******";
  }

  const std::string_view t_;
  const size_t end_;
  size_t p_ = 0;
  std::string out_;
};

std::string with_length(std::string shown, size_t length, size_t limit) {
  if (length > limit) shown += "...(" + std::to_string(length) + " bytes)";
  return shown;
}

constexpr size_t kUnparsedHead = 128;

}  // namespace

std::string MaskSecrets(std::string_view text, size_t limit) {
  // Most texts name no secret: without an escape that could spell a name,
  // one that names none of them as written is shown as it is.
  const std::string_view looked_at(text.data(), limit < text.size() ? limit : text.size());
  bool may_name_one = looked_at.find('\\') != std::string_view::npos;
  for (const char* name : {"PassWd", "SymmKey", "DecryptData"})
    may_name_one = may_name_one || looked_at.find(name) != std::string_view::npos;
  if (!may_name_one) return std::string(looked_at);
  return Masker(text, limit).Run();
}

std::string BodyForLog(std::string_view body) { return BodyForLog(body, body.size()); }

std::string BodyForLog(std::string_view head, size_t length) {
  return with_length(MaskSecrets(head, kLoggedHead), length, kLoggedHead);
}

std::string UnparsedBodyForLog(std::string_view body) {
  // Where the JSON is broken its names may be too ({PassWd:"..."}): the
  // beginning shown ends before the first thing that looks like one.
  size_t shown = body.size() < kUnparsedHead ? body.size() : kUnparsedHead;
  std::string lowered(body.substr(0, shown));
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* name : {"passwd", "symmkey", "decryptdata"}) {
    size_t p = lowered.find(name);
    if (p != std::string::npos && p < shown) shown = p;
  }
  return "(" + std::to_string(body.size()) + " bytes) " + MaskSecrets(body, shown) +
         (body.size() > shown ? "..." : "");
}

std::string RequestForLog(const std::string& text, size_t separator) {
  if (separator == std::string::npos || separator + 4 > text.size()) {
    // No body start is known: a body, or a secret in any form, may begin
    // anywhere, also behind bare line feeds. What is shown ends before the
    // first byte that could open a JSON value or a string, or a name that
    // looks like a secret's; a sound head has none of them.
    size_t shown = text.size() < kLoggedHead ? text.size() : kLoggedHead;
    std::string lowered = text.substr(0, shown);
    for (auto& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    size_t cut = lowered.find_first_of("{[\"'\\");
    for (const char* name : {"passwd", "symmkey", "decryptdata"}) cut = std::min(cut, lowered.find(name));
    if (cut < shown) shown = cut;
    return shown < text.size() ? text.substr(0, shown) + "...(" + std::to_string(text.size()) + " bytes)" : text;
  }
  // The head was read as sound: the sender's own words. The secrets are in
  // the body, masked from its first byte as the reader will read it.
  size_t head = separator + 4;
  if (head >= kLoggedHead) return with_length(text.substr(0, kLoggedHead), text.size(), kLoggedHead);
  return with_length(text.substr(0, head) + MaskSecrets(text.substr(head, kLoggedHead - head)), text.size(),
                     kLoggedHead);
}

}  // namespace solvara
