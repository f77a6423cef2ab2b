// Encryption and decryption with the inserted key: data and files under a
// caller's 16-byte key, to a key's certificate, and with a key's private key.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "Base64.h"
#include "CUser.h"
#include "CertUtil.h"
#include "KeyList.h"
#include "PinDlg.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"

namespace {
// The longest text PubKeyEncrypt takes for an SM2 key: the cipher blob is a
// buffer of the service, its header and room for this many cipher bytes.
constexpr size_t kMaxSm2Plain = 4096;
constexpr size_t kEccCipherHeader = 164;

// The data in a zero-filled buffer, its length rounded up to 16.
std::vector<BYTE> padded(const BYTE* data, size_t size) {
  std::vector<BYTE> buf(data, data + size);
  buf.resize((size + 15) / 16 * 16, 0);
  return buf;
}

std::vector<BYTE> decode_raw(const std::string& text) {
  std::vector<BYTE> out(text.size() + 1, 0);
  int n = Base64DecodeRaw(out.data(), text.c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string up_to_zero(const std::vector<BYTE>& bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  return std::string(bytes.begin(), end);
}

struct SymmKey {
  HANDLE handle = nullptr;
  UkeyInterfaces* binding = nullptr;
  ~SymmKey() {
    if (handle && binding && binding->m_PSKF_CloseHandle) binding->m_PSKF_CloseHandle(handle);
  }
};

struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) fclose(f);
  }
};
}  // namespace

namespace {

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<BYTE>* data, size_t* length) {
  File in;
  if (path.empty() || fopen_s(&in.f, path.c_str(), "rb") != 0 || !in.f) return false;
  std::vector<BYTE> buf;
  BYTE block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, in.f)) > 0) buf.insert(buf.end(), block, block + n);
  if (buf.empty()) return false;
  *length = buf.size();
  buf.resize(buf.size() + 16, 0);
  *data = std::move(buf);
  return true;
}

// The symmetric steps on the first key: 0, or the SKF code after the failure reply.
ULONG CThirdInterface::SymmCipher(bool encrypt, const std::string& key, const std::vector<BYTE>& input,
                                  std::vector<BYTE>* output) {
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = nullptr;
  if (m_pKeys) {
    g = std::unique_lock<kova::RecursiveMutex>(m_pKeys->Lock());
    e = m_pKeys->FindCertBySerial("", 1);
  }
  if (!e) {
    ReplyError("no find cert");
    return SAR_FAIL;
  }
  UkeyInterfaces* k = e->binding;
  SymmKey sk;
  sk.binding = k;
  BYTE key_bytes[16];
  std::memcpy(key_bytes, key.data(), 16);
  ULONG rv = k->m_PSKF_SetSymmKey(e->hDev, key_bytes, static_cast<ULONG>(m_nEncryptMethod), &sk.handle);
  std::memset(key_bytes, 0, sizeof key_bytes);
  if (rv) {
    SkfFailed("SKF_SetSymmKey", rv);
    ReplyError(encrypt ? "m_PSKF_SetSymmKey failed" : "SKF_SetSymmKey failed");
    return rv;
  }
  BLOCKCIPHERPARAM param{};
  rv = encrypt ? k->m_PSKF_EncryptInit(sk.handle, param) : k->m_PSKF_DecryptInit(sk.handle, param);
  if (rv) {
    SkfFailed(encrypt ? "SKF_EncryptInit" : "SKF_DecryptInit", rv);
    ReplyError(encrypt ? "m_PSKF_EncryptInit failed" : "m_PSKF_DecryptInit failed");
    return rv;
  }
  std::vector<BYTE> in = input;
  auto fn = encrypt ? k->m_PSKF_Encrypt : k->m_PSKF_Decrypt;
  ULONG len = 0;
  rv = fn(sk.handle, in.data(), static_cast<ULONG>(in.size()), nullptr, &len);
  if (rv == 0) {
    output->assign(len + 1, 0);
    rv = fn(sk.handle, in.data(), static_cast<ULONG>(in.size()), output->data(), &len);
  }
  if (rv) {
    SkfFailed(encrypt ? "SKF_Encrypt" : "SKF_Decrypt", rv);
    ReplyError(encrypt ? "m_PSKF_Encrypt failed" : "m_PSKF_Decrypt failed");
    return rv;
  }
  output->resize(len);
  return 0;
}

bool CThirdInterface::CheckSymmKey(const std::string& key) {
  if (key.size() == 16) return true;
  ReplyError(CUser().WStrToStr(L"密钥长度必须是16位"));
  return false;
}

int CThirdInterface::SymmEncrypt(const std::string& key, const std::string& data, std::string* result) {
  if (!CheckSymmKey(key)) return 1;
  std::vector<BYTE> cipher;
  const std::vector<BYTE> in = padded(reinterpret_cast<const BYTE*>(data.data()), data.size());
  if (SymmCipher(true, key, in, &cipher) != 0) return 1;
  *result = Base64Encode(cipher.data(), cipher.size());
  return 0;
}

int CThirdInterface::SymmDecrypt(const std::string& key, const std::string& base64, std::string* result) {
  if (!CheckSymmKey(key)) return 1;
  std::vector<BYTE> plain;
  if (SymmCipher(false, key, decode_raw(base64), &plain) != 0) return 1;
  *result = up_to_zero(plain);
  std::fill(plain.begin(), plain.end(), 0);
  return 0;
}

int CThirdInterface::OnEncryptData() {
  std::string key = Member("SymmKey"), result;
  int rc = SymmEncrypt(key, Member("Indata"), &result);
  std::fill(key.begin(), key.end(), '\0');
  if (rc != 0) return 1;
  Json::Value reply(Json::objectValue);
  reply["EncryptData"] = result;
  reply["resultCode"] = "0";
  return SendReply(StyledJson(reply)) ? 0 : 1;
}

int CThirdInterface::OnDecryptData() {
  std::string key = Member("SymmKey"), result;
  int rc = SymmDecrypt(key, Member("Indata"), &result);
  std::fill(key.begin(), key.end(), '\0');
  if (rc != 0) return 1;
  Json::Value reply(Json::objectValue);
  reply["DecryptData"] = result;
  reply["resultCode"] = "0";
  std::fill(result.begin(), result.end(), '\0');
  return SendReply(StyledJson(reply)) ? 0 : 1;
}

int CThirdInterface::WriteOutFile(const std::string& path, const BYTE* data, size_t size, const BYTE* tail,
                                  size_t tail_size, const char* open_failure) {
  File out;
  if (path.empty() || fopen_s(&out.f, path.c_str(), "wb+") != 0 || !out.f) {
    ReplyError(open_failure);
    return 1;
  }
  for (const auto& piece : {std::make_pair(data, size), std::make_pair(tail, tail_size)}) {
    if (piece.second == 0) continue;
    if (fwrite(piece.first, 1, piece.second, out.f) != piece.second) {
      SvcLogError("write file failed(ferror=%d)", ferror(out.f));
      ReplyError("write file failed");
      return 1;
    }
  }
  if (fflush(out.f) != 0) {
    SvcLogError("write file failed(ferror=%d)", ferror(out.f));
    ReplyError("write file failed");
    return 1;
  }
  return 0;
}

int CThirdInterface::SymmEncryptFile(const std::string& key, const std::string& out_path) {
  if (!CheckSymmKey(key)) return 1;
  std::vector<BYTE> cipher;
  if (SymmCipher(true, key, padded(m_pFileData.data(), m_nFileLen), &cipher) != 0) return 1;
  if (cipher.size() < m_nFileLen) {
    ReplyError("m_PSKF_Encrypt failed");
    return 1;
  }
  const uint32_t n = static_cast<uint32_t>(m_nFileLen);
  const BYTE length[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                          static_cast<BYTE>(n >> 24)};
  if (WriteOutFile(out_path, cipher.data(), cipher.size(), length, 4, "m_PSKF_Encrypt failed") != 0) return 1;
  Json::Value v(Json::objectValue);
  v["resultCode"] = "0";
  return SendReply(StyledJson(v)) ? 0 : 1;
}

int CThirdInterface::SymmDecryptFile(const std::string& key, const std::string& out_path) {
  if (!CheckSymmKey(key)) return 1;
  // The file ends in the plain length: shorter than that it is none of ours.
  if (m_nFileLen < 4 + 16) {
    ReplyError("file is not an encrypted file");
    return 1;
  }
  const BYTE* tail = m_pFileData.data() + m_nFileLen - 4;
  const size_t stored = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<size_t>(tail[3]) << 24);
  const size_t cipher_len = (m_nFileLen - 4 + 15) / 16 * 16;
  std::vector<BYTE> in(m_pFileData.begin(), m_pFileData.begin() + static_cast<std::ptrdiff_t>(cipher_len));
  std::vector<BYTE> plain;
  if (SymmCipher(false, key, in, &plain) != 0) return 1;
  if (plain.size() < m_nFileLen - 4) {
    ReplyError("m_PSKF_Decrypt failed");
    return 1;
  }
  // A stored length past the decrypted bytes would write what was never encrypted.
  if (stored > plain.size()) {
    ReplyError("file is not an encrypted file");
    return 1;
  }
  int rc = WriteOutFile(out_path, plain.data(), stored, nullptr, 0, "m_PSKF_Decrypt failed");
  std::fill(plain.begin(), plain.end(), 0);
  if (rc != 0) return 1;
  Json::Value v(Json::objectValue);
  v["resultCode"] = "0";
  return SendReply(StyledJson(v)) ? 0 : 1;
}

int CThirdInterface::FileCipher(bool encrypt) {
  std::string key = Member("SymmKey");
  const std::string in = Member("InFile"), out = Member("OutFile");
  int rc = 1;
  if (!ReadWholeFile(in, &m_pFileData, &m_nFileLen)) {
    ReplyError("file is not exist");
  } else {
    rc = encrypt ? SymmEncryptFile(key, out) : SymmDecryptFile(key, out);
  }
  std::fill(key.begin(), key.end(), '\0');
  std::fill(m_pFileData.begin(), m_pFileData.end(), 0);
  m_pFileData.clear();
  m_pFileData.shrink_to_fit();
  m_nFileLen = 0;
  return rc;
}

int CThirdInterface::OnEncryptFile() { return FileCipher(true); }
int CThirdInterface::OnDecryptFile() { return FileCipher(false); }

namespace {
// 1 SM2, 0 RSA, -1 not a certificate.
int key_type_of(const std::vector<BYTE>& der) {
  CertHolder h;
  if (ParseCertificate(der.data(), static_cast<DWORD>(der.size()), &h.context) != 0) return -1;
  int sm2 = 0;
  if (GetCertKeyAlgorithm(h, &sm2) != 0) sm2 = 0;
  CertFreeCertificateContext(h.context);
  return sm2 ? 1 : 0;
}

void make_current(CertEntry* e) {
  g_readUKey = e->binding;
  e->binding->hDev = e->hDev;
  e->binding->hApp = e->hApp;
  e->binding->hCon = e->hCon;
}
}  // namespace

int CThirdInterface::OnPubKeyEncrypt() {
  const std::vector<BYTE> der = decode_raw(Member("Cert"));
  const std::string in = Member("InData");
  std::string serial;
  {
    CertHolder h;
    if (!der.empty() && ParseCertificate(der.data(), static_cast<DWORD>(der.size()), &h.context) == 0) {
      char text[200] = {};
      DWORD len = sizeof text;
      if (GetCertSerialHex(h, text, &len) == 0) serial = text;
      CertFreeCertificateContext(h.context);
    }
  }
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = serial.empty() ? nullptr : FindCertLocked(serial, &g);
  if (!e) {
    ReplyError("no find cert");
    return 1;
  }
  make_current(e);
  UkeyInterfaces* k = e->binding;
  const std::vector<BYTE> data(in.begin(), in.end());
  std::vector<BYTE> out;
  if (key_type_of(der) != 1) {
    RSAPUBLICKEYBLOB blob{};
    ULONG blob_len = sizeof blob;
    ULONG rv = k->m_PSKF_ExportPublicKey(e->hCon, FALSE, reinterpret_cast<BYTE*>(&blob), &blob_len);
    if (rv) {
      SkfFailed("SKF_ExportPublicKey", rv);
      ReplyError("m_PSKF_ExportPublicKey failed");
      return 1;
    }
    if (k->RsaPublicEncrypt(e->hDev, e->hCon, &blob, data, &out) != 0) {
      ReplyError("RSAPubKeyEncryptEx failed");
      return 1;
    }
  } else {
    if (data.size() > kMaxSm2Plain) {
      ReplyError("InData too long for SM2 encryption, at most 4096 bytes");
      return 1;
    }
    ECCPUBLICKEYBLOB blob{};
    ULONG blob_len = sizeof blob;
    ULONG rv = k->m_PSKF_ExportPublicKey(e->hCon, FALSE, reinterpret_cast<BYTE*>(&blob), &blob_len);
    if (rv) {
      SkfFailed("SKF_ExportPublicKey", rv);
      ReplyError("m_PSKF_ExportPublicKey failed");
      return 1;
    }
    std::vector<BYTE> cipher(kEccCipherHeader + kMaxSm2Plain + 1, 0);
    auto* blob_out = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
    std::vector<BYTE> plain = data;
    rv = k->m_PSKF_ExtECCEncrypt(e->hDev, &blob, plain.data(), static_cast<ULONG>(plain.size()), blob_out);
    if (rv || blob_out->CipherLen > kMaxSm2Plain) {
      if (rv) SkfFailed("SKF_ExtECCEncrypt", rv);
      ReplyError("m_PSKF_ExtECCEncrypt failed");
      return 1;
    }
    out.assign(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(kEccCipherHeader + 1 + blob_out->CipherLen));
  }
  Json::Value reply(Json::objectValue);
  reply["EncryptData"] = Base64Encode(out.data(), out.size());
  reply["resultCode"] = "0";
  return SendReply(StyledJson(reply)) ? 0 : 1;
}

int CThirdInterface::OnPriKeyDecrypt() {
  std::unique_lock<kova::RecursiveMutex> g;
  CertEntry* e = FindCertLocked(Member("CertID"), &g);
  if (!e) {
    ReplyError("no find cert");
    return 1;
  }
  make_current(e);
  UkeyInterfaces* k = e->binding;
  k->sm2 = key_type_of(e->der) == 1;
  std::vector<BYTE> plain;
  ULONG rv;
  if (!k->sm2) {
    const std::vector<BYTE> in = decode_raw(Member("InData"));
    CPinDlg pin(nullptr, RequestOrigin());
    if (!ReplyPinAnswer(pin.DoModal())) return 1;
    rv = k->RsaPrivateDecrypt(e->hCon, in, &plain);
  } else {
    CPinDlg pin(nullptr, RequestOrigin());
    if (!ReplyPinAnswer(pin.DoModal())) return 1;
    std::vector<BYTE> in = decode_raw(Member("InData"));
    // The blob's cipher must lie inside what was sent.
    if (in.size() < kEccCipherHeader ||
        reinterpret_cast<ECCCIPHERBLOB*>(in.data())->CipherLen > in.size() - kEccCipherHeader) {
      rv = SAR_INVALIDPARAMERR;
    } else {
      in.resize(in.size() + 1, 0);
      rv = k->EccDecrypt(e->hCon, reinterpret_cast<ECCCIPHERBLOB*>(in.data()), &plain);
    }
  }
  if (rv != 0) {
    SvcLogError("%s", "SOF_PriKeyDecrypt failed! ");
    ReplyError("PriKeyDecrypt data failed");
    return 1;
  }
  Json::Value reply(Json::objectValue);
  reply["DecryptData"] = up_to_zero(plain);
  reply["resultCode"] = "0";
  std::fill(plain.begin(), plain.end(), 0);
  return SendReply(StyledJson(reply)) ? 0 : 1;
}
