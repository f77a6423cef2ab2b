// PKCS #7 as the controls make and read it: attached SignedData signed on
// the key, its verification, and EnvelopedData of texts and files whose
// content key is opened on the key. Everything is DER.
#pragma once

#include <functional>
#include <string>

#include "comstub/keys.h"

namespace comstub {

// What a step failed on; each control reports it under its own code.
enum class P7Error { kOk = 0, kCertFormat, kMemory, kHash, kFormat, kSignature, kNoRecipient, kKey };

// An attached SignedData of `data`: signed attributes (content type, signing
// time, message digest) and the signer's certificate. RSA certificates sign
// with SHA-256, SM2 ones with SM3 (the signature DER encoded, over the
// signer's Z value and the attributes). `sign` signs the attributes on the
// key; its failure code lands in *key_rc.
P7Error make_pkcs7(const KeyCert& cert, const std::string& data, KeySession& key, std::string* der, ULONG* key_rc);

// Checks an attached SignedData made by make_pkcs7 (or by openssl smime/cms
// with one signer, RSA or SM2): the message digest attribute against the
// content and the signature with the enclosed signer certificate. The chain
// is not looked at. Content and signer certificate are handed out.
P7Error verify_pkcs7(const std::string& der, std::string* content, std::string* signer_der);

// A raw signature of the key's sign() over `data` with the certificate's
// public key: SM2 as r||s (32 bytes each, SM3 over the standard signer id),
// RSA as PKCS #1 v1.5 over SHA-256.
bool verify_raw_signature(const std::string& cert_der, const std::string& data, const std::string& signature);

// An EnvelopedData of `plain` to the certificate (RSA key transport, AES-256-CBC).
P7Error envelope(const std::string& cert_der, const std::string& plain, std::string* der);
// Opens an EnvelopedData with the key's private key: the recipient must be
// the certificate `cert_der`; the content key is decrypted on the key.
P7Error open_envelope(const std::string& der, const std::string& cert_der, KeySession& key, std::string* plain,
                      ULONG* key_rc);

}  // namespace comstub
