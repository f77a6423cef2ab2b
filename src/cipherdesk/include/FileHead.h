// The envelope file (".kova"): magic "1GT1", the header text with its
// length, the key block with its length, then the cipher text to the end of
// the file. Lengths are unsigned 32-bit little-endian.
//
// The format is read by other installations and stays as it is: the file's
// bytes are Triple DES (CBC, zero IV, PKCS #5 padding) under a session key
// that the key block envelopes (RC4 inside the RSA EnvelopedData), and no
// integrity check covers anything.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cipherdesk {

extern const char kMagic[4];

// The eight header members in their order: KOVA, CertCn, CertAlg, SerialNum,
// CertKeyId, OldFileName, OldFileType, EncryptTime. Texts are ANSI (GBK).
struct FileHeadInfo {
  std::vector<std::pair<std::string, std::string>> items;
  FileHeadInfo();
  // Keys set again, values emptied.
  void Reset();
  std::string& operator[](const std::string& key);
  std::string Get(const std::string& key) const;
  // "\"KOVA\":\"KOVA\",\"CertCn\":\"...\",..." with no blanks and no escaping.
  std::string ToText() const;
  // Every member read back with GetHeadValue.
  void FromText(const std::string& text);
};

// The value of `key` as the reader finds it: from the key's first occurrence
// to the next comma, after the first colon, between the first and the last
// double quote of that piece; empty when any of these is missing.
std::string GetHeadValue(const std::string& header, const std::string& key);

// A decrypted file's type as its file name may carry it: a plain extension
// (no separator, no "..", no drive, no control character, at most 16
// characters). Anything else reads as no type.
bool IsPlainFileType(const std::string& type);
// Types that run code when opened (programs, scripts, links, installers):
// such a file is saved, never opened.
bool IsExecutableFileType(const std::string& type);

// The 36-byte plaintext key blob of a Triple DES session key.
constexpr uint32_t kKeyBlobSize = 36;

uint32_t ReadLE32(const unsigned char* p);
void PutLE32(std::string* out, uint32_t v);

}  // namespace cipherdesk
