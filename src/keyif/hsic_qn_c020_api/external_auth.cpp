// ISO 7816 external authentication of the card's master file and dedicated
// file through the reader library. The keys come from the settings
// HKLM\SOFTWARE\KOVA\HSIC_QN_C020_API: MFSeed (16 bytes, the derivation seed
// of the master-file key) and DFKey (8 bytes), both as hexadecimal text.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "cos.h"
#include "kova/openssl_cipher.h"

namespace {
struct Ifd {
  HMODULE module = nullptr;
  PFN_HD_ApduT0 HD_ApduT0 = nullptr;
  PFN_HD_GetDescriptor HD_GetDescriptor = nullptr;
};

std::string from_hex(const char* text) {
  std::string out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
    int v = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = text[i + j];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return {};
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
  }
  return out;
}

std::string setting(const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KOVA\\HSIC_QN_C020_API", 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char buf[128] = {0};
  DWORD size = sizeof buf - 1, type = 0;
  const bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok ? from_hex(buf) : std::string();
}

std::string md5(const std::string& in) {
  unsigned char o[16];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), o, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(o), 16);
}

// Single DES (FIPS 46-3) as triple DES under one key, which OpenSSL offers
// without its legacy provider.
std::string des(const std::string& key8, const std::string& block) {
  return kova::ossl::EcbEncrypt(EVP_des_ede3_ecb(), key8 + key8 + key8, block);
}

// The master-file key from the card descriptor (its bytes 2 to 7).
std::string mf_key(const std::string& seed, const std::string& descriptor) {
  std::string six = descriptor.size() >= 8 ? descriptor.substr(2, 6) : std::string(6, '\0');
  unsigned char sha[SHA_DIGEST_LENGTH];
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

// T=0 exchange: GET RESPONSE while the card says more data waits (61xx).
int exchange(const Ifd& ifd, HANDLE h, const BYTE* cmd, int len, BYTE* resp, int* resp_len, WORD* sw) {
  *resp_len = 256;
  int status = ifd.HD_ApduT0(h, cmd, len, resp, resp_len, 1);
  while ((status >> 8) == 0x61) {
    const BYTE get_response[5] = {0x00, 0xC0, 0x00, 0x00, static_cast<BYTE>(status & 0xFF)};
    *resp_len = 256;
    status = ifd.HD_ApduT0(h, get_response, 5, resp, resp_len, 1);
  }
  if ((status >> 8) == 0xFF) return -300;
  *sw = static_cast<WORD>(status);
  return *resp_len;
}

int external_auth(HANDLE h, bool mf) {
  if (!h) return -1000;
  Ifd ifd;
  ifd.module = LoadLibraryA("GP_IFD.dll");
  if (ifd.module) {
    ifd.HD_ApduT0 = reinterpret_cast<PFN_HD_ApduT0>(GetProcAddress(ifd.module, "HD_ApduT0"));
    ifd.HD_GetDescriptor = reinterpret_cast<PFN_HD_GetDescriptor>(GetProcAddress(ifd.module, "HD_GetDescriptor"));
  }
  if (!ifd.module || !ifd.HD_ApduT0 || !ifd.HD_GetDescriptor) {
    if (ifd.module) FreeLibrary(ifd.module);
    return -1000;
  }
  std::string key;
  if (mf) {
    char text[65] = {0};
    WORD sw = 0;
    std::string descriptor;
    if (ifd.HD_GetDescriptor(h, text, &sw) == 0 && sw == kSwOk) descriptor = from_hex(text);
    if (descriptor.size() < 8) descriptor.assign(8, '\0');
    key = mf_key(setting("MFSeed"), descriptor);
  } else {
    key = setting("DFKey");
  }
  bool ok = key.size() == 8;
  BYTE resp[256];
  int n = 0;
  WORD sw = 0;
  const BYTE challenge_cmd[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  std::string challenge;
  if (ok) {
    const int got = exchange(ifd, h, challenge_cmd, 5, resp, &n, &sw);
    ok = got >= 8 && sw == kSwOk;
    if (ok) challenge.assign(reinterpret_cast<char*>(resp), 8);
  }
  if (ok) {
    const std::string cipher = des(key, challenge);
    BYTE auth[13] = {0x00, 0x82, 0x00, 0x00, 0x08};
    std::memcpy(auth + 5, cipher.data(), 8);
    ok = exchange(ifd, h, auth, 13, resp, &n, &sw) >= 0 && sw == kSwOk;
  }
  FreeLibrary(ifd.module);
  return ok ? 0 : -1;
}
}  // namespace

// Exported under decorated names, as their callers bind them. An ELF name
// cannot carry the "@4" of the stdcall decoration (ld reads it as a symbol
// version), so the names are the decorated ones without it.
extern "C" __attribute__((visibility("default"))) int ExternalAuthMF(HANDLE device) __asm__("_ExternalAuthMF");
extern "C" __attribute__((visibility("default"))) int ExternalAuthDF(HANDLE device) __asm__("_ExternalAuthDF");
int ExternalAuthMF(HANDLE device) { return external_auth(device, true); }
int ExternalAuthDF(HANDLE device) { return external_auth(device, false); }
