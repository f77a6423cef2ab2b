// Version resources of PE files and the version section of our ELF files.
#include "host/extras.h"
#include "host/version.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "host/files.h"

namespace host {
namespace {

constexpr DWORD kRtVersion = 16;
constexpr const char* kElfSection = ".kova_version";
// Version resources are small; anything beyond this is not one.
constexpr std::size_t kMaxResource = 1u << 20;

struct File {
  explicit File(const std::string& path) : f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool read(unsigned long long offset, void* out, std::size_t n) {
    if (!f || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f) == n;
  }
  bool read(unsigned long long offset, std::size_t n, std::vector<unsigned char>* out) {
    out->assign(n, 0);
    return n == 0 || read(offset, out->data(), n);
  }
  FILE* f;
};

DWORD le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
DWORD le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
unsigned long long le64(const unsigned char* p) {
  return le32(p) | (static_cast<unsigned long long>(le32(p + 4)) << 32);
}

enum class Found { kResource, kNoResource, kNotImage };

// The resource directory entry at `dir` (offset in `rsrc`): the entry with id
// `id`, or the first entry when id is 0. Its target offset, or -1.
long dir_entry(const std::vector<unsigned char>& rsrc, std::size_t dir, DWORD id, bool* is_dir) {
  if (dir + 16 > rsrc.size()) return -1;
  std::size_t named = le16(&rsrc[dir + 12]), ids = le16(&rsrc[dir + 14]);
  for (std::size_t i = 0; i < named + ids; ++i) {
    std::size_t e = dir + 16 + 8 * i;
    if (e + 8 > rsrc.size()) return -1;
    DWORD name = le32(&rsrc[e]), target = le32(&rsrc[e + 4]);
    bool by_id = (name & 0x80000000u) == 0;
    if (id != 0 && (!by_id || name != id)) continue;
    *is_dir = (target & 0x80000000u) != 0;
    return static_cast<long>(target & 0x7fffffffu);
  }
  return -1;
}

Found pe_resource(File& file, const unsigned char* dos, std::vector<unsigned char>* out) {
  DWORD pe = le32(dos + 0x3c);
  unsigned char head[24];
  if (!file.read(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return Found::kNotImage;
  std::size_t sections = le16(head + 6), optional_size = le16(head + 20);
  std::vector<unsigned char> opt;
  if (optional_size < 2 || !file.read(pe + 24, optional_size, &opt)) return Found::kNotImage;
  DWORD magic = le16(&opt[0]);
  std::size_t dirs_at = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
  if (dirs_at == 0 || dirs_at > optional_size) return Found::kNotImage;
  std::size_t dir_count = le32(&opt[dirs_at - 4]);
  if (dir_count < 3 || dirs_at + 3 * 8 > optional_size) return Found::kNoResource;
  DWORD rsrc_rva = le32(&opt[dirs_at + 16]), rsrc_size = le32(&opt[dirs_at + 20]);
  if (rsrc_rva == 0 || rsrc_size == 0) return Found::kNoResource;

  std::vector<unsigned char> table;
  if (!file.read(pe + 24 + optional_size, sections * 40, &table)) return Found::kNotImage;
  auto to_offset = [&](DWORD rva, DWORD* offset) {
    for (std::size_t i = 0; i < sections; ++i) {
      const unsigned char* s = &table[i * 40];
      DWORD vsize = le32(s + 8), va = le32(s + 12), raw_size = le32(s + 16), raw = le32(s + 20);
      DWORD span = vsize > raw_size ? vsize : raw_size;
      if (rva >= va && rva < va + span) {
        *offset = rva - va + raw;
        return true;
      }
    }
    return false;
  };
  DWORD rsrc_offset = 0;
  if (rsrc_size > 64 * kMaxResource || !to_offset(rsrc_rva, &rsrc_offset)) return Found::kNoResource;
  std::vector<unsigned char> rsrc;
  if (!file.read(rsrc_offset, rsrc_size, &rsrc)) {
    // The directory may claim more than the file holds; read what is there.
    rsrc.clear();
    std::fseek(file.f, 0, SEEK_END);
    long end = std::ftell(file.f);
    if (end <= static_cast<long>(rsrc_offset) || !file.read(rsrc_offset, end - rsrc_offset, &rsrc))
      return Found::kNoResource;
  }
  // Type, then name (the first), then language (the first).
  bool is_dir = false;
  long node = dir_entry(rsrc, 0, kRtVersion, &is_dir);
  if (node < 0 || !is_dir) return Found::kNoResource;
  node = dir_entry(rsrc, node, 0, &is_dir);
  if (node < 0 || !is_dir) return Found::kNoResource;
  node = dir_entry(rsrc, node, 0, &is_dir);
  if (node < 0 || is_dir || static_cast<std::size_t>(node) + 16 > rsrc.size()) return Found::kNoResource;
  DWORD data_rva = le32(&rsrc[node]), data_size = le32(&rsrc[node + 4]), data_offset = 0;
  if (data_size == 0 || data_size > kMaxResource || !to_offset(data_rva, &data_offset)) return Found::kNoResource;
  if (!file.read(data_offset, data_size, out)) return Found::kNoResource;
  return Found::kResource;
}

Found elf_section(File& file, const unsigned char* ident, std::vector<unsigned char>* out) {
  bool wide = ident[4] == 2;
  if (ident[5] != 1 || (ident[4] != 1 && ident[4] != 2)) return Found::kNotImage;  // little-endian only
  unsigned char eh[64];
  if (!file.read(0, eh, wide ? 64 : 52)) return Found::kNotImage;
  unsigned long long shoff = wide ? le64(eh + 40) : le32(eh + 32);
  std::size_t shentsize = le16(eh + (wide ? 58 : 46)), shnum = le16(eh + (wide ? 60 : 48)),
              shstrndx = le16(eh + (wide ? 62 : 50));
  if (shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (wide ? 64u : 40u)) return Found::kNoResource;
  std::vector<unsigned char> headers;
  if (!file.read(shoff, shnum * shentsize, &headers)) return Found::kNotImage;
  auto field = [&](std::size_t i, std::size_t off64, std::size_t off32) -> unsigned long long {
    const unsigned char* h = &headers[i * shentsize];
    return wide ? le64(h + off64) : le32(h + off32);
  };
  auto name_of = [&](std::size_t i) { return le32(&headers[i * shentsize]); };
  unsigned long long str_off = field(shstrndx, 24, 16), str_size = field(shstrndx, 32, 20);
  std::vector<unsigned char> names;
  if (str_size > kMaxResource || !file.read(str_off, str_size, &names)) return Found::kNoResource;
  std::size_t want = std::strlen(kElfSection);
  for (std::size_t i = 0; i < shnum; ++i) {
    std::size_t n = name_of(i);
    if (n + want >= names.size() || std::memcmp(&names[n], kElfSection, want + 1) != 0) continue;
    unsigned long long off = field(i, 24, 16), size = field(i, 32, 20);
    if (size < 6 || size > kMaxResource || !file.read(off, size, out)) return Found::kNoResource;
    // The section is larger than the resource it holds; the root node knows.
    std::size_t length = le16(out->data());
    if (length < 6 || length > out->size()) return Found::kNoResource;
    out->resize(length);
    return Found::kResource;
  }
  return Found::kNoResource;
}

Found raw_resource(const std::string& path, std::vector<unsigned char>* out) {
  File file(path);
  unsigned char start[64] = {};
  if (!file.read(0, start, sizeof start)) return Found::kNotImage;
  if (start[0] == 'M' && start[1] == 'Z') return pe_resource(file, start, out);
  if (std::memcmp(start, "\x7f" "ELF", 4) == 0) return elf_section(file, start, out);
  return Found::kNotImage;
}

// The parsed resource.
struct Parsed {
  bool has_fixed = false;
  VS_FIXEDFILEINFO fixed{};
  std::vector<DWORD> translation;
  std::vector<std::pair<std::wstring, std::wstring>> strings;  // path without the leading "\", value
};

std::size_t align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// The node at `at` within [at, limit): its key and the offsets of its value
// and children. False when it does not fit.
struct Node {
  std::size_t length, value_length, type;
  std::wstring key;
  std::size_t value, children, end;
};

bool read_node(const std::vector<unsigned char>& r, std::size_t at, std::size_t limit, Node* n) {
  if (at + 6 > limit) return false;
  n->length = le16(&r[at]);
  n->value_length = le16(&r[at + 2]);
  n->type = le16(&r[at + 4]);
  if (n->length < 6 || at + n->length > limit) return false;
  n->end = at + n->length;
  std::size_t p = at + 6;
  n->key.clear();
  while (p + 2 <= n->end && le16(&r[p]) != 0) {
    n->key += static_cast<wchar_t>(le16(&r[p]));
    p += 2;
  }
  p = align4(p + 2 - at) + at;
  n->value = p;
  std::size_t bytes = n->type == 1 ? n->value_length * 2 : n->value_length;
  n->children = align4(p + bytes - at) + at;
  if (n->value > n->end) n->value = n->end;
  if (n->children > n->end) n->children = n->end;
  return true;
}

// The node's text value, up to its terminator or the node's end.
std::wstring text_value(const std::vector<unsigned char>& r, const Node& n) {
  std::wstring s;
  for (std::size_t p = n.value; p + 2 <= n.end; p += 2) {
    DWORD c = le16(&r[p]);
    if (c == 0) break;
    s += static_cast<wchar_t>(c);
  }
  return s;
}

// UTF-16 surrogate pairs of the resource become single characters here.
std::wstring join_surrogates(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned c = static_cast<unsigned>(s[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      unsigned d = static_cast<unsigned>(s[i + 1]);
      if (d >= 0xDC00 && d < 0xE000) {
        out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool parse(const std::vector<unsigned char>& r, Parsed* out) {
  Node root;
  if (!read_node(r, 0, r.size(), &root) || root.key != L"VS_VERSION_INFO") return false;
  if (root.value_length >= sizeof(VS_FIXEDFILEINFO) && root.value + sizeof(VS_FIXEDFILEINFO) <= root.end &&
      le32(&r[root.value]) == VS_FFI_SIGNATURE) {
    DWORD* f = &out->fixed.dwSignature;
    for (std::size_t i = 0; i < sizeof(VS_FIXEDFILEINFO) / 4; ++i) f[i] = le32(&r[root.value + 4 * i]);
    out->has_fixed = true;
  }
  Node block;
  for (std::size_t at = root.children; read_node(r, at, root.end, &block); at = align4(block.end)) {
    if (block.key == L"StringFileInfo") {
      Node table;
      for (std::size_t t = block.children; read_node(r, t, block.end, &table); t = align4(table.end)) {
        Node s;
        for (std::size_t k = table.children; read_node(r, k, table.end, &s); k = align4(s.end)) {
          out->strings.emplace_back(L"StringFileInfo\\" + table.key + L"\\" + join_surrogates(s.key),
                                    join_surrogates(text_value(r, s)));
        }
      }
    } else if (block.key == L"VarFileInfo") {
      Node var;
      for (std::size_t v = block.children; read_node(r, v, block.end, &var); v = align4(var.end)) {
        if (var.key != L"Translation") continue;
        for (std::size_t p = var.value; p + 4 <= var.value + var.value_length && p + 4 <= var.end; p += 4)
          out->translation.push_back(le32(&r[p]));
      }
    }
  }
  return true;
}

// The block handed to the caller: this header, the translation words, then
// per string its two lengths (characters with the terminator) and its path
// and value as wchar_t.
struct BlockHeader {
  char magic[4];
  DWORD total;
  DWORD has_fixed;
  VS_FIXEDFILEINFO fixed;
  DWORD translation_bytes;
  DWORD string_count;
};
constexpr char kMagic[4] = {'K', 'V', 'B', '1'};

std::vector<unsigned char> serialise(const Parsed& p) {
  BlockHeader h{};
  std::memcpy(h.magic, kMagic, 4);
  h.has_fixed = p.has_fixed ? 1 : 0;
  h.fixed = p.fixed;
  h.translation_bytes = static_cast<DWORD>(p.translation.size() * 4);
  h.string_count = static_cast<DWORD>(p.strings.size());
  std::vector<unsigned char> out(sizeof h);
  auto append = [&out](const void* data, std::size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    out.insert(out.end(), b, b + n);
  };
  append(p.translation.data(), p.translation.size() * 4);
  for (const auto& s : p.strings) {
    DWORD lengths[2] = {static_cast<DWORD>(s.first.size() + 1), static_cast<DWORD>(s.second.size() + 1)};
    append(lengths, sizeof lengths);
    append(s.first.c_str(), lengths[0] * sizeof(wchar_t));
    append(s.second.c_str(), lengths[1] * sizeof(wchar_t));
  }
  h.total = static_cast<DWORD>(out.size());
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// The caller's block for the file, or an empty one with the last error set.
std::vector<unsigned char> block_for(LPCWSTR path) {
  std::string unix = path ? unix_path(path) : std::string();
  File probe(unix);
  if (!probe.f) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  std::vector<unsigned char> raw;
  Found found = raw_resource(unix, &raw);
  Parsed parsed;
  if (found == Found::kNotImage) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return {};
  }
  if (found != Found::kResource || !parse(raw, &parsed)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
  }
  return serialise(parsed);
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// "\A\\B/" and "A\B" name the same value.
std::wstring normalise(const std::wstring& q) {
  std::wstring out;
  for (wchar_t c : q) {
    if (c == L'/') c = L'\\';
    if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

}  // namespace
}  // namespace host

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<unsigned char> b = host::block_for(path);
  if (b.empty()) return 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(b.size());
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD size, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<unsigned char> b = host::block_for(path);
  if (b.empty()) return FALSE;
  if (size < b.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, b.data(), b.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, PUINT length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (!block || !sub_block || !buffer) return FALSE;
  const unsigned char* base = static_cast<const unsigned char*>(block);
  if (std::memcmp(base, host::kMagic, 4) != 0) return FALSE;
  host::BlockHeader h;
  std::memcpy(&h, base, sizeof h);
  std::wstring q = host::normalise(sub_block);
  auto give = [&](const void* at, UINT n) {
    *buffer = const_cast<void*>(at);
    if (length) *length = n;
    return TRUE;
  };
  if (q.empty()) {
    if (!h.has_fixed) return FALSE;
    return give(base + offsetof(host::BlockHeader, fixed), sizeof(VS_FIXEDFILEINFO));
  }
  std::size_t at = sizeof h;
  if (host::same_name(q, L"VarFileInfo\\Translation")) {
    if (h.translation_bytes == 0) return FALSE;
    return give(base + at, h.translation_bytes);
  }
  at += h.translation_bytes;
  for (DWORD i = 0; i < h.string_count && at < h.total; ++i) {
    DWORD lengths[2];
    std::memcpy(lengths, base + at, sizeof lengths);
    const wchar_t* name = reinterpret_cast<const wchar_t*>(base + at + sizeof lengths);
    const wchar_t* value = name + lengths[0];
    if (host::same_name(q, std::wstring(name, lengths[0] - 1))) return give(value, lengths[1]);
    at += sizeof lengths + (lengths[0] + lengths[1]) * sizeof(wchar_t);
  }
  return FALSE;
}
