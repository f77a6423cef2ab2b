// Owning pointers of OpenSSL 3 objects: each frees its object with the
// library's own function (key material with the clearing one).
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace kova::ossl {
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Ptr = std::unique_ptr<T, Deleter<T, Free>>;

using Pkey = Ptr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Ptr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtx = Ptr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtx = Ptr<EVP_MD_CTX, EVP_MD_CTX_free>;
using Cert = Ptr<X509, X509_free>;
using Bio = Ptr<BIO, BIO_free_all>;
using Bn = Ptr<BIGNUM, BN_clear_free>;
using EcGroup = Ptr<EC_GROUP, EC_GROUP_free>;
using EcPoint = Ptr<EC_POINT, EC_POINT_free>;
using EcdsaSig = Ptr<ECDSA_SIG, ECDSA_SIG_free>;
using Pkcs7 = Ptr<PKCS7, PKCS7_free>;
using Pkcs7SignerInfo = Ptr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
}  // namespace kova::ossl
