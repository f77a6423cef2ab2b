// Cryptui.dll's certificate viewer: a modal dialog of the MFC layer, so that
// it is laid out, drawn and driven like every other dialog (on the desktop,
// or headless through the automation), with its fields read by OpenSSL.
#include "host/extras.h"
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "afxcmn.h"
#include "afxwin.h"
#include "cryptuiapi.h"
#include "host/codepage.h"
#include "host/module_extras.h"
#include "kova/openssl_ptr.h"

namespace host::cryptui {
namespace {

using X509Ptr = kova::ossl::Cert;

X509Ptr parse(PCCERT_CONTEXT c) {
  if (!c || !c->pbCertEncoded) return nullptr;
  const unsigned char* p = c->pbCertEncoded;
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded)));
}

std::wstring wide(const std::string& utf8_text) { return from_utf8(utf8_text); }

std::string hex(const unsigned char* data, size_t n, const char* separator = "") {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i && *separator) out += separator;
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Hex in rows of 16 bytes, as the viewer's lower pane shows long values.
std::string hex_rows(const unsigned char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 16) {
    if (i) out += "\n";
    out += hex(data + i, std::min<size_t>(16, n - i), " ");
  }
  return out;
}

// One attribute of a name as Windows abbreviates it.
std::string attribute_name(int nid) {
  switch (nid) {
    case NID_commonName: return "CN";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_countryName: return "C";
    case NID_stateOrProvinceName: return "S";
    case NID_localityName: return "L";
    case NID_pkcs9_emailAddress: return "E";
    case NID_serialNumber: return "SERIALNUMBER";
    default: {
      const char* sn = OBJ_nid2sn(nid);
      return sn ? sn : "";
    }
  }
}

struct NamePart {
  std::string key, value;
};

// The attributes most specific first (CN before C), as the viewer lists them.
std::vector<NamePart> name_parts(const X509_NAME* name) {
  std::vector<NamePart> out;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
    OPENSSL_free(utf8);
    out.push_back({attribute_name(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))), value});
  }
  return out;
}

std::string joined_values(const std::vector<NamePart>& parts) {
  std::string out;
  for (auto& p : parts) out += (out.empty() ? "" : ", ") + p.value;
  return out;
}

std::string name_lines(const std::vector<NamePart>& parts) {
  std::string out;
  for (auto& p : parts) out += (out.empty() ? "" : "\n") + p.key + " = " + p.value;
  return out;
}

// The common name, else the most specific attribute, as "颁发给" shows it.
std::string simple_name(const X509_NAME* name) {
  auto parts = name_parts(name);
  for (auto& p : parts)
    if (p.key == "CN") return p.value;
  return parts.empty() ? std::string() : parts.front().value;
}

SYSTEMTIME local_time(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME st{};
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &st);
  return st;
}

std::string short_date(const FILETIME& utc) {
  SYSTEMTIME st = local_time(utc);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u/%u/%u", st.wYear, st.wMonth, st.wDay);
  return buf;
}

std::string long_time(const FILETIME& utc) {
  SYSTEMTIME st = local_time(utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u年%u月%u日 %u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

ULONGLONG ticks(const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

bool valid_now(PCCERT_CONTEXT c) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return ticks(now) >= ticks(c->pCertInfo->NotBefore) && ticks(now) <= ticks(c->pCertInfo->NotAfter);
}

// Signature algorithms by the names the viewer gives them: the signature
// and the hash it uses.
void signature_names(const X509* x, std::string* signature, std::string* hash) {
  int nid = X509_get_signature_nid(x);
  struct Known {
    int nid;
    const char* signature;
    const char* hash;
  } const known[] = {
      {NID_sha1WithRSAEncryption, "sha1RSA", "sha1"},
      {NID_sha256WithRSAEncryption, "sha256RSA", "sha256"},
      {NID_sha384WithRSAEncryption, "sha384RSA", "sha384"},
      {NID_sha512WithRSAEncryption, "sha512RSA", "sha512"},
      {NID_md5WithRSAEncryption, "md5RSA", "md5"},
      {NID_ecdsa_with_SHA1, "sha1ECDSA", "sha1"},
      {NID_ecdsa_with_SHA256, "sha256ECDSA", "sha256"},
      {NID_ecdsa_with_SHA384, "sha384ECDSA", "sha384"},
      {NID_SM2_with_SM3, "SM3withSM2", "sm3"},
  };
  for (auto& k : known)
    if (k.nid == nid) {
      *signature = k.signature;
      *hash = k.hash;
      return;
    }
  char oid[128] = {};
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, x);
  const ASN1_OBJECT* obj = nullptr;
  if (alg) X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  if (obj) OBJ_obj2txt(oid, sizeof oid, obj, 1);
  *signature = oid;
  hash->clear();
}

std::string public_key_text(const X509* x) {
  EVP_PKEY* key = X509_get0_pubkey(x);
  if (!key) return "";
  int bits = EVP_PKEY_get_bits(key);
  // An SM2 key is an EC key on the SM2 curve; a key read through a provider
  // may carry no legacy id at all, so it is asked what it is by name.
  char group[64] = {};
  size_t group_len = 0;
  const bool sm2 = EVP_PKEY_is_a(key, "SM2") ||
                   (EVP_PKEY_get_group_name(key, group, sizeof group, &group_len) && std::string(group) == "SM2");
  const char* kind = sm2                         ? "SM2"
                     : EVP_PKEY_is_a(key, "RSA") ? "RSA"
                     : EVP_PKEY_is_a(key, "DSA") ? "DSA"
                     : EVP_PKEY_is_a(key, "EC")  ? "ECC"
                                                 : nullptr;
  if (!kind) {
    const char* name = EVP_PKEY_get0_type_name(key);
    kind = name && *name ? name : "?";
  }
  return std::string(kind) + " (" + std::to_string(bits) + " Bits)";
}

// Extensions by the names the viewer gives them; others by their OID.
std::string extension_name(const ASN1_OBJECT* obj) {
  switch (OBJ_obj2nid(obj)) {
    case NID_key_usage: return "密钥用法";
    case NID_basic_constraints: return "基本约束";
    case NID_subject_key_identifier: return "使用者密钥标识符";
    case NID_authority_key_identifier: return "授权密钥标识符";
    case NID_ext_key_usage: return "增强型密钥用法";
    case NID_crl_distribution_points: return "CRL 分发点";
    case NID_subject_alt_name: return "使用者可选名称";
    case NID_issuer_alt_name: return "颁发者可选名称";
    case NID_certificate_policies: return "证书策略";
    case NID_info_access: return "授权信息访问";
    case NID_netscape_cert_type: return "Netscape Cert Type";
    default: {
      char oid[128] = {};
      OBJ_obj2txt(oid, sizeof oid, obj, 1);
      return oid;
    }
  }
}

std::string extension_text(X509_EXTENSION* e) {
  kova::ossl::Bio bio(BIO_new(BIO_s_mem()));
  std::string out;
  if (bio && X509V3_EXT_print(bio.get(), e, 0, 0) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    out.assign(data, static_cast<size_t>(n));
  } else {
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    out = hex_rows(ASN1_STRING_get0_data(v), static_cast<size_t>(ASN1_STRING_length(v)));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Each line of OpenSSL's text starts with blanks of its own.
  std::string tidy;
  size_t pos = 0;
  while (pos <= out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) tidy += (tidy.empty() ? "" : "\n") + line.substr(first);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == NID_key_usage) {
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    const unsigned char* p = ASN1_STRING_get0_data(v);
    // The usage bits as Windows appends them: "(a0)".
    if (ASN1_STRING_length(v) >= 4 && p[0] == 0x03) tidy += " (" + hex(p + 3, 1) + ")";
  }
  return tidy;
}

// What the certificate is for, as the general page lists it.
std::vector<std::string> purposes(const X509* x) {
  static const struct {
    int nid;
    const char* text;
  } known[] = {
      {NID_server_auth, "保证远程计算机的身份"},  {NID_client_auth, "向远程计算机证明你的身份"},
      {NID_email_protect, "保护电子邮件消息"},    {NID_code_sign, "确保软件来自软件发布者"},
      {NID_time_stamp, "允许用当前时间签名数据"}, {NID_OCSP_sign, "OCSP 签名"},
  };
  std::vector<std::string> out;
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) return {"所有应用程序策略"};
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    const ASN1_OBJECT* o = sk_ASN1_OBJECT_value(eku, i);
    std::string text;
    for (auto& k : known)
      if (OBJ_obj2nid(o) == k.nid) text = k.text;
    if (text.empty()) {
      char oid[128] = {};
      OBJ_obj2txt(oid, sizeof oid, o, 0);
      text = oid;
    }
    out.push_back(text);
  }
  EXTENDED_KEY_USAGE_free(eku);
  return out;
}

// ---- the chain ----

struct ChainLink {
  PCCERT_CONTEXT cert;  // owned
  bool from_root_store;
};

enum class ChainState { Good, Expired, NoIssuer, UntrustedRoot, BadSignature };

struct Chain {
  std::vector<ChainLink> links;  // the certificate first, its root last
  ChainState state = ChainState::Good;
  ~Chain() {
    for (auto& l : links) CertFreeCertificateContext(l.cert);
  }
};

// Whether `issuer` issued `subject` (names and key identifiers); *signed_ok
// tells whether its key verifies the signature.
bool issued_by(const X509* issuer, X509* subject, bool* signed_ok) {
  if (X509_check_issued(const_cast<X509*>(issuer), subject) != X509_V_OK) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  *signed_ok = key && X509_verify(subject, key) == 1;
  return true;
}

// The chain as the user's stores give it: the certificate's own store, then
// "MY", "CA" and "ROOT" (the user's "CA" and "ROOT" show the machine's too).
void build_chain(PCCERT_CONTEXT leaf, Chain* chain) {
  struct Store {
    HCERTSTORE h;
    bool root;
  };
  std::vector<Store> stores;
  for (const wchar_t* name : {L"MY", L"CA", L"ROOT"})
    if (HCERTSTORE h = CertOpenSystemStoreW(0, name)) stores.push_back({h, std::wstring(name) == L"ROOT"});
  auto in_root_store = [&](PCCERT_CONTEXT c) {
    for (auto& s : stores) {
      if (!s.root) continue;
      for (PCCERT_CONTEXT r = CertEnumCertificatesInStore(s.h, nullptr); r; r = CertEnumCertificatesInStore(s.h, r))
        if (r->cbCertEncoded == c->cbCertEncoded &&
            std::equal(r->pbCertEncoded, r->pbCertEncoded + r->cbCertEncoded, c->pbCertEncoded)) {
          CertFreeCertificateContext(r);
          return true;
        }
    }
    return false;
  };
  chain->links.push_back({CertDuplicateCertificateContext(leaf), in_root_store(leaf)});
  bool bad_signature = false, expired = !valid_now(leaf);
  for (int depth = 0; depth < 8; ++depth) {
    PCCERT_CONTEXT cur = chain->links.back().cert;
    X509Ptr x = parse(cur);
    if (!x) break;
    bool self_ok = false;
    if (issued_by(x.get(), x.get(), &self_ok)) {
      bad_signature |= !self_ok;
      break;  // a root
    }
    PCCERT_CONTEXT found = nullptr;
    bool found_root = false, found_signed = false;
    for (auto& s : stores) {
      for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s.h, nullptr); c; c = CertEnumCertificatesInStore(s.h, c)) {
        X509Ptr cand = parse(c);
        bool ok = false;
        if (cand && issued_by(cand.get(), x.get(), &ok)) {
          found = CertDuplicateCertificateContext(c);
          found_root = s.root;
          found_signed = ok;
          CertFreeCertificateContext(c);
          break;
        }
      }
      if (found) break;
    }
    if (!found) {
      chain->state = ChainState::NoIssuer;
      break;
    }
    bad_signature |= !found_signed;
    expired |= !valid_now(found);
    chain->links.push_back({found, found_root || in_root_store(found)});
  }
  for (auto& s : stores) CertCloseStore(s.h, 0);
  if (chain->state == ChainState::NoIssuer) return;
  if (bad_signature)
    chain->state = ChainState::BadSignature;
  else if (!chain->links.back().from_root_store)
    chain->state = ChainState::UntrustedRoot;
  else if (expired)
    chain->state = ChainState::Expired;
}

const wchar_t* state_text(ChainState s) {
  switch (s) {
    case ChainState::Good: return L"该证书没有问题。";
    case ChainState::Expired: return L"此证书已过期或尚未生效。";
    case ChainState::NoIssuer: return L"Windows 没有足够信息，不能验证该证书。";
    case ChainState::UntrustedRoot: return L"由于 CA 根证书不在“受信任的根证书颁发机构”存储中，所以它不受信任。";
    case ChainState::BadSignature: return L"此证书的数字签名无效。";
  }
  return L"";
}

// ---- the dialog ----

enum : int {
  kPageGeneral = 1001,
  kPageDetails = 1002,
  kPagePath = 1003,
  kGeneralFirst = 1100,
  kInfoGroup = 1100,
  kPurposeHead = 1101,
  kPurposes = 1102,
  kIssuedToLabel = 1103,
  kIssuedTo = 1104,
  kIssuerLabel = 1105,
  kIssuer = 1106,
  kValidity = 1107,
  kPrivateKey = 1108,
  kGeneralLast = 1108,
  kFields = 1201,
  kFieldValue = 1202,
  kPathLabel = 1301,
  kPathList = 1302,
  kStateLabel = 1303,
  kState = 1304,
};

struct Field {
  std::wstring name, value, detail;
};

class CertViewer : public CDialog {
 public:
  CertViewer(PCCERT_CONTEXT cert, HWND owner, const std::wstring& title, DWORD flags)
      : CDialog(make_template(title), nullptr), cert_(cert), owner_(owner), flags_(flags) {}

  INT_PTR Run() {
    m_pParentWnd = owner_ && ::IsWindow(owner_) ? CWnd::FromHandle(owner_) : nullptr;
    return DoModal();
  }

 protected:
  BOOL OnInitDialog() override {
    read_certificate();
    fill_general();
    fill_details();
    fill_path();
    if (flags_ & CRYPTUI_HIDE_DETAILPAGE) ::ShowWindow(::GetDlgItem(m_hWnd, kPageDetails), SW_HIDE);
    if (flags_ & CRYPTUI_HIDE_HIERARCHYPAGE) ::ShowWindow(::GetDlgItem(m_hWnd, kPagePath), SW_HIDE);
    show_page(kPageGeneral);
    return TRUE;
  }

  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (HIWORD(w) == BN_CLICKED && (LOWORD(w) == kPageGeneral || LOWORD(w) == kPageDetails || LOWORD(w) == kPagePath)) {
      show_page(LOWORD(w));
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }

  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_NOTIFY) {
      auto* hdr = reinterpret_cast<NMHDR*>(l);
      if (hdr && hdr->idFrom == kFields && (hdr->code == LVN_ITEMCHANGED || hdr->code == NM_CLICK)) show_field();
    }
    return CDialog::WindowProc(message, w, l);
  }

 private:
  static host::mfc::DialogTemplate make_template(const std::wstring& title) {
    host::mfc::DialogTemplate t;
    t.caption = title.empty() ? L"证书" : title;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.cx = 262;
    t.cy = 270;
    t.font_size = 9;
    const DWORD page = BS_RADIOBUTTON | WS_TABSTOP;
    const DWORD list = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP;
    t.items = {
        {kPageGeneral, L"Button", L"常规", page, 7, 6, 40, 12},
        {kPageDetails, L"Button", L"详细信息", page, 52, 6, 54, 12},
        {kPagePath, L"Button", L"证书路径", page, 111, 6, 54, 12},
        {kInfoGroup, L"Button", L"证书信息", BS_GROUPBOX, 7, 22, 248, 220},
        {kPurposeHead, L"Static", L"", SS_LEFT | SS_NOPREFIX, 16, 36, 230, 20},
        {kPurposes, L"Static", L"", SS_LEFT | SS_NOPREFIX, 24, 52, 222, 40},
        {kIssuedToLabel, L"Static", L"颁发给：", SS_LEFT, 16, 100, 50, 10},
        {kIssuedTo, L"Static", L"", SS_LEFT | SS_NOPREFIX, 68, 100, 178, 22},
        {kIssuerLabel, L"Static", L"颁发者：", SS_LEFT, 16, 126, 50, 10},
        {kIssuer, L"Static", L"", SS_LEFT | SS_NOPREFIX, 68, 126, 178, 22},
        {kValidity, L"Static", L"", SS_LEFT | SS_NOPREFIX, 16, 154, 230, 10},
        {kPrivateKey, L"Static", L"", SS_LEFT | SS_NOPREFIX, 16, 200, 230, 20},
        {kFields, L"SysListView32", L"", list, 7, 22, 248, 140},
        {kFieldValue, L"Static", L"", SS_LEFT | SS_NOPREFIX, 9, 168, 244, 74},
        {kPathLabel, L"Static", L"证书路径(&P)", SS_LEFT, 7, 24, 120, 10},
        {kPathList, L"SysListView32", L"", list, 7, 36, 248, 150},
        {kStateLabel, L"Static", L"证书状态(&S)：", SS_LEFT, 7, 194, 120, 10},
        {kState, L"Static", L"", SS_LEFT | SS_NOPREFIX, 9, 206, 244, 30},
        {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP, 205, 250, 50, 14},
    };
    return t;
  }

  void set_text(int id, const std::wstring& text) { ::SetWindowTextW(::GetDlgItem(m_hWnd, id), text.c_str()); }

  void read_certificate() {
    X509Ptr x = parse(cert_);
    if (!x) return;
    const CERT_INFO* info = cert_->pCertInfo;
    const X509_NAME* subject = X509_get_subject_name(x.get());
    const X509_NAME* issuer = X509_get_issuer_name(x.get());
    issued_to_ = wide(simple_name(subject));
    issued_by_ = wide(simple_name(issuer));
    purposes_ = purposes(x.get());

    auto add = [&](const std::string& name, const std::string& value, const std::string& detail = std::string()) {
      fields_.push_back({wide(name), wide(value), wide(detail.empty() ? value : detail)});
    };
    add("版本", "V" + std::to_string(X509_get_version(x.get()) + 1));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
    add("序列号", hex(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial))));
    std::string sig, hash;
    signature_names(x.get(), &sig, &hash);
    add("签名算法", sig);
    if (!hash.empty()) add("签名哈希算法", hash);
    auto issuer_parts = name_parts(issuer), subject_parts = name_parts(subject);
    add("颁发者", joined_values(issuer_parts), name_lines(issuer_parts));
    add("有效期从", long_time(info->NotBefore));
    add("到", long_time(info->NotAfter));
    add("使用者", joined_values(subject_parts), name_lines(subject_parts));
    const CRYPT_BIT_BLOB& key = info->SubjectPublicKeyInfo.PublicKey;
    add("公钥", public_key_text(x.get()), hex_rows(key.pbData, key.cbData));
    const CRYPT_OBJID_BLOB& params = info->SubjectPublicKeyInfo.Algorithm.Parameters;
    if (params.cbData) add("公钥参数", hex(params.pbData, params.cbData, " "));
    for (int i = 0; i < X509_get_ext_count(x.get()); ++i) {
      X509_EXTENSION* e = X509_get_ext(x.get(), i);
      std::string text = extension_text(e);
      std::string line = text;
      for (auto& ch : line)
        if (ch == '\n') ch = ',';
      add(extension_name(X509_EXTENSION_get_object(e)), line, text);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(x.get(), EVP_sha1(), digest, &n)) {
      add("指纹算法", "sha1");
      add("指纹", hex(digest, n));
    }
    DWORD size = 0;
    has_private_key_ = CertGetCertificateContextProperty(cert_, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
    build_chain(cert_, &chain_);
  }

  void fill_general() {
    const bool good = chain_.state == ChainState::Good;
    set_text(kPurposeHead, good ? L"这个证书的目的如下：" : state_text(chain_.state));
    std::wstring list;
    if (good)
      for (auto& p : purposes_) list += (list.empty() ? L"" : L"\n") + (L"• " + wide(p));
    set_text(kPurposes, list);
    set_text(kIssuedTo, issued_to_);
    set_text(kIssuer, issued_by_);
    set_text(kValidity, wide("有效期从 " + short_date(cert_->pCertInfo->NotBefore) + " 到 " +
                             short_date(cert_->pCertInfo->NotAfter)));
    set_text(kPrivateKey, has_private_key_ ? L"您有一个与该证书对应的私钥。" : L"");
  }

  void fill_details() {
    CListCtrl list;
    list.m_hWnd = ::GetDlgItem(m_hWnd, kFields);
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    list.InsertColumn(0, L"字段", LVCFMT_LEFT, 130);
    list.InsertColumn(1, L"值", LVCFMT_LEFT, 230);
    for (size_t i = 0; i < fields_.size(); ++i) {
      int row = list.InsertItem(static_cast<int>(i), fields_[i].name.c_str());
      list.SetItemText(row, 1, fields_[i].value.c_str());
    }
    // The first field is chosen, so its whole value shows below the list.
    if (!fields_.empty()) list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.m_hWnd = nullptr;
    show_field();
  }

  void fill_path() {
    CListCtrl list;
    list.m_hWnd = ::GetDlgItem(m_hWnd, kPathList);
    list.InsertColumn(0, L"证书", LVCFMT_LEFT, 360);
    // Root first, each certificate indented below its issuer.
    int row = 0;
    for (size_t i = chain_.links.size(); i-- > 0;) {
      X509Ptr x = parse(chain_.links[i].cert);
      std::wstring name = x ? wide(simple_name(X509_get_subject_name(x.get()))) : L"?";
      std::wstring indent(static_cast<size_t>(row) * 2, L' ');
      list.InsertItem(row++, (indent + name).c_str());
    }
    if (row > 0) list.SetItemState(row - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.m_hWnd = nullptr;
    set_text(kState, state_text(chain_.state));
  }

  void show_field() {
    CListCtrl list;
    list.m_hWnd = ::GetDlgItem(m_hWnd, kFields);
    int row = list.GetNextItem(-1, LVNI_SELECTED);
    list.m_hWnd = nullptr;
    set_text(kFieldValue, row >= 0 && static_cast<size_t>(row) < fields_.size() ? fields_[row].detail : L"");
  }

  void show_page(int page) {
    auto show = [&](int id, bool on) { ::ShowWindow(::GetDlgItem(m_hWnd, id), on ? SW_SHOW : SW_HIDE); };
    for (int id = kGeneralFirst; id <= kGeneralLast; ++id) show(id, page == kPageGeneral);
    show(kFields, page == kPageDetails);
    show(kFieldValue, page == kPageDetails);
    for (int id : {kPathLabel, kPathList, kStateLabel, kState}) show(id, page == kPagePath);
    for (int id : {kPageGeneral, kPageDetails, kPagePath})
      ::SendMessageW(::GetDlgItem(m_hWnd, id), BM_SETCHECK, id == page ? BST_CHECKED : BST_UNCHECKED, 0);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }

  PCCERT_CONTEXT cert_;
  HWND owner_;
  DWORD flags_;
  std::wstring issued_to_, issued_by_;
  std::vector<std::string> purposes_;
  std::vector<Field> fields_;
  bool has_private_key_ = false;
  Chain chain_;
};

BOOL view(PCCERT_CONTEXT cert, HWND owner, LPCWSTR title, DWORD flags) {
  if (!cert || !cert->pbCertEncoded || !cert->pCertInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CertViewer dlg(cert, owner, title ? title : L"", flags);
  return dlg.Run() < 0 ? FALSE : TRUE;
}

template <class F>
FARPROC as_farproc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

// Cryptui.dll is a system library: LoadLibraryW(L"Cryptui.dll") finds these.
const bool g_exported = [] {
  add_system_export(L"cryptui.dll", "CryptUIDlgViewCertificateW", as_farproc(&CryptUIDlgViewCertificateW));
  add_system_export(L"cryptui.dll", "CryptUIDlgViewContext", as_farproc(&CryptUIDlgViewContext));
  return true;
}();

}  // namespace
}  // namespace host::cryptui

BOOL CryptUIDlgViewCertificateW(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW info, BOOL* properties_changed) {
  if (properties_changed) *properties_changed = FALSE;
  if (!info || info->dwSize < offsetof(CRYPTUI_VIEWCERTIFICATE_STRUCTW, rgszPurposes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return host::cryptui::view(info->pCertContext, info->hwndParent, info->szTitle, info->dwFlags);
}

BOOL CryptUIDlgViewContext(DWORD context_type, const void* context, HWND owner, LPCWSTR title, DWORD flags, void*) {
  if (context_type != CERT_STORE_CERTIFICATE_CONTEXT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return host::cryptui::view(static_cast<PCCERT_CONTEXT>(context), owner, title, flags);
}
