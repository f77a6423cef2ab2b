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
using DigestInfo = kova::ossl::Ptr<X509_SIG, X509_SIG_free>;
using Octets = kova::ossl::Ptr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// The DER of an object; empty when it cannot be encoded.
template <class T>
std::vector<BYTE> der_of(const T* x, int (*i2d)(const T*, unsigned char**)) {
  const int n = i2d(x, nullptr);
  if (n <= 0) return {};
  std::vector<BYTE> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  if (i2d(x, &p) != n) return {};
  return out;
}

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
  const DigestInfo info(X509_SIG_new());
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  if (info) X509_SIG_getm(info.get(), &alg, &value);
  const std::vector<BYTE> to_sign =
      alg && value && X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) == 1 &&
              ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digest_len)) == 1
          ? der_of(info.get(), i2d_X509_SIG)
          : std::vector<BYTE>();
  if (to_sign.empty()) return fail(static_cast<DWORD>(NTE_FAIL));
  std::vector<BYTE> signature;
  if (DWORD rc = host::crypt::private_key_sign(para->pSigningCert, to_sign, &signature)) return fail(rc);

  Pkcs7 p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
    return fail(static_cast<DWORD>(NTE_NO_MEMORY));
  kova::ossl::Pkcs7SignerInfo owned(PKCS7_SIGNER_INFO_new());
  if (!owned || !PKCS7_SIGNER_INFO_set(owned.get(), signer.get(), pub, md) || !PKCS7_add_signer(p7.get(), owned.get()))
    return fail(static_cast<DWORD>(NTE_FAIL));
  PKCS7_SIGNER_INFO* si = owned.release();  // the message's now
  if (ASN1_STRING_set(si->enc_digest, signature.data(), static_cast<int>(signature.size())) != 1)
    return fail(static_cast<DWORD>(NTE_NO_MEMORY));
  for (DWORD i = 0; i < para->cMsgCert; ++i) {
    X509Ptr x = para->rgpMsgCert ? to_x509(para->rgpMsgCert[i]) : nullptr;
    if (!x || !PKCS7_add_certificate(p7.get(), x.get())) return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
  if (detached) {
    if (PKCS7_set_detached(p7.get(), 1) != 1) return fail(static_cast<DWORD>(NTE_FAIL));
  } else {
    Octets data(ASN1_OCTET_STRING_new());
    if (!data || ASN1_OCTET_STRING_set(data.get(), reinterpret_cast<const unsigned char*>(content.data()),
                                       static_cast<int>(content.size())) != 1)
      return fail(static_cast<DWORD>(NTE_NO_MEMORY));
    PKCS7* inner = p7->d.sign->contents;
    ASN1_OCTET_STRING_free(inner->d.data);
    inner->d.data = data.release();
  }
  const std::vector<BYTE> der = der_of(p7.get(), i2d_PKCS7);
  if (der.empty()) return fail(static_cast<DWORD>(NTE_FAIL));
  const DWORD need = static_cast<DWORD>(der.size());
  BOOL ok = TRUE;
  if (out && *out_size >= need) {
    std::memcpy(out, der.data(), need);
  } else if (out) {
    SetLastError(ERROR_MORE_DATA);
    ok = FALSE;
  }
  *out_size = need;
  return ok;
}
