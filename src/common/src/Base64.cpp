#include "Base64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of the streaming decoder, looked up by a byte's low seven bits.
constexpr unsigned char kWhiteSpace = 0xE0;
constexpr unsigned char kLineEnd = 0xF0;
constexpr unsigned char kCarriageReturn = 0xF1;
constexpr unsigned char kEndOfData = 0xF2;
constexpr unsigned char kInvalid = 0xFF;

struct ClassTable {
  unsigned char v[128];
  constexpr ClassTable() : v() {
    for (int i = 0; i < 128; ++i) v[i] = kInvalid;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    v['='] = 0;
    v[' '] = kWhiteSpace;
    v['\t'] = kWhiteSpace;
    v['\n'] = kLineEnd;
    v['\r'] = kCarriageReturn;
    v['-'] = kEndOfData;
  }
};
constexpr ClassTable kClasses;

unsigned char class_of(char c) { return kClasses.v[static_cast<unsigned char>(c) & 0x7F]; }
// White space, line end, carriage return or end of data: skipped, never stored.
bool is_layout(unsigned char cls) { return (cls | 0x13) == 0xF3; }

void encode_groups(const unsigned char* p, size_t n, std::string& out) {
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (n - i == 1) {
    unsigned v = p[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (n - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

}  // namespace

const std::string g_Base64Chars = kAlphabet;

bool IsBase64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  std::string out;
  if (bytes) encode_groups(bytes, length, out);
  return out;
}

std::string Base64Encode(const char* bytes, size_t length) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes), length);
}

std::string Base64Decode(const char* text, size_t count) {
  std::string out;
  if (!text) return out;
  out.reserve(count / 4 * 3 + 2);
  unsigned group = 0;
  int held = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=' || !IsBase64(c)) break;
    group = (group << 6) | kClasses.v[c];
    if (++held == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      held = 0;
    }
  }
  // A last group of k characters holds k - 1 whole bytes.
  if (held == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (held == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

std::string Base64Decode(const std::string& text) { return Base64Decode(text.data(), text.size()); }

struct Base64Stream::Context {
  int count = 0;
  int block_length = 0;
  unsigned char buffer[80] = {};
  int line_length = 0;
  int expect_line_end = 0;
};

Base64Stream::Base64Stream() = default;

Base64Stream::~Base64Stream() { delete ctx_; }

void Base64Stream::EncodeInit() {
  delete ctx_;
  ctx_ = new Context;
  ctx_->block_length = 48;
  out_.clear();
}

void Base64Stream::EncodeUpdate(const unsigned char* bytes, int length) {
  if (!ctx_ || !bytes || length <= 0) return;
  Context& c = *ctx_;
  if (c.count + length < c.block_length) {
    std::memcpy(c.buffer + c.count, bytes, static_cast<size_t>(length));
    c.count += length;
    return;
  }
  if (c.count) {
    int fill = c.block_length - c.count;
    std::memcpy(c.buffer + c.count, bytes, static_cast<size_t>(fill));
    EncodeBlock(c.buffer, c.block_length);
    bytes += fill;
    length -= fill;
    c.count = 0;
  }
  while (length >= c.block_length) {
    EncodeBlock(bytes, c.block_length);
    bytes += c.block_length;
    length -= c.block_length;
  }
  if (length) std::memcpy(c.buffer, bytes, static_cast<size_t>(length));
  c.count = length;
}

std::string Base64Stream::EncodeFinal() {
  if (ctx_) {
    if (ctx_->count) EncodeBlock(ctx_->buffer, ctx_->count);
    delete ctx_;
    ctx_ = nullptr;
  }
  return out_;
}

int Base64Stream::EncodeBlock(const unsigned char* bytes, int n) {
  if (!bytes || n <= 0) return 0;
  size_t before = out_.size();
  encode_groups(bytes, static_cast<size_t>(n), out_);
  return static_cast<int>(out_.size() - before);
}

std::string Base64Stream::Encode(const unsigned char* bytes, int length) {
  EncodeInit();
  EncodeUpdate(bytes, length);
  return EncodeFinal();
}

std::string Base64Stream::Encode(const std::string& bytes) {
  return Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void Base64Stream::DecodeInit() {
  delete ctx_;
  ctx_ = new Context;
  ctx_->block_length = 30;
  out_.clear();
}

int Base64Stream::DecodeBlock(const char* chars, int n) {
  if (!chars || n < 0) return -1;
  const char* f = chars;
  while (n > 0 && class_of(*f) == kWhiteSpace) ++f, --n;
  while (n > 3 && is_layout(class_of(f[n - 1]))) --n;
  if (n % 4) return -1;
  int decoded = 0;
  for (int i = 0; i < n; i += 4, f += 4) {
    unsigned char a = class_of(f[0]), b = class_of(f[1]), c = class_of(f[2]), d = class_of(f[3]);
    if ((a | b | c | d) & 0x80) return -1;
    unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    out_.push_back(static_cast<char>(v >> 16));
    if (f[2] != '=' || f[3] != '=') out_.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (f[3] != '=') out_.push_back(static_cast<char>(v & 0xFF));
    decoded += 3;
  }
  return decoded;
}

int Base64Stream::DecodeUpdate(const char* chars, int count) {
  if (!ctx_) return 0;
  Context& c = *ctx_;
  if (!chars || count <= 0 || (c.count == 0 && class_of(chars[0]) == kEndOfData)) return 0;
  int n = c.count;
  int line = c.line_length;
  int expect_nl = c.expect_line_end;
  int first_pad = -1;
  int pads = 0;
  int rv = 1;
  for (int i = 0; i < count; ++i) {
    if (line >= 80) {
      rv = -1;
      break;
    }
    char ch = chars[i];
    unsigned char cls = class_of(ch);
    if (!is_layout(cls)) {
      c.buffer[n++] = static_cast<unsigned char>(ch);
      ++line;
    }
    if (ch == '=') {
      if (first_pad < 0) first_pad = n;
      ++pads;
    }
    if (cls == kCarriageReturn) {
      line = 0;
      if (expect_nl) continue;
    }
    if (cls == kLineEnd) {
      line = 0;
      if (expect_nl) {
        expect_nl = 0;
        continue;
      }
    }
    expect_nl = 0;
    bool at_end = false;
    if (i + 1 == count && ((n & 3) == 0 || pads)) {
      at_end = true;
      pads = 0;
      if (n >= 1 && c.buffer[n - 1] == '=') ++pads;
      if (n >= 2 && c.buffer[n - 2] == '=') ++pads;
    }
    if ((at_end && (n & 3) == 0) || n >= 64) {
      // A full 64-character block is a full line: the line end after it
      // belongs to it.
      if (!at_end && n >= 64) expect_nl = 1;
      int got = DecodeBlock(reinterpret_cast<const char*>(c.buffer), n);
      n = 0;
      if (got < 0) {
        rv = 0;
        break;
      }
      if (got < c.block_length && pads) {
        rv = 0;
        break;
      }
      c.block_length = got;
      if (first_pad >= 0) {
        rv = 0;
        break;
      }
    }
  }
  c.count = n;
  c.line_length = line;
  c.expect_line_end = expect_nl;
  return rv;
}

std::string Base64Stream::DecodeFinal() {
  bool ok = true;
  if (ctx_) {
    if (ctx_->count) ok = DecodeBlock(reinterpret_cast<const char*>(ctx_->buffer), ctx_->count) >= 0;
    delete ctx_;
    ctx_ = nullptr;
  }
  return ok ? out_ : std::string();
}

std::string Base64Stream::Decode(const char* chars, int count) {
  DecodeInit();
  delete ctx_;
  ctx_ = nullptr;
  if (!chars || count <= 0) return std::string();
  // One pass over the whole text as a single block: a bad group anywhere, or
  // a line break inside, makes the result empty.
  if (DecodeBlock(chars, count) < 0) out_.clear();
  return out_;
}

std::string Base64Stream::Decode(const std::string& text) {
  return Decode(text.data(), static_cast<int>(text.size()));
}

std::string Base64Stream::Base64Encode(const std::string& bytes) { return ::Base64Encode(bytes.data(), bytes.size()); }

std::string Base64Stream::Base64Decode(const std::string& text) { return ::Base64Decode(text); }
