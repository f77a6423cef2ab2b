// Certificate stores: memory stores and the system stores of the user and
// the machine. A system store reads its certificates when it is opened and
// writes every change through at once, as Windows does.
#include "host/extras.h"
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>

#include "cert_impl.h"
#include "host/codepage.h"

namespace host::crypt {
namespace {

struct Store {
  std::mutex mu;
  std::vector<CertRecord*> certs;  // one reference each
  bool system = false;
  bool machine = false;  // location of a system store
  bool readonly = false;
  std::wstring name;
  int handles = 1;  // open handles
  int refs = 1;     // handles (as one) + records that belong to the store
};

std::mutex g_mu;
std::set<Store*> g_live;

Store* store_of(HCERTSTORE h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* s = static_cast<Store*>(h);
  if (!g_live.count(s)) return nullptr;
  return s;
}

void unref(Store* s) {
  bool last;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    last = --s->refs == 0;
    if (last) g_live.erase(s);
  }
  if (last) delete s;
}

// Records of a store carry the store and hold one reference on it.
CertRecord* adopt(Store* s, CertRecord* r, bool machine) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    ++s->refs;
  }
  r->ctx.hCertStore = s;
  r->data->from_machine = machine;
  return r;
}

bool from_machine(const CertRecord* r) { return r->data->from_machine; }

std::vector<BYTE> blob_for(const CertRecord* r) { return serialize_cert(r); }

Store* open_system(const std::wstring& name, DWORD flags) {
  DWORD loc = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (name.empty() || (loc != CERT_SYSTEM_STORE_CURRENT_USER && loc != CERT_SYSTEM_STORE_LOCAL_MACHINE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool machine = loc == CERT_SYSTEM_STORE_LOCAL_MACHINE;
  bool create = !(flags & (CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG));
  std::vector<Stored> found;
  if (!system_load(name, machine, create, &found)) return nullptr;
  // The user's ROOT and CA stores show the machine's certificates too.
  std::wstring upper = name;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  if (!machine && (upper == L"ROOT" || upper == L"CA")) system_load(name, true, false, &found);
  auto* s = new Store;
  s->system = true;
  s->machine = machine;
  s->readonly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  s->name = name;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_live.insert(s);
  }
  std::set<std::string> seen;
  for (Stored& st : found) {
    CertRecord* r = parse_cert(st.der.data(), st.der.size());
    if (!r) continue;
    if (!seen.insert(hex_upper(sha1_of(r))).second) {
      release(r);
      continue;
    }
    r->data->props = std::move(st.props);
    s->certs.push_back(adopt(s, r, st.machine && !machine));
  }
  return s;
}

}  // namespace

void store_release(HCERTSTORE h) { unref(static_cast<Store*>(h)); }

void persist(CertRecord* r) {
  auto* s = static_cast<Store*>(r->ctx.hCertStore);
  if (!s || !s->system) return;
  system_write(s->name, s->machine || from_machine(r), hex_upper(sha1_of(r)), blob_for(r));
}

}  // namespace host::crypt

using namespace host::crypt;

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para) {
  if (provider == CERT_STORE_PROV_MEMORY) {
    auto* s = new Store;
    std::lock_guard<std::mutex> lock(g_mu);
    g_live.insert(s);
    return s;
  }
  if (provider == CERT_STORE_PROV_SYSTEM_W && para) return open_system(static_cast<const wchar_t*>(para), flags);
  if (provider == CERT_STORE_PROV_SYSTEM_A && para)
    return open_system(host::to_wide(static_cast<const char*>(para)), flags);
  SetLastError(para ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_PARAMETER);
  return nullptr;
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, prov, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY prov, LPCSTR name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, prov, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

BOOL CertCloseStore(HCERTSTORE h, DWORD) {
  if (!h) return TRUE;
  Store* s = store_of(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<CertRecord*> drop;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (--s->handles == 0) drop.swap(s->certs);
  }
  for (CertRecord* r : drop) release(r);
  unref(s);
  return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE h, PCCERT_CONTEXT prev) {
  Store* s = store_of(h);
  if (!s) {
    if (prev) CertFreeCertificateContext(prev);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  CertRecord* next = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    size_t at = 0;
    if (prev) {
      auto it = std::find(s->certs.begin(), s->certs.end(), record_of(prev));
      at = it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
    }
    if (at < s->certs.size()) {
      next = s->certs[at];
      add_ref(next);
    }
  }
  if (prev) CertFreeCertificateContext(prev);
  if (!next) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  return &next->ctx;
}

static BOOL add_record(Store* s, CertRecord* r, DWORD disposition, PCCERT_CONTEXT* added) {
  if (s->readonly) {
    release(r);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string id = hex_upper(sha1_of(r));
  CertRecord* result = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    auto it = std::find_if(s->certs.begin(), s->certs.end(),
                           [&](CertRecord* c) { return hex_upper(sha1_of(c)) == id; });
    if (it != s->certs.end()) {
      switch (disposition) {
        case CERT_STORE_ADD_NEW:
          release(r);
          SetLastError(CRYPT_E_EXISTS);
          return FALSE;
        case CERT_STORE_ADD_USE_EXISTING:
          release(r);
          result = *it;
          break;
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
          for (auto& p : (*it)->data->props) r->data->props.insert(p);
          [[fallthrough]];
        case CERT_STORE_ADD_REPLACE_EXISTING:
        case CERT_STORE_ADD_ALWAYS:
          release(*it);
          *it = adopt(s, r, false);
          result = r;
          break;
        default:
          release(r);
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
      }
    } else if (disposition >= CERT_STORE_ADD_NEW && disposition <= CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
      s->certs.push_back(adopt(s, r, false));
      result = r;
    } else {
      release(r);
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (s->system && result == r && !system_write(s->name, s->machine, id, blob_for(r))) {
      s->certs.erase(std::find(s->certs.begin(), s->certs.end(), r));
      release(r);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    add_ref(result);
  }
  if (added) *added = &result->ctx;
  else release(result);
  return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE h, DWORD, const BYTE* encoded, DWORD size, DWORD disposition,
                                      PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  Store* s = store_of(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CertRecord* r = parse_cert(encoded, size);
  if (!r) return FALSE;
  return add_record(s, r, disposition, added);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE h, PCCERT_CONTEXT ctx, DWORD disposition, PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  Store* s = store_of(h);
  if (!s || !ctx) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CertRecord* r = parse_cert(ctx->pbCertEncoded, ctx->cbCertEncoded);
  if (!r) return FALSE;
  r->data->props = record_of(ctx)->data->props;
  return add_record(s, r, disposition, added);
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT ctx) {
  if (!ctx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CertRecord* r = record_of(ctx);
  Store* s = ctx->hCertStore ? store_of(ctx->hCertStore) : nullptr;
  BOOL ok = TRUE;
  if (s) {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->readonly) {
      SetLastError(ERROR_ACCESS_DENIED);
      ok = FALSE;
    } else {
      auto it = std::find(s->certs.begin(), s->certs.end(), r);
      if (it != s->certs.end()) {
        if (s->system && !system_delete(s->name, s->machine || from_machine(r), hex_upper(sha1_of(r)))) {
          SetLastError(ERROR_ACCESS_DENIED);
          ok = FALSE;
        } else {
          s->certs.erase(it);
          release(r);
        }
      }
    }
  }
  CertFreeCertificateContext(ctx);
  return ok;
}

bool host::put_cert_in_store(const std::wstring& name, bool machine, const std::string& cert) {
  std::string der = cert;
  if (cert.find("-----BEGIN") != std::string::npos) {
    BIO* bio = BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x) return false;
    unsigned char* buf = nullptr;
    int n = i2d_X509(x, &buf);
    X509_free(x);
    if (n <= 0) return false;
    der.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
  }
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                               name.c_str());
  if (!s) return false;
  BOOL ok = CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                             nullptr);
  CertCloseStore(s, 0);
  return ok != FALSE;
}
