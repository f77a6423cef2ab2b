#include "card.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "host/codepage.h"
#include "host/extras.h"
#include "host/registry.h"
#include "host/setupapi.h"
#include "kova/openssl_cipher.h"
#include "softtoken/token.h"

namespace gpcard {
std::vector<std::string> present_cards() {
  std::vector<std::string> out;
  for (const auto& d : host::usb_devices()) {
    if (d.vid != kVid || d.pid != kPid) continue;
    softtoken::Token t;
    if (softtoken::load(host::utf8(d.serial), &t)) out.push_back(t.serial);
  }
  return out;
}

std::vector<CardFile> card_files(const std::string& serial) {
  std::vector<CardFile> out;
  softtoken::Token t;
  if (!softtoken::load(serial, &t) || t.apps.empty()) return out;
  for (const auto& c : t.apps[0].containers) {
    for (int sign = 1; sign >= 0; --sign) {
      const std::string& der = sign ? c.sign_cert : c.enc_cert;
      if (der.empty() || der.size() > 0xFFFF || out.size() >= 4) continue;
      CardFile f;
      f.record = std::string("\x00\x01\x00\x00", 4) + static_cast<char>(sign ? 0x01 : 0x10) + '\0';
      f.cert = std::string(1, static_cast<char>(der.size() >> 8)) + static_cast<char>(der.size() & 0xFF) + der;
      out.push_back(std::move(f));
    }
  }
  return out;
}

std::string descriptor(const std::string& serial) {
  unsigned char h[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(serial.data()), serial.size(), h);
  return std::string("\x3B\x9F", 2) + std::string(reinterpret_cast<char*>(h), 14);
}

std::string bcd_serial(const std::string& serial) {
  std::string digits;
  for (char c : serial)
    if (c >= '0' && c <= '9') digits += c;
  digits.resize(16, '0');
  std::string out;
  for (size_t i = 0; i < 16; i += 2) out += static_cast<char>(((digits[i] - '0') << 4) | (digits[i + 1] - '0'));
  return out;
}

namespace {
std::string from_hex(const std::string& h) { return softtoken::from_hex(h); }

std::string md5(const std::string& in) {
  unsigned char o[16];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), o, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(o), 16);
}
}  // namespace

// Single DES as triple DES with one key three times (OpenSSL keeps plain DES
// in its legacy provider).
std::string des_ecb(const std::string& key8, const std::string& block8) {
  return kova::ossl::EcbEncrypt(EVP_des_ede3_ecb(), key8 + key8 + key8, block8);
}

std::string mf_key(const std::string& seed, const std::string& desc) {
  unsigned char sha[SHA_DIGEST_LENGTH];
  const std::string six = desc.substr(2, 6);
  SHA1(reinterpret_cast<const unsigned char*>(six.data()), six.size(), sha);
  std::string pattern(20, '\0'), mixed;
  for (int i = 0; i < 20; ++i) pattern[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  for (int k = 0; k < 10; ++k) mixed += std::string(1, pattern[k]) + pattern[19 - k];
  std::string x = md5(mixed);
  for (int i = 0; i < 16; ++i) x[i] = static_cast<char>(x[i] ^ sha[i]);
  const std::string h = md5(kova::ossl::EcbEncrypt(EVP_des_ede_ecb(), seed, x));
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(h[i] ^ h[i + 8]);
  return key;
}

// The card's personalisation: the same settings the key-interface library reads.
bool auth_keys(std::string* mf_seed, std::string* df_key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOVA\\HSIC_QN_C020_API", 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  auto read = [&](const char* name) {
    char buf[128] = {0};
    DWORD size = sizeof buf - 1, type = 0;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return std::string();
    return from_hex(buf);
  };
  *mf_seed = read("MFSeed");
  *df_key = read("DFKey");
  RegCloseKey(k);
  return mf_seed->size() == 16 && df_key->size() == 8;
}
}  // namespace gpcard
