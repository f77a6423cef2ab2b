// Cryptographic services: random, key pairs, signatures, envelopes,
// symmetric ciphers, digests and MACs.
#include <openssl/rand.h>

#include <map>

#include "internal.h"

using namespace skf;

namespace {
constexpr ULONG kMaxIdLen = 8192;
// Longest wrapped RSA private-key blob an import takes (the blob rounded up
// to the block, with room for a padding block).
constexpr ULONG kMaxWrappedBlobLen = (sizeof(RSAPRIVATEKEYBLOB) + 15) / 16 * 16 + 16;

Container* container(HCONTAINER h) REQUIRES(entry_mutex()) { return get<Container>(h, Kind::container); }

// The private key operations need the user PIN verified on the application.
ULONG private_key(Container* c, bool sign, EVP_PKEY** k) REQUIRES(entry_mutex()) {
  if (!c->app->user_verified) return SAR_USER_NOT_LOGGED_IN;
  *k = key_of(c, sign);
  return *k ? SAR_OK : SAR_KEYNOTFOUNTERR;
}

bool is_rsa(EVP_PKEY* k) { return k && EVP_PKEY_is_a(k, "RSA"); }

// The private key of the family the operation works with (RSA or SM2).
ULONG private_key(Container* c, bool sign, bool rsa, EVP_PKEY** k) REQUIRES(entry_mutex()) {
  if (ULONG rc = private_key(c, sign, k)) return rc;
  return is_rsa(*k) == rsa ? SAR_OK : SAR_KEYUSAGEERR;
}

ULONG store_key(Container* c, bool sign, EVP_PKEY* k) REQUIRES(entry_mutex()) {
  const std::string pem = softtoken::private_pem(k);
  if (pem.empty()) return SAR_FAIL;
  ULONG rc = container_op(c, [&](softtoken::Container& sc) {
    (sign ? sc.sign_key : sc.enc_key) = pem;
    sc.type = is_rsa(k) ? 1 : 2;
    return static_cast<ULONG>(SAR_OK);
  });
  if (rc == SAR_OK) reload_keys(c);
  return rc;
}

ULONG cipher_blob_out(const std::string& x, const std::string& y, const std::string& h, const std::string& c,
                      PECCCIPHERBLOB out) {
  std::memset(out->XCoordinate, 0, 64);
  std::memset(out->YCoordinate, 0, 64);
  std::memcpy(out->XCoordinate + 32, x.data(), 32);
  std::memcpy(out->YCoordinate + 32, y.data(), 32);
  std::memcpy(out->HASH, h.data(), 32);
  out->CipherLen = static_cast<ULONG>(c.size());
  std::memcpy(out->Cipher, c.data(), c.size());
  return SAR_OK;
}

ULONG new_session_key(const std::string& key, ULONG alg, HANDLE* ph) REQUIRES(entry_mutex()) {
  if (!cipher_for(alg) && !is_mac_alg(alg)) return SAR_NOTSUPPORTYETERR;
  auto k = std::make_unique<SessionKey>();
  k->alg = alg;
  k->key = key;
  *ph = add(std::move(k));
  return SAR_OK;
}

ULONG cipher_init(HANDLE hKey, const BLOCKCIPHERPARAM& p, bool enc) REQUIRES(entry_mutex()) {
  SessionKey* k = get<SessionKey>(hKey, Kind::key);
  if (!k) return SAR_INVALIDHANDLEERR;
  const EVP_CIPHER* c = cipher_for(k->alg);
  if (!c) return SAR_NOTSUPPORTYETERR;
  if (p.IVLen > MAX_IV_LEN || p.PaddingType > 1) return SAR_INVALIDPARAMERR;
  // A stream whose new start fails is not left running with its old state.
  k->initialised = false;
  if (!k->ctx) k->ctx.reset(EVP_CIPHER_CTX_new());
  if (!k->ctx) return SAR_FAIL;
  unsigned char iv[16] = {0};
  std::memcpy(iv, p.IV, std::min<size_t>(p.IVLen, 16));
  if (EVP_CipherInit_ex(k->ctx.get(), c, nullptr, reinterpret_cast<const unsigned char*>(k->key.data()), iv,
                        enc ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(k->ctx.get(), p.PaddingType == 1 ? 1 : 0) != 1)
    return SAR_FAIL;
  k->param = p;
  k->encrypting = enc;
  k->initialised = true;
  return SAR_OK;
}

bool block_mode(const SessionKey* k) { return (k->alg & 0xFF) == 0x01 || (k->alg & 0xFF) == 0x02; }

// Output length of an update of `n` bytes without running it.
size_t update_len(const SessionKey* k, size_t n) {
  if (!block_mode(k)) return n;
  const size_t pending = static_cast<size_t>(EVP_CIPHER_CTX_get_num(k->ctx.get())) % 16;
  return (pending + n) / 16 * 16 + 16;  // the cipher may hold back a block when it pads on decryption
}

ULONG cipher_update(HANDLE hKey, bool enc, BYTE* in, ULONG len, BYTE* out, ULONG* out_len, bool final_too)
    REQUIRES(entry_mutex()) {
  SessionKey* k = get<SessionKey>(hKey, Kind::key);
  if (!k) return SAR_INVALIDHANDLEERR;
  if (!k->initialised || k->encrypting != enc) return SAR_NOTINITIALIZEERR;
  if (!out_len || (!in && len)) return SAR_INVALIDPARAMERR;
  if (final_too && block_mode(k) && k->param.PaddingType == 0 && len % 16) return SAR_INDATALENERR;
  const size_t need = final_too ? (block_mode(k) ? (enc && k->param.PaddingType ? len / 16 * 16 + 16 : len) : len)
                                : update_len(k, len);
  if (ULONG rc; !has_room(need, out, out_len, &rc)) return rc;
  // Work in a scratch buffer: the need above may be a block more than the result.
  std::string buf(need + 32, '\0');
  int n = 0, m = 0;
  unsigned char* b = reinterpret_cast<unsigned char*>(&buf[0]);
  if (EVP_CipherUpdate(k->ctx.get(), b, &n, in, static_cast<int>(len)) != 1) return SAR_FAIL;
  if (final_too) {
    if (EVP_CipherFinal_ex(k->ctx.get(), b + n, &m) != 1) return enc ? SAR_FAIL : SAR_DECRYPTPADERR;
    k->initialised = false;
  }
  std::memcpy(out, b, static_cast<size_t>(n + m));
  *out_len = static_cast<ULONG>(n + m);
  return SAR_OK;
}

ULONG cipher_final(HANDLE hKey, bool enc, BYTE* out, ULONG* out_len) REQUIRES(entry_mutex()) {
  SessionKey* k = get<SessionKey>(hKey, Kind::key);
  if (!k) return SAR_INVALIDHANDLEERR;
  if (!k->initialised || k->encrypting != enc) return SAR_NOTINITIALIZEERR;
  if (!out_len) return SAR_INVALIDPARAMERR;
  const size_t need = block_mode(k) && k->param.PaddingType ? 16 : 0;
  if (ULONG rc; !has_room(need, out, out_len, &rc)) return rc;
  unsigned char b[32];
  int m = 0;
  if (EVP_CipherFinal_ex(k->ctx.get(), b, &m) != 1) return enc ? SAR_INDATALENERR : SAR_DECRYPTPADERR;
  k->initialised = false;
  std::memcpy(out, b, static_cast<size_t>(m));
  *out_len = static_cast<ULONG>(m);
  return SAR_OK;
}

const EVP_MD* md_for(ULONG alg) {
  switch (alg) {
    case SGD_SM3: return EVP_sm3();
    case SGD_SHA1: return EVP_sha1();
    case SGD_SHA256: return EVP_sha256();
    default: return nullptr;
  }
}

// The Z value of a public key and signer id. Every SM2 signature of a
// request starts a digest with the container's public key, and building the
// key from its blob cost about as much as a tenth of the signature; Z depends
// on nothing but the key's coordinates and the id, so it is kept by those
// bytes (with the blob's length field, which a blob must get right). Null
// for a blob that is no key.
const std::string* z_of(const ECCPUBLICKEYBLOB* blob, const std::string& id) REQUIRES(entry_mutex()) {
  static std::map<std::string, std::string> known;
  std::string key = bytes(reinterpret_cast<const BYTE*>(&blob->BitLen), sizeof blob->BitLen) +
                    bytes(blob->XCoordinate, sizeof blob->XCoordinate) +
                    bytes(blob->YCoordinate, sizeof blob->YCoordinate);
  key += id;
  auto it = known.find(key);
  if (it != known.end()) return &it->second;
  auto pub = ecc_from_pub_blob(blob);
  std::string z;
  if (!pub || !sm2_z(pub.get(), id, &z)) return nullptr;
  // A few keys sign on one machine; the bound only stops a stream of
  // foreign keys from growing the map.
  if (known.size() >= 64) known.clear();
  return &known.emplace(std::move(key), std::move(z)).first->second;
}

ULONG digest_out(Hash* h, BYTE* out, ULONG* out_len) {
  const ULONG need = static_cast<ULONG>(EVP_MD_CTX_get_size(h->ctx.get()));
  if (ULONG rc; !has_room(need, out, out_len, &rc)) return rc;
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(h->ctx.get(), out, &n) != 1) return SAR_HASHERR;
  *out_len = n;
  return SAR_OK;
}

// CBC-MAC over whole blocks; the data must come in multiples of the block.
bool mac_blocks(Mac* m, const std::string& data) {
  for (size_t i = 0; i + 16 <= data.size(); i += 16) {
    unsigned char x[16];
    for (int j = 0; j < 16; ++j) x[j] = static_cast<unsigned char>(m->iv[j] ^ data[i + j]);
    std::string o;
    if (!kova::ossl::EcbPass(EVP_sm4_ecb(), m->key, x, 16, true, &o)) return false;
    m->iv = o;
  }
  return true;
}
}  // namespace

ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!pbRandom || ulRandomLen == 0 || ulRandomLen > 4096) return SAR_INVALIDPARAMERR;
  if (RAND_bytes(pbRandom, static_cast<int>(ulRandomLen)) != 1) return SAR_GENRANDERR;
  d->challenge = bytes(pbRandom, ulRandomLen);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!pBlob || (ulBitsLen != 1024 && ulBitsLen != 2048)) return SAR_INVALIDPARAMERR;
  auto k = softtoken::generate_key(1, static_cast<int>(ulBitsLen));
  return k && rsa_priv_blob(k.get(), pBlob) ? SAR_OK : SAR_GENRSAKEYERR;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pBlob || (ulBitsLen != 1024 && ulBitsLen != 2048)) return SAR_INVALIDPARAMERR;
  if (!c->app->user_verified) return SAR_USER_NOT_LOGGED_IN;
  if (EVP_PKEY* held = key_of(c, true); held && !is_rsa(held)) return SAR_KEYUSAGEERR;
  auto k = softtoken::generate_key(1, static_cast<int>(ulBitsLen));
  if (!k || !rsa_pub_blob(k.get(), pBlob)) return SAR_GENRSAKEYERR;
  return store_key(c, true, k.get());
} KOVA_ENTRY_END(SAR_FAIL)

// The encryption key pair arrives as an RSA private-key blob enciphered with a
// session key, which is itself enciphered with the signing public key.
ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                           BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pbWrappedKey || !pbEncryptedData) return SAR_INVALIDPARAMERR;
  EVP_PKEY* sign = nullptr;
  if (ULONG rc = private_key(c, true, true, &sign)) return rc;
  const EVP_CIPHER* ciph = cipher_for(ulSymAlgId);
  if (!ciph || (ulSymAlgId & 0xFF) != 0x01) return SAR_NOTSUPPORTYETERR;
  std::string session;
  // Lengths first: the buffers are only as long as the caller says.
  if (ulWrappedKeyLen != static_cast<ULONG>(EVP_PKEY_get_size(sign))) return SAR_INDATALENERR;
  if (ulEncryptedDataLen < sizeof(RSAPRIVATEKEYBLOB) || ulEncryptedDataLen > kMaxWrappedBlobLen) return SAR_INDATALENERR;
  if (!rsa_decrypt(sign, pbWrappedKey, ulWrappedKeyLen, &session) || session.size() != 16) return SAR_RSADECERR;
  std::string plain;
  if (!kova::ossl::EcbPass(ciph, session, pbEncryptedData, ulEncryptedDataLen, false, &plain) ||
      plain.size() < sizeof(RSAPRIVATEKEYBLOB))
    return SAR_INDATAERR;
  RSAPRIVATEKEYBLOB blob;
  std::memcpy(&blob, plain.data(), sizeof blob);
  OPENSSL_cleanse(&plain[0], plain.size());
  auto k = rsa_from_priv_blob(&blob);
  OPENSSL_cleanse(&blob, sizeof blob);
  if (!k) return SAR_INDATAERR;
  return store_key(c, false, k.get());
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pbData || !pulSignLen || ulDataLen == 0) return SAR_INVALIDPARAMERR;
  EVP_PKEY* k = nullptr;
  if (ULONG rc = private_key(c, true, true, &k)) return rc;
  const ULONG size = static_cast<ULONG>(EVP_PKEY_get_size(k));
  if (ulDataLen > size - 11) return SAR_INDATALENERR;
  if (ULONG rc; !has_room(size, pbSignature, pulSignLen, &rc)) return rc;
  std::string sig;
  if (!rsa_sign_raw(k, pbData, ulDataLen, &sig)) return SAR_FAIL;
  return put(sig, pbSignature, pulSignLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                    ULONG ulSignLen) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!pbData || !pbSignature) return SAR_INVALIDPARAMERR;
  auto k = rsa_from_pub_blob(pRSAPubKeyBlob);
  if (!k) return SAR_INVALIDPARAMERR;
  const ULONG size = static_cast<ULONG>(EVP_PKEY_get_size(k.get()));
  if (ulSignLen != size || ulDataLen > size - 11) return SAR_RSAENCERR;
  return rsa_verify_raw(k.get(), pbData, ulDataLen, pbSignature, ulSignLen) ? SAR_OK : SAR_RSAENCERR;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                              ULONG* pulDataLen, HANDLE* phSessionKey) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pulDataLen || !phSessionKey) return SAR_INVALIDPARAMERR;
  if (!cipher_for(ulAlgId)) return SAR_NOTSUPPORTYETERR;
  auto pub = rsa_from_pub_blob(pPubKey);
  if (!pub) return SAR_INVALIDPARAMERR;
  const ULONG size = static_cast<ULONG>(EVP_PKEY_get_size(pub.get()));
  if (ULONG rc; !has_room(size, pbData, pulDataLen, &rc)) return rc;
  const std::string key = softtoken::random_bytes(16);
  std::string wrapped;
  if (!rsa_encrypt(pub.get(), reinterpret_cast<const BYTE*>(key.data()), key.size(), &wrapped)) return SAR_RSAENCERR;
  if (ULONG rc = put(wrapped, pbData, pulDataLen)) return rc;
  return new_session_key(key, ulAlgId, phSessionKey);
} KOVA_ENTRY_END(SAR_FAIL)

namespace {
ULONG rsa_out(bool ok, const std::string& r, BYTE* out, ULONG* out_len, ULONG fail) {
  if (!ok) return fail;
  return put(r, out, out_len);
}
}  // namespace

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput, ULONG ulInputLen,
                                BYTE* pbOutput, ULONG* pulOutputLen) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!pbInput || !pulOutputLen) return SAR_INVALIDPARAMERR;
  auto k = rsa_from_pub_blob(pRSAPubKeyBlob);
  if (!k) return SAR_INVALIDPARAMERR;
  if (ulInputLen != static_cast<ULONG>(EVP_PKEY_get_size(k.get()))) return SAR_INDATALENERR;
  std::string r;
  if (!pbOutput) return put(std::string(ulInputLen, '\0'), nullptr, pulOutputLen);
  return rsa_out(rsa_public_raw(k.get(), pbInput, ulInputLen, &r), r, pbOutput, pulOutputLen, SAR_RSAENCERR);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput, ULONG ulInputLen,
                                BYTE* pbOutput, ULONG* pulOutputLen) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!pbInput || !pulOutputLen) return SAR_INVALIDPARAMERR;
  auto k = rsa_from_priv_blob(pRSAPriKeyBlob);
  if (!k) return SAR_INVALIDPARAMERR;
  if (ulInputLen != static_cast<ULONG>(EVP_PKEY_get_size(k.get()))) return SAR_INDATALENERR;
  if (!pbOutput) return put(std::string(ulInputLen, '\0'), nullptr, pulOutputLen);
  std::string r;
  return rsa_out(rsa_private_raw(k.get(), pbInput, ulInputLen, &r), r, pbOutput, pulOutputLen, SAR_RSADECERR);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pBlob || ulAlgId != SGD_SM2_1) return SAR_INVALIDPARAMERR;
  if (!c->app->user_verified) return SAR_USER_NOT_LOGGED_IN;
  if (EVP_PKEY* held = key_of(c, true); held && is_rsa(held)) return SAR_KEYUSAGEERR;
  auto k = softtoken::generate_key(2);
  if (!k || !ecc_pub_blob(k.get(), pBlob)) return SAR_FAIL;
  return store_key(c, true, k.get());
} KOVA_ENTRY_END(SAR_FAIL)

// The encryption key pair enveloped for the signing key (GM/T 0016 ENVELOPEDKEYBLOB):
// a session key in an SM2 cipher to the signing key, the private key enciphered with it.
ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pEnvelopedKeyBlob) return SAR_INVALIDPARAMERR;
  EVP_PKEY* sign = nullptr;
  if (ULONG rc = private_key(c, true, false, &sign)) return rc;
  const EVP_CIPHER* ciph = cipher_for(pEnvelopedKeyBlob->ulSymmAlgID);
  if (!ciph || (pEnvelopedKeyBlob->ulSymmAlgID & 0xFF) != 0x01 || pEnvelopedKeyBlob->ulBits != 256) return SAR_NOTSUPPORTYETERR;
  std::string session;
  if (pEnvelopedKeyBlob->ECCCipherBlob.CipherLen != 16 || !sm2_decrypt(sign, &pEnvelopedKeyBlob->ECCCipherBlob, &session))
    return SAR_INDATAERR;
  std::string plain;
  if (!kova::ossl::EcbPass(ciph, session, pEnvelopedKeyBlob->cbEncryptedPriKey, 64, false, &plain))
    return SAR_INDATAERR;
  ECCPRIVATEKEYBLOB priv{};
  priv.BitLen = 256;
  std::memcpy(priv.PrivateKey, plain.data(), 64);
  OPENSSL_cleanse(&plain[0], plain.size());
  auto k = ecc_from_priv_blob(&priv);
  OPENSSL_cleanse(&priv, sizeof priv);
  if (!k) return SAR_INDATAERR;
  ECCPUBLICKEYBLOB check;
  if (!ecc_pub_blob(k.get(), &check) || std::memcmp(check.XCoordinate, pEnvelopedKeyBlob->PubKey.XCoordinate, 64) != 0 ||
      std::memcmp(check.YCoordinate, pEnvelopedKeyBlob->PubKey.YCoordinate, 64) != 0)
    return SAR_INDATAERR;
  return store_key(c, false, k.get());
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pbData || !pSignature) return SAR_INVALIDPARAMERR;
  if (ulDataLen != 32) return SAR_INDATALENERR;
  EVP_PKEY* k = nullptr;
  if (ULONG rc = private_key(c, true, false, &k)) return rc;
  return sm2_sign(k, pbData, ulDataLen, pSignature) ? SAR_OK : SAR_FAIL;
} KOVA_ENTRY_END(SAR_FAIL)

namespace {
ULONG ecc_verify(ECCPUBLICKEYBLOB* pub, BYTE* data, ULONG len, PECCSIGNATUREBLOB sig) {
  if (!data || !sig) return SAR_INVALIDPARAMERR;
  auto k = ecc_from_pub_blob(pub);
  if (!k) return SAR_INVALIDPARAMERR;
  return sm2_verify(k.get(), data, len, sig) ? SAR_OK : SAR_FAIL;
}
ULONG ecc_encrypt(ECCPUBLICKEYBLOB* pub, const BYTE* in, ULONG len, PECCCIPHERBLOB out) {
  if (!in || !out || len == 0) return SAR_INVALIDPARAMERR;
  auto k = ecc_from_pub_blob(pub);
  if (!k) return SAR_INVALIDPARAMERR;
  std::string x, y, h, ct;
  if (!sm2_encrypt(k.get(), in, len, &x, &y, &h, &ct)) return SAR_FAIL;
  return cipher_blob_out(x, y, h, ct, out);
}
ULONG ecc_decrypt(EVP_PKEY* k, PECCCIPHERBLOB in, BYTE* out, ULONG* out_len) {
  if (!in || !out_len) return SAR_INVALIDPARAMERR;
  if (ULONG rc; !has_room(in->CipherLen, out, out_len, &rc)) return rc;
  std::string m;
  if (!sm2_decrypt(k, in, &m)) return SAR_FAIL;
  ULONG rc = put(m, out, out_len);
  OPENSSL_cleanse(&m[0], m.size());
  return rc;
}
}  // namespace

ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                    PECCSIGNATUREBLOB pSignature) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  return ecc_verify(pECCPubKeyBlob, pbData, ulDataLen, pSignature);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,
                              HANDLE* phSessionKey) try {
  SKF_LOCK;
  if (!container(hContainer)) return SAR_INVALIDHANDLEERR;
  if (!phSessionKey) return SAR_INVALIDPARAMERR;
  if (!cipher_for(ulAlgId)) return SAR_NOTSUPPORTYETERR;
  const std::string key = softtoken::random_bytes(16);
  if (ULONG rc = ecc_encrypt(pPubKey, reinterpret_cast<const BYTE*>(key.data()), 16, pData)) return rc;
  return new_session_key(key, ulAlgId, phSessionKey);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen,
                        PECCCIPHERBLOB pCipherText) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  return ecc_encrypt(pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                        ULONG* pulPlainTextLen) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  auto k = ecc_from_priv_blob(pECCPriKeyBlob);
  if (!k) return SAR_INVALIDPARAMERR;
  return ecc_decrypt(k.get(), pCipherText, pbPlainText, pulPlainTextLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen,
                     PECCSIGNATUREBLOB pSignature) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!pbData || !pSignature) return SAR_INVALIDPARAMERR;
  if (ulDataLen != 32) return SAR_INDATALENERR;
  auto k = ecc_from_priv_blob(pECCPriKeyBlob);
  if (!k) return SAR_INVALIDPARAMERR;
  return sm2_sign(k.get(), pbData, ulDataLen, pSignature) ? SAR_OK : SAR_FAIL;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                       PECCSIGNATUREBLOB pSignature) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  return ecc_verify(pECCPubKeyBlob, pbData, ulDataLen, pSignature);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pulBlobLen) return SAR_INVALIDPARAMERR;
  EVP_PKEY* k = key_of(c, bSignFlag);
  if (!k) return SAR_KEYNOTFOUNTERR;
  if (is_rsa(k)) {
    RSAPUBLICKEYBLOB b;
    if (!rsa_pub_blob(k, &b)) return SAR_FAIL;
    return put(bytes(reinterpret_cast<BYTE*>(&b), sizeof b), pbBlob, pulBlobLen);
  }
  ECCPUBLICKEYBLOB b;
  if (!ecc_pub_blob(k, &b)) return SAR_FAIL;
  return put(bytes(reinterpret_cast<BYTE*>(&b), sizeof b), pbBlob, pulBlobLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pbWrapedData || !phKey) return SAR_INVALIDPARAMERR;
  EVP_PKEY* k = nullptr;
  if (ULONG rc = private_key(c, false, &k)) return rc;
  std::string key;
  if (is_rsa(k)) {
    if (!rsa_decrypt(k, pbWrapedData, ulWrapedLen, &key)) return SAR_RSADECERR;
  } else {
    if (ulWrapedLen < sizeof(ECCCIPHERBLOB) - 1 + 16) return SAR_INDATALENERR;
    auto* blob = reinterpret_cast<PECCCIPHERBLOB>(pbWrapedData);
    if (blob->CipherLen != 16 || !sm2_decrypt(k, blob, &key)) return SAR_INDATAERR;
  }
  if (key.size() != 16) return SAR_INDATAERR;
  return new_session_key(key, ulAlgId, phKey);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!pbKey || !phKey) return SAR_INVALIDPARAMERR;
  return new_session_key(bytes(pbKey, 16), ulAlgID, phKey);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) try {
  SKF_LOCK;
  return cipher_init(hKey, EncryptParam, true);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) try {
  SKF_LOCK;
  return cipher_update(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen, true);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) try {
  SKF_LOCK;
  return cipher_update(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen, false);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) try {
  SKF_LOCK;
  return cipher_final(hKey, true, pbEncryptedData, pulEncryptedDataLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) try {
  SKF_LOCK;
  return cipher_init(hKey, DecryptParam, false);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) try {
  SKF_LOCK;
  return cipher_update(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen, true);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) try {
  SKF_LOCK;
  return cipher_update(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen, false);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) try {
  SKF_LOCK;
  return cipher_final(hKey, false, pbDecryptedData, pulDecryptedDataLen);
} KOVA_ENTRY_END(SAR_FAIL)

// With SM3 and a public key whose BitLen is not zero, the digest starts with
// the signer's Z value (GB/T 32918.2) over the id given; otherwise it is the
// bare digest of the data.
ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID, ULONG ulIDLen, HANDLE* phHash) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  if (!phHash) return SAR_INVALIDPARAMERR;
  const EVP_MD* md = md_for(ulAlgID);
  if (!md) return SAR_NOTSUPPORTYETERR;
  auto h = std::make_unique<Hash>();
  h->ctx.reset(EVP_MD_CTX_new());
  if (!h->ctx || EVP_DigestInit_ex(h->ctx.get(), md, nullptr) != 1) return SAR_HASHERR;
  if (ulAlgID == SGD_SM3 && pPubKey && pPubKey->BitLen != 0) {
    // The Z value holds the ID's length in bits in two bytes: 8192 bytes or
    // more cannot be an ID, and the length is all we may trust before reading.
    if (!pucID || ulIDLen == 0 || ulIDLen >= kMaxIdLen) return SAR_INVALIDPARAMERR;
    const std::string* z = z_of(pPubKey, bytes(pucID, ulIDLen));
    if (!z) return SAR_INVALIDPARAMERR;
    if (EVP_DigestUpdate(h->ctx.get(), z->data(), z->size()) != 1) return SAR_HASHERR;
  }
  *phHash = add(std::move(h));
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) try {
  SKF_LOCK;
  Hash* h = get<Hash>(hHash, Kind::hash);
  if (!h) return SAR_INVALIDHANDLEERR;
  if (!pulHashLen || (!pbData && ulDataLen)) return SAR_INVALIDPARAMERR;
  if (!pbHashData || *pulHashLen < static_cast<ULONG>(EVP_MD_CTX_get_size(h->ctx.get())))
    return digest_out(h, pbHashData, pulHashLen);
  if (ulDataLen && EVP_DigestUpdate(h->ctx.get(), pbData, ulDataLen) != 1) return SAR_HASHERR;
  return digest_out(h, pbHashData, pulHashLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) try {
  SKF_LOCK;
  Hash* h = get<Hash>(hHash, Kind::hash);
  if (!h) return SAR_INVALIDHANDLEERR;
  if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
  return ulDataLen && EVP_DigestUpdate(h->ctx.get(), pbData, ulDataLen) != 1 ? SAR_HASHERR : SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) try {
  SKF_LOCK;
  Hash* h = get<Hash>(hHash, Kind::hash);
  if (!h) return SAR_INVALIDHANDLEERR;
  if (!pulHashLen) return SAR_INVALIDPARAMERR;
  return digest_out(h, pHashData, pulHashLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) try {
  SKF_LOCK;
  SessionKey* k = get<SessionKey>(hKey, Kind::key);
  if (!k) return SAR_INVALIDHANDLEERR;
  if (!pMacParam || !phMac || pMacParam->IVLen > MAX_IV_LEN) return SAR_INVALIDPARAMERR;
  auto m = std::make_unique<Mac>();
  m->key = k->key;
  m->alg = k->alg;
  m->iv.assign(16, '\0');
  std::memcpy(&m->iv[0], pMacParam->IV, std::min<size_t>(pMacParam->IVLen, 16));
  *phMac = add(std::move(m));
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) try {
  SKF_LOCK;
  Mac* m = get<Mac>(hMac, Kind::mac);
  if (!m) return SAR_INVALIDHANDLEERR;
  if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
  m->rest += bytes(pbData, ulDataLen);
  const size_t whole = m->rest.size() / 16 * 16;
  if (!mac_blocks(m, m->rest.substr(0, whole))) return SAR_FAIL;
  m->rest.erase(0, whole);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) try {
  SKF_LOCK;
  Mac* m = get<Mac>(hMac, Kind::mac);
  if (!m) return SAR_INVALIDHANDLEERR;
  if (!pulMacDataLen) return SAR_INVALIDPARAMERR;
  if (ULONG rc; !has_room(16, pbMacData, pulMacDataLen, &rc)) return rc;
  if (!m->rest.empty()) return SAR_INDATALENERR;
  return put(m->iv, pbMacData, pulMacDataLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) try {
  SKF_LOCK;
  Mac* m = get<Mac>(hMac, Kind::mac);
  if (!m) return SAR_INVALIDHANDLEERR;
  if (!pulMacLen) return SAR_INVALIDPARAMERR;
  if (ULONG rc; !has_room(16, pbMacData, pulMacLen, &rc)) return rc;
  if (ulDataLen % 16 || (!pbData && ulDataLen)) return SAR_INDATALENERR;
  if (ULONG rc = SKF_MacUpdate(hMac, pbData, ulDataLen)) return rc;
  return SKF_MacFinal(hMac, pbMacData, pulMacLen);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_CloseHandle(HANDLE hHandle) try {
  SKF_LOCK;
  for (Kind k : {Kind::key, Kind::hash, Kind::mac}) {
    Object* o = nullptr;
    if (k == Kind::key) o = get<SessionKey>(hHandle, k);
    if (k == Kind::hash) o = get<Hash>(hHandle, k);
    if (k == Kind::mac) o = get<Mac>(hHandle, k);
    if (o) return drop(hHandle) ? SAR_OK : SAR_INVALIDHANDLEERR;
  }
  return SAR_INVALIDHANDLEERR;
} KOVA_ENTRY_END(SAR_FAIL)

// ---- Vendor extensions ----

namespace {
ULONG priv_decrypt(HCONTAINER hContainer, BYTE* in, ULONG len, BYTE* out, ULONG* out_len) REQUIRES(entry_mutex()) {
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!in || !out_len) return SAR_INVALIDPARAMERR;
  EVP_PKEY* k = nullptr;
  if (ULONG rc = private_key(c, false, true, &k)) return rc;
  std::string m;
  if (!rsa_decrypt(k, in, len, &m)) return SAR_RSADECERR;
  ULONG rc = put(m, out, out_len);
  if (!m.empty()) OPENSSL_cleanse(&m[0], m.size());
  return rc;
}
ULONG pub_encrypt(EVP_PKEY* k, BYTE* in, ULONG len, BYTE* out, ULONG* out_len) {
  if (!in || !out_len) return SAR_INVALIDPARAMERR;
  if (!is_rsa(k)) return SAR_KEYUSAGEERR;
  const ULONG size = static_cast<ULONG>(EVP_PKEY_get_size(k));
  if (len > size - 11) return SAR_INDATALENERR;
  if (ULONG rc; !has_room(size, out, out_len, &rc)) return rc;
  std::string r;
  return rsa_out(rsa_encrypt(k, in, len, &r), r, out, out_len, SAR_RSAENCERR);
}
}  // namespace

ULONG SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen) try {
  SKF_LOCK;
  return priv_decrypt(hContainer, pbIn, ulInLen, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_RSAPriKeyDecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen) try {
  SKF_LOCK;
  return priv_decrypt(hContainer, pbIn, ulInLen, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen) try {
  SKF_LOCK;
  return priv_decrypt(hContainer, pbIn, ulInLen, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_RSAEncrypt(HCONTAINER hContainer, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                     ULONG* pulOutLen) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (pPubKey) {
    auto k = rsa_from_pub_blob(pPubKey);
    if (!k) return SAR_INVALIDPARAMERR;
    return pub_encrypt(k.get(), pbIn, ulInLen, pbOut, pulOutLen);
  }
  EVP_PKEY* enc = key_of(c, false);
  if (!enc) return SAR_KEYNOTFOUNTERR;
  return pub_encrypt(enc, pbIn, ulInLen, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_RSAPubKeyEncrypt(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                           ULONG* pulOutLen) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  auto k = rsa_from_pub_blob(pPubKey);
  if (!k) return SAR_INVALIDPARAMERR;
  return pub_encrypt(k.get(), pbIn, ulInLen, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_RSAPublicOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                             ULONG* pulOutLen) try {
  return SKF_ExtRSAPubKeyOperation(hDev, pPubKey, pbIn, ulInLen, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipher, BYTE* pbOut, ULONG* pulOutLen) try {
  SKF_LOCK;
  Container* c = container(hContainer);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (ulKeySpec != 1 && ulKeySpec != 2) return SAR_INVALIDPARAMERR;
  EVP_PKEY* k = nullptr;
  if (ULONG rc = private_key(c, false, false, &k)) return rc;
  return ecc_decrypt(k, pCipher, pbOut, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)
