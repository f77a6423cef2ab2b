#include "Md5.h"

#include <openssl/evp.h>
#include <windows.h>

#include <cstring>
#include <memory>

#include "kova/openssl_ptr.h"

namespace {
constexpr size_t kFileChunk = 4096;

using Ctx = kova::ossl::MdCtx;

Ctx begin() {
  Ctx ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) ctx.reset();
  return ctx;
}

std::uint32_t le_word(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

MD5_STATE finish(Ctx& ctx) {
  unsigned char d[16] = {};
  unsigned int n = 0;
  if (ctx) EVP_DigestFinal_ex(ctx.get(), d, &n);
  return MD5_STATE{le_word(d), le_word(d + 4), le_word(d + 8), le_word(d + 12)};
}

void write_hex(const MD5_STATE& s, wchar_t* out, int size) {
  if (!out || size <= 0) return;
  const std::uint32_t words[4] = {s.A, s.B, s.C, s.D};
  static const wchar_t kHex[] = L"0123456789abcdef";
  wchar_t text[33];
  int k = 0;
  for (std::uint32_t w : words) {
    for (int byte = 0; byte < 4; ++byte) {
      unsigned b = (w >> (8 * byte)) & 0xff;
      text[k++] = kHex[b >> 4];
      text[k++] = kHex[b & 0xf];
    }
  }
  text[32] = 0;
  int n = size - 1 < 32 ? size - 1 : 32;
  std::wmemcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
}
}  // namespace

MD5_STATE MD5File(FILE* fp) {
  Ctx ctx = begin();
  unsigned char buf[kFileChunk];
  if (fp && ctx) {
    for (;;) {
      size_t n = std::fread(buf, 1, sizeof buf, fp);
      if (n) EVP_DigestUpdate(ctx.get(), buf, n);
      if (n < sizeof buf) break;
    }
  }
  return finish(ctx);
}

MD5_STATE MD5Buffer(const void* data, unsigned int length) {
  if (length == 0 && data) length = static_cast<unsigned int>(std::strlen(static_cast<const char*>(data)));
  Ctx ctx = begin();
  if (ctx && data && length) EVP_DigestUpdate(ctx.get(), data, length);
  return finish(ctx);
}

void GetFileMD5(const wchar_t* path, wchar_t* out, int size) {
  if (!out || !path) return;
  FILE* fp = _wfopen(path, L"rb");
  if (!fp) return;
  MD5_STATE s = MD5File(fp);
  std::fclose(fp);
  write_hex(s, out, size);
}

void GetMD5Hex(const void* data, unsigned int length, wchar_t* out, int size) {
  write_hex(MD5Buffer(data, length), out, size);
}
