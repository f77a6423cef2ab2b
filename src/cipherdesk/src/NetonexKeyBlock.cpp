#include "entry_guard.h"
#include "NetonexKeyBlock.h"

#include <openssl/crypto.h>

#include <windows.h>

#include "Base64.h"
#include "CUser.h"
#include "host/com.h"
#include "netonex/NetONEX.h"

namespace cipherdesk {
namespace {

template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
};

// COM for the calls of one operation; every way out uninitialises it.
struct ComScope {
  bool ok;
  ComScope() : ok(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComScope() {
    if (ok) CoUninitialize();
  }
};

struct Bstr {
  BSTR b = nullptr;
  ~Bstr() { SysFreeString(b); }
};

struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
};

bool registered() {
  CLSID collection{}, certificate{};
  return SUCCEEDED(CLSIDFromProgID(NETONEX_COLLECTION_PROGID, &collection)) &&
         SUCCEEDED(CLSIDFromProgID(NETONEX_CERTIFICATE_PROGID, &certificate));
}

// The certificate object of the thumbprint among the encryption certificates.
bool certificate_object(const std::string& thumbprint, ComPtr<ICertificateX>* out) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(NETONEX_COLLECTION_PROGID, &clsid))) return false;
  ComPtr<ICertificateCollectionX> collection;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICertificateCollectionX,
                              reinterpret_cast<void**>(&collection.p))) ||
      !collection.p)
    return false;
  LONG count = 0;
  if (FAILED(collection.p->put_SelectValue(NETONEX_SELECT_ENCRYPTION)) || FAILED(collection.p->Load(&count)))
    return false;
  CUser cu;
  Bstr thumb;
  thumb.b = SysAllocString(cu.StrToWStr(thumbprint).c_str());
  return thumb.b && SUCCEEDED(collection.p->ItemByThumbprint(thumb.b, &out->p)) && out->p;
}

// One text through a key block operation of the certificate's object
// (EncryptText or DecryptText), with COM for the call; false on a failure
// or an empty answer.
bool certificate_text(const std::string& thumbprint, const std::string& in, decltype(&ICertificateX::EncryptText) op,
                      std::string* out) {
  if (!registered()) return false;
  ComScope com;
  if (!com.ok) return false;
  ComPtr<ICertificateX> cert;
  if (!certificate_object(thumbprint, &cert)) return false;
  CUser cu;
  Variant text;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = SysAllocString(cu.StrToWStr(in).c_str());
  Bstr answer;
  if (!text.v.bstrVal || FAILED((cert.p->*op)(text.v, &answer.b)) || SysStringLen(answer.b) == 0) return false;
  *out = cu.WStrToStr(std::wstring(answer.b, SysStringLen(answer.b)));
  return true;
}

}  // namespace

bool NetonexEnvelope(const std::string& thumbprint, const std::string& blob, std::string* key_block) {
  try {
    return certificate_text(thumbprint, Base64Encode(blob.data(), blob.size()), &ICertificateX::EncryptText,
                            key_block) &&
           !key_block->empty();
  } catch (...) {
    kova::ReportCaught("sealing the key block");
    return false;
  }
}

bool NetonexOpen(const std::string& thumbprint, const std::string& key_block, std::string* blob) {
  try {
    std::string b64;
    if (!certificate_text(thumbprint, key_block, &ICertificateX::DecryptText, &b64)) return false;
    *blob = Base64Decode(b64);
    OPENSSL_cleanse(b64.data(), b64.size());
    return !blob->empty();
  } catch (...) {
    kova::ReportCaught("opening the key block");
    return false;
  }
}

}  // namespace cipherdesk
