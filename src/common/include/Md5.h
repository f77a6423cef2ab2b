// MD5 fingerprints of files and buffers (RFC 1321), written as 32 lower-case
// hexadecimal digits: the digest bytes in order. Downloaded packages are
// compared with the digest the server announces; short texts become file
// names through them.
#pragma once

#include <cstdint>
#include <cstdio>

// The four state words A, B, C, D after the last block; the digest is their
// little-endian bytes in this order.
struct MD5_STATE {
  std::uint32_t A;
  std::uint32_t B;
  std::uint32_t C;
  std::uint32_t D;
};

// Everything from the file's current position to its end; the file stays open.
// A read error ends the data early.
MD5_STATE MD5File(FILE* fp);
// A length of 0 means: the bytes are a null-terminated text; take its length.
MD5_STATE MD5Buffer(const void* data, unsigned int length);

// The digest text into `out` (`size` wide characters, 33 hold it whole). When
// the file cannot be opened the buffer stays as it was; a null buffer does nothing.
void GetFileMD5(const wchar_t* path, wchar_t* out, int size);
void GetMD5Hex(const void* data, unsigned int length, wchar_t* out, int size);
