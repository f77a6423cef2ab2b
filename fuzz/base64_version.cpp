// Two small readers of outside text in the common library: the line-oriented
// Base64 decoder (Base64Stream) that reads the servers' replies and files,
// and the version order (IsNewerVersion) that decides upgrades.
//
// The first byte chooses the check. Base64: the rest as bytes, encoded and
// broken into lines as a server or PEM file writes them, then decoded in
// chunks the input chooses: every split must give the bytes back (and they
// must encode to the same text), as the one-shot decoders do; arbitrary text
// fed in arbitrary chunks gives at most three bytes for four characters.
// Versions: the rest as up to three versions, one a line: the order must be
// strict (never newer than itself, never both ways, transitive), and agree
// with a plain numeric model on texts of digits and dots.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base64.h"
#include "PackageCheck.h"

namespace {
void expect(bool ok) {
  if (!ok) std::abort();
}

// Chunk lengths 1..n from a seed the input gives.
struct Chunks {
  uint64_t state;
  size_t next(size_t left) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const size_t max = (state >> 60) < 4 ? 3 : (state >> 60) < 12 ? 70 : 200;
    return std::min(left, static_cast<size_t>(state % max) + 1);
  }
};

// Decodes `text` in chunks; -1 from the decoder is a failure (nothing).
bool stream_decode(const std::string& text, Chunks chunks, std::string* out) {
  Base64Stream stream;
  stream.DecodeInit();
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = chunks.next(text.size() - at);
    const int rv = stream.DecodeUpdate(text.data() + at, static_cast<int>(n));
    at += n;
    if (rv < 0) return false;
    if (rv == 0) break;
  }
  *out = stream.DecodeFinal();
  return true;
}

void check_base64(const uint8_t* data, size_t size) {
  if (size < 9) return;
  const uint8_t flags = data[0];
  uint64_t seed = 0;
  for (int i = 1; i < 9; ++i) seed = seed << 8 | data[i];
  const Chunks chunks{seed | 1};
  const std::string bytes(reinterpret_cast<const char*>(data + 9), size - 9);

  if (flags & 0x80) {
    // Any text: no more than the characters allow, never past them.
    std::string out;
    if (stream_decode(bytes, chunks, &out)) expect(out.size() <= bytes.size() / 4 * 3 + 3);
    return;
  }
  Base64Stream codec;
  const std::string canonical = codec.Encode(bytes);
  expect(canonical == Base64Encode(bytes.data(), bytes.size()));
  expect(canonical.size() == (bytes.size() + 2) / 3 * 4);
  // The encoder in chunks writes the same text.
  {
    Base64Stream e;
    e.EncodeInit();
    Chunks c = chunks;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = c.next(bytes.size() - at);
      e.EncodeUpdate(reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
      at += n;
    }
    expect(e.EncodeFinal() == canonical);
  }
  expect(Base64Decode(canonical) == bytes);
  expect(codec.Decode(canonical) == bytes);

  const std::string eol = flags & 1 ? "\r\n" : "\n";
  std::string lines;
  for (size_t at = 0; at < canonical.size(); at += 64) {
    if (at) lines += eol;
    lines += canonical.substr(at, 64);
  }
  if (flags & 2) lines += eol;
  std::string whole, split;
  expect(stream_decode(lines, Chunks{~0ull}, &whole));
  {
    // All of it in one call.
    Base64Stream s;
    s.DecodeInit();
    s.DecodeUpdate(lines.data(), static_cast<int>(lines.size()));
    expect(s.DecodeFinal() == bytes);
  }
  expect(stream_decode(lines, chunks, &split));
  expect(whole == bytes);
  expect(split == bytes);
  expect(codec.Encode(split) == canonical);
}

// The fields of a text of digits and dots, none longer than 18 digits; false
// for any other text.
bool numeric_fields(const std::wstring& v, std::vector<unsigned long long>* out) {
  out->clear();
  unsigned long long f = 0;
  int digits = 0;
  for (wchar_t c : v) {
    if (c == L'.') {
      out->push_back(f);
      f = 0;
      digits = 0;
    } else if (c >= L'0' && c <= L'9') {
      if (++digits > 18) return false;
      f = f * 10 + static_cast<unsigned>(c - L'0');
    } else {
      return false;
    }
  }
  if (!v.empty()) out->push_back(f);
  while (!out->empty() && out->back() == 0) out->pop_back();
  return true;
}

void check_versions(const uint8_t* data, size_t size) {
  std::vector<std::wstring> v(3);
  size_t k = 0;
  for (size_t i = 0; i < size && k < 3; ++i) {
    if (data[i] == '\n')
      ++k;
    else
      v[k] += static_cast<wchar_t>(data[i]);
  }
  for (const auto& a : v) {
    expect(!IsNewerVersion(a, a));
    for (const auto& b : v) {
      expect(!(IsNewerVersion(a, b) && IsNewerVersion(b, a)));
      for (const auto& c : v)
        if (IsNewerVersion(a, b) && IsNewerVersion(b, c)) expect(IsNewerVersion(a, c));
      std::vector<unsigned long long> x, y;
      if (numeric_fields(a, &x) && numeric_fields(b, &y)) {
        const bool newer = std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
        // Missing fields count as 0: with trailing zeros gone, the order of
        // the field lists is the numeric one, a prefix being the older.
        expect(IsNewerVersion(a, b) == newer);
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    check_versions(data + 1, size - 1);
  else
    check_base64(data + 1, size - 1);
  return 0;
}
