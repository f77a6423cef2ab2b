// The key's public-key encryption and decryption primitives.
#include "Base64.h"
#include "ServiceLog.h"
#include "UkeyInterfaces.h"

namespace {
void note_vendor(const UkeyInterfaces& k) {
  if (k.IsVendor("Longmai"))
    SvcLogInfo("%s", "this is a Longmai key");
  else if (k.IsVendor("HaiTai"))
    SvcLogInfo("%s", "this is a HaiTai key");
  else if (k.IsVendor("IdeaBank"))
    SvcLogInfo("%s", "this is a YiYuan key");
}

// Calls `call(out, &len)` for the length, then into a buffer one byte longer.
template <typename Call>
ULONG twice(const char* name, Call call, std::vector<BYTE>* out) {
  ULONG len = 0;
  ULONG rv = call(nullptr, &len);
  if (rv) return SkfFailed(name, rv);
  out->assign(len + 1, 0);
  rv = call(out->data(), &len);
  if (rv) return SkfFailed(name, rv);
  out->resize(len);
  return 0;
}
}  // namespace

ULONG UkeyInterfaces::RsaPrivateDecrypt(HCONTAINER con, const std::vector<BYTE>& input, std::vector<BYTE>* plain) {
  note_vendor(*this);
  const bool longmai = IsVendor("Longmai");
  auto fn = longmai ? m_PSKF_RSAPrvKeyDecrypt : m_PSKF_RSAPriKeyDecrypt;
  const char* name = longmai ? "SKF_RSAPrvKeyDecrypt" : "SKF_RSAPriKeyDecrypt";
  if (!fn) return SkfFailed(name, SAR_NOTSUPPORTYETERR);
  std::vector<BYTE> in = input;
  ULONG rv = twice(
      name, [&](BYTE* out, ULONG* len) { return fn(con, in.data(), static_cast<ULONG>(in.size()), out, len); }, plain);
  if (rv == 0) SvcLogInfo("%s", "RSA private key decryption done");
  return rv;
}

ULONG UkeyInterfaces::RsaPublicEncrypt(DEVHANDLE dev, HCONTAINER con, RSAPUBLICKEYBLOB* key,
                                       const std::vector<BYTE>& input, std::vector<BYTE>* cipher) {
  if (!g_readUKey) {
    SvcLogError("%s", "g_readUKey is NULL");
    return SAR_FAIL;
  }
  note_vendor(*this);
  std::vector<BYTE> in = input;
  const ULONG n = static_cast<ULONG>(in.size());
  ULONG rv;
  if (IsVendor("Longmai")) {
    if (!m_PSKF_RSAEncrypt) return SkfFailed("SKF_RSAEncrypt", SAR_NOTSUPPORTYETERR);
    rv = twice(
        "SKF_RSAEncrypt", [&](BYTE* out, ULONG* len) { return m_PSKF_RSAEncrypt(con, nullptr, in.data(), n, out, len); },
        cipher);
  } else if (IsVendor("HaiTai") || IsVendor("IdeaBank")) {
    if (!m_PSKF_RSAPubKeyEncrypt) return SkfFailed("SKF_RSAPubKeyEncrypt", SAR_NOTSUPPORTYETERR);
    rv = twice(
        "SKF_RSAPubKeyEncrypt",
        [&](BYTE* out, ULONG* len) { return m_PSKF_RSAPubKeyEncrypt(dev, key, in.data(), n, out, len); }, cipher);
  } else {
    // The raw public-key operation: the authority's server expects the block
    // as this primitive gives it.
    rv = twice(
        "SKF_ExtRSAPubKeyOperation",
        [&](BYTE* out, ULONG* len) { return m_PSKF_ExtRSAPubKeyOperation(dev, key, in.data(), n, out, len); }, cipher);
  }
  if (rv == 0)
    SvcLogInfo("m_PSKF_RSAPubKeyEncrypt pbData=%s,pbOutData=%s", Base64Encode(input.data(), input.size()).c_str(),
               Base64Encode(cipher->data(), cipher->size()).c_str());
  return rv;
}

ULONG UkeyInterfaces::EccDecrypt(HCONTAINER con, ECCCIPHERBLOB* cipher, std::vector<BYTE>* plain) {
  const bool dmwz = IsVendor("DMWZ");
  auto fn = dmwz ? m_PSKF_ECCDecryptDMWZ : m_PSKF_ECCDecrypt;
  const ULONG selector = dmwz ? 2 : 1;
  if (!fn) return SkfFailed("SKF_ECCDecrypt", SAR_NOTSUPPORTYETERR);
  ULONG rv = twice(
      "SKF_ECCDecrypt", [&](BYTE* out, ULONG* len) { return fn(con, selector, cipher, out, len); }, plain);
  if (rv == 0) SvcLogInfo("%s", "ECC decryption done");
  return rv;
}
