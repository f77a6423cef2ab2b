#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/crypt_sign.h"
#include "host/crypt_keys.h"
#include "key_exchange.h"
#include "kova/openssl_ptr.h"

namespace {
using kova::ossl::Pkcs7;
using X509Ptr = kova::ossl::Cert;

X509Ptr to_x509(PCCERT_CONTEXT c) {
  const unsigned char* p = c->pbCertEncoded;
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded)));
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}
}  // namespace

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE* blocks[],
                      DWORD block_sizes[], BYTE* out, DWORD* out_size) {
  if (!para || !out_size || !para->pSigningCert || para->cbSize == 0 || (count && (!blocks || !block_sizes)))
    return fail(static_cast<DWORD>(E_INVALIDARG));
  if ((para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0) return fail(static_cast<DWORD>(E_INVALIDARG));
  if (para->cMsgCrl || para->cAuthAttr || para->cUnauthAttr || para->dwInnerContentType)
    return fail(static_cast<DWORD>(E_INVALIDARG));
  const char* oid = para->HashAlgorithm.pszObjId;
  const EVP_MD* md = !oid                                  ? nullptr
                     : std::strcmp(oid, "1.3.14.3.2.26") == 0 ? EVP_sha1()
                     : std::strcmp(oid, "2.16.840.1.101.3.4.2.1") == 0 ? EVP_sha256()
                     : std::strcmp(oid, "1.2.840.113549.2.5") == 0 ? EVP_md5()
                                                                     : nullptr;
  if (!md) return fail(static_cast<DWORD>(NTE_BAD_ALGID));
  std::string content;
  for (DWORD i = 0; i < count; ++i) content.append(reinterpret_cast<const char*>(blocks[i]), block_sizes[i]);

  X509Ptr signer = to_x509(para->pSigningCert);
  if (!signer) return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  EVP_PKEY* pub = X509_get0_pubkey(signer.get());
  if (!pub || EVP_PKEY_get_base_id(pub) != EVP_PKEY_RSA) return fail(static_cast<DWORD>(NTE_BAD_ALGID));

  // DigestInfo of the content: what the key signs without signed attributes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(content.data(), content.size(), digest, &digest_len, md, nullptr))
    return fail(static_cast<DWORD>(NTE_FAIL));
  X509_SIG* info = X509_SIG_new();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_getm(info, &alg, &value);
  X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr);
  ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digest_len));
  unsigned char* info_der = nullptr;
  int info_len = i2d_X509_SIG(info, &info_der);
  X509_SIG_free(info);
  if (info_len <= 0) return fail(static_cast<DWORD>(NTE_FAIL));
  std::vector<BYTE> to_sign(info_der, info_der + info_len);
  OPENSSL_free(info_der);
  std::vector<BYTE> signature;
  if (DWORD rc = host::crypt::private_key_sign(para->pSigningCert, to_sign, &signature)) return fail(rc);

  Pkcs7 p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
    return fail(static_cast<DWORD>(NTE_NO_MEMORY));
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  if (!si || !PKCS7_SIGNER_INFO_set(si, signer.get(), pub, md) || !PKCS7_add_signer(p7.get(), si)) {
    PKCS7_SIGNER_INFO_free(si);
    return fail(static_cast<DWORD>(NTE_FAIL));
  }
  ASN1_STRING_set(si->enc_digest, signature.data(), static_cast<int>(signature.size()));
  for (DWORD i = 0; i < para->cMsgCert; ++i) {
    X509Ptr x = para->rgpMsgCert ? to_x509(para->rgpMsgCert[i]) : nullptr;
    if (!x || !PKCS7_add_certificate(p7.get(), x.get())) return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
  if (detached) {
    PKCS7_set_detached(p7.get(), 1);
  } else {
    PKCS7* inner = p7->d.sign->contents;
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
    ASN1_OCTET_STRING_free(inner->d.data);
    inner->d.data = data;
  }
  unsigned char* der = nullptr;
  int der_len = i2d_PKCS7(p7.get(), &der);
  if (der_len <= 0) return fail(static_cast<DWORD>(NTE_FAIL));
  const DWORD need = static_cast<DWORD>(der_len);
  BOOL ok = TRUE;
  if (out && *out_size >= need) {
    std::memcpy(out, der, need);
  } else if (out) {
    SetLastError(ERROR_MORE_DATA);
    ok = FALSE;
  }
  *out_size = need;
  OPENSSL_free(der);
  return ok;
}
