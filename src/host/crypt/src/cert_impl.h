// Internals shared by the context and the store code of the crypt area.
#pragma once

#include "host/extras.h"
#include <openssl/x509.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/crypt.h"

namespace host::crypt {

struct CertData;

// A certificate context as handed out: CERT_CONTEXT first, so that the
// context pointer leads back to the whole record.
struct CertRecord {
  CERT_CONTEXT ctx;
  CERT_INFO info;
  CertData* data;
};

struct CertData {
  std::vector<BYTE> der;
  std::vector<BYTE> serial;  // reversed content octets
  std::vector<BYTE> issuer, subject, spki_alg_params, spki_key;
  std::string sig_alg_oid, spki_alg_oid;
  std::vector<std::string> ext_oids;
  std::vector<std::vector<BYTE>> ext_values;
  std::vector<CERT_EXTENSION> exts;
  std::map<DWORD, std::vector<BYTE>> props;  // properties set by callers
  std::atomic<int> refs{1};
  bool from_machine = false;  // shown in a user store, kept in the machine's
  X509* x509 = nullptr;
  ~CertData() { X509_free(x509); }
};

// Parses DER into a new record with one reference, or null (last error set).
CertRecord* parse_cert(const BYTE* der, size_t size);
CertRecord* record_of(PCCERT_CONTEXT ctx);
void add_ref(CertRecord* r);
void release(CertRecord* r);
std::vector<BYTE> sha1_of(const CertRecord* r);

// Serialized property list of a registry "Blob" value.
std::vector<BYTE> serialize_cert(const CertRecord* r);
// The encoded certificate and the properties kept in a "Blob"; false when it holds no certificate.
bool parse_blob(const BYTE* blob, size_t size, std::vector<BYTE>* der, std::map<DWORD, std::vector<BYTE>>* props);

std::string hex_upper(const std::vector<BYTE>& bytes);
// The dotted form of an object identifier.
std::string oid_text(const ASN1_OBJECT* obj);
// The DER encoding of an OpenSSL object by its i2d function; empty when it fails.
template <class T, int (*Enc)(const T*, unsigned char**)>
std::vector<BYTE> encode(const T* obj) {
  unsigned char* buf = nullptr;
  int n = Enc(obj, &buf);
  if (n <= 0) return {};
  std::vector<BYTE> out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

// The key provider record (keyprov.cpp): stored in its serialized form (a
// null `data` removes it), handed out as the structure with its texts.
bool set_key_prov_info(CertRecord* r, const void* data);
BOOL get_key_prov_info(const std::vector<BYTE>& stored, void* data, DWORD* size);

}  // namespace host::crypt

namespace host::crypt {
// Drops the reference a record holds on the store it came from.
void store_release(HCERTSTORE store);
// Writes a changed context back where its store keeps it.
void persist(CertRecord* r);

// Where a system store keeps its certificates (registry, see store_registry.cpp).
struct Stored {
  std::vector<BYTE> der;
  std::map<DWORD, std::vector<BYTE>> props;
  bool machine;
};
// Reads every certificate of a system store location; false when the store does not exist and may not be created.
bool system_load(const std::wstring& name, bool machine, bool create, std::vector<Stored>* out);
bool system_write(const std::wstring& name, bool machine, const std::string& sha1_hex, const std::vector<BYTE>& blob);
bool system_delete(const std::wstring& name, bool machine, const std::string& sha1_hex);
}  // namespace host::crypt
