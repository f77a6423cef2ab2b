// A Windows version resource (VS_VERSIONINFO, UTF-16LE) built at compile
// time. The build links one into every ELF deliverable, in the section
// ".kova_version", from conf/version.ini; GetFileVersionInfoW reads it there
// as it reads the resource of a PE file. Tests build PE files with it.
//
// Layout, as the resource compiler writes it: each node is wLength,
// wValueLength, wType, its key (UTF-16, terminated), padding to 4 bytes, its
// value, padding, its children. The fixed part is VS_FIXEDFILEINFO; the
// strings sit in one StringTable keyed by language and code page; the
// Translation value holds the same pair.
#pragma once

#include <cstddef>

// GCC 12 at -O2 with AddressSanitizer loses put8's bound once it is inlined
// into make_version_resource's long run of calls, and warns of a write past
// the array that the bound rules out.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

namespace host {

template <std::size_t N>
struct VersionResource {
  unsigned char data[N] = {};
  std::size_t size = 0;

  constexpr void put8(unsigned v) {
    if (size < N) data[size] = static_cast<unsigned char>(v & 0xff);
    ++size;
  }
  constexpr void put16(unsigned v) {
    put8(v);
    put8(v >> 8);
  }
  constexpr void put32(unsigned long v) {
    put16(static_cast<unsigned>(v & 0xffff));
    put16(static_cast<unsigned>((v >> 16) & 0xffff));
  }
  constexpr void set16(std::size_t at, unsigned v) {
    if (at + 1 < N) {
      data[at] = static_cast<unsigned char>(v & 0xff);
      data[at + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
  }
  constexpr void align() {
    while (size % 4) put8(0);
  }
  constexpr void text(const char16_t* s) {
    while (*s) put16(*s++);
    put16(0);
  }
  // Starts a node; its length is written by end().
  constexpr std::size_t begin(const char16_t* key, unsigned value_length, unsigned type) {
    align();
    std::size_t at = size;
    put16(0);
    put16(value_length);
    put16(type);
    text(key);
    align();
    return at;
  }
  constexpr void end(std::size_t at) { set16(at, static_cast<unsigned>(size - at)); }
  constexpr bool fits() const { return size <= N && size < 0x10000; }
};

constexpr std::size_t text_length(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

struct VersionNumbers {
  unsigned short file[4];
  unsigned short product[4];
  unsigned long file_type;  // VFT_APP 1, VFT_DLL 2
};

// strings: `count` pairs of name and value. lang 0x0804 and code page 1200
// (UTF-16) unless given.
template <std::size_t N>
constexpr VersionResource<N> make_version_resource(const VersionNumbers& v, const char16_t* const (*strings)[2],
                                                   std::size_t count, unsigned lang = 0x0804, unsigned cp = 1200) {
  VersionResource<N> r;
  std::size_t root = r.begin(u"VS_VERSION_INFO", 52, 0);
  r.put32(0xFEEF04BDul);
  r.put32(0x00010000ul);
  r.put32((static_cast<unsigned long>(v.file[0]) << 16) | v.file[1]);
  r.put32((static_cast<unsigned long>(v.file[2]) << 16) | v.file[3]);
  r.put32((static_cast<unsigned long>(v.product[0]) << 16) | v.product[1]);
  r.put32((static_cast<unsigned long>(v.product[2]) << 16) | v.product[3]);
  r.put32(0x3Ful);
  r.put32(0);
  r.put32(0x00040004ul);
  r.put32(v.file_type);
  r.put32(0);
  r.put32(0);
  r.put32(0);

  std::size_t sfi = r.begin(u"StringFileInfo", 0, 1);
  const char16_t hex[] = u"0123456789abcdef";
  char16_t table_key[9] = {};
  unsigned long pair = (static_cast<unsigned long>(lang) << 16) | cp;
  for (int i = 0; i < 8; ++i) table_key[i] = hex[(pair >> (28 - 4 * i)) & 0xf];
  std::size_t table = r.begin(table_key, 0, 1);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t s = r.begin(strings[i][0], static_cast<unsigned>(text_length(strings[i][1]) + 1), 1);
    r.text(strings[i][1]);
    r.end(s);
  }
  r.end(table);
  r.end(sfi);

  std::size_t vfi = r.begin(u"VarFileInfo", 0, 1);
  std::size_t var = r.begin(u"Translation", 4, 0);
  r.put16(lang);
  r.put16(cp);
  r.end(var);
  r.end(vfi);
  r.end(root);
  return r;
}

}  // namespace host

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
