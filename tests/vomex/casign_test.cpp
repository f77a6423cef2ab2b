// The signing control through its function table: key choice, the PIN
// dialog, signatures the openssl command accepts, and its failure codes.
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <windows.h>

#include <cstring>

#include "fixture.h"
#include "host/extras.h"
#include "vomex/CASign.h"

namespace {
using namespace vomex_test;

constexpr LONG kCancelled = static_cast<LONG>(0x8010006E);
constexpr LONG kNoKey = static_cast<LONG>(0xE0000017);
constexpr LONG kNoCertMatched = static_cast<LONG>(0xE0000021);
constexpr LONG kPinLocked = 0x0A000025;

std::string text_of(BSTR b) {
  std::string s;
  for (UINT i = 0; i < SysStringLen(b); ++i) s.push_back(static_cast<char>(b[i]));
  SysFreeString(b);
  return s;
}

struct Signed {
  HRESULT hr = E_FAIL;
  LONG result = -1, last_error = -1;
  std::string signature, cert, text;
};

class CASignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    std::string out;
    ASSERT_EQ(regsvr32({"/s"}, &out), 0) << out;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    for (auto* c : controls_) c->Release();
    CoUninitialize();
  }

  // A new control set up as the service sets it up.
  ICASign* create() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"Vomex.CASign.1", &clsid), S_OK);
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICASign, &p), S_OK);
    auto* c = static_cast<ICASign*>(p);
    if (!c) return nullptr;
    controls_.push_back(c);
    c->SetShowMessage(0);
    c->SetUseKey(1);
    return c;
  }

  // One signing on a new control, with `preset` (Base64) set first when given.
  Signed sign(const std::wstring& data, LONG mode = 1, const std::string& preset = "", bool pkcs7 = false) {
    Signed s;
    ICASign* c = create();
    if (!c) return s;
    if (!preset.empty()) {
      std::wstring w(preset.begin(), preset.end());
      BSTR b = SysAllocString(w.c_str());
      EXPECT_EQ(c->SetSignCert(b), S_OK);
      SysFreeString(b);
    }
    BSTR d = SysAllocStringLen(data.data(), static_cast<UINT>(data.size()));
    s.hr = pkcs7 ? c->SignDataP7(d, &s.result) : c->SignData(d, mode, &s.result);
    SysFreeString(d);
    c->GetLastErrorCode(&s.last_error);
    BSTR v = nullptr;
    if (c->GetSignature(&v) == S_OK) s.signature = text_of(v);
    if (c->GetSignCert(&v) == S_OK) s.cert = text_of(v);
    if (c->GetSignText(&v) == S_OK) s.text = text_of(v);
    return s;
  }

  std::vector<ICASign*> controls_;
};

// "签名 data" as the ANSI (GBK) bytes that are signed.
const wchar_t kData[] = L"签名 data";
const char kDataBytes[] = "\xC7\xA9\xC3\xFB data";

TEST_F(CASignTest, SignsTextAndFileContentOnTheOnlyKey) {
  struct Case {
    const char* type;
    LONG mode;
  };
  int n = 0;
  for (const Case& c : {Case{"sm2", 1}, Case{"rsa", 1}, Case{"sm2", 2}, Case{"rsa", 2}}) {
    SCOPED_TRACE(std::string(c.type) + " mode " + std::to_string(c.mode));
    const std::string serial = "K" + std::to_string(++n), cn = "Signer " + serial;
    make_key(serial, c.type, cn);
    User user;
    user.pin(L"111111");
    Signed s = sign(kData, c.mode);
    ASSERT_EQ(s.hr, S_OK);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.last_error, 0);
    EXPECT_NE(subject_of(s.cert).find("CN = " + cn), std::string::npos) << subject_of(s.cert);
    EXPECT_EQ(unbase64(s.text), kDataBytes);
    EXPECT_TRUE(verifies(s.cert, kDataBytes, s.signature));
    // The PIN dialog names the certificate's holder.
    EXPECT_EQ(User::shown(std::wstring(cn.begin(), cn.end())).size(), 1u);
    softtoken({"unplug", serial});
  }
}

TEST_F(CASignTest, ChoosesAmongKeysOrTakesThePresetCertificate) {
  make_key("K1", "sm2", "Li");
  make_key("K2", "rsa", "Wang");
  User user;
  user.pin(L"111111");
  // No preset: the user picks one of the two subjects.
  std::string certs[2];
  for (int i = 0; i < 2; ++i) {
    user.rule(L"dialog 请选择签名证书 => click " + std::to_wstring(1100 + i) + L"; click 1");
    Signed s = sign(L"x");
    ASSERT_EQ(s.result, 0);
    certs[i] = s.cert;
  }
  auto choice = User::shown(L"请选择签名证书");
  ASSERT_EQ(choice.size(), 2u);
  EXPECT_EQ(choice[0].title, L"Vomex");
  EXPECT_EQ(User::shown(L"CN=Li").size(), 2u);
  EXPECT_EQ(User::shown(L"CN=Wang").size(), 2u);
  ASSERT_NE(certs[0], certs[1]);

  // A preset certificate signs with its own key, with nothing to choose.
  host::ui::clear_history();
  for (const auto& cert : certs) {
    Signed s = sign(L"preset", 1, cert);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.cert, cert);
    EXPECT_TRUE(verifies(cert, "preset", s.signature));
  }
  // Or by its SHA-1 thumbprint, as openssl prints it.
  for (const auto& cert : certs) {
    std::string fp = openssl({"x509", "-inform", "DER", "-in", file("fp.der", unbase64(cert)), "-noout",
                              "-fingerprint", "-sha1"});
    fp = fp.substr(fp.find('=') + 1);
    ICASign* c = create();
    std::wstring w(fp.begin(), fp.end());
    BSTR t = SysAllocString(w.c_str()), d = SysAllocString(L"by thumbprint");
    EXPECT_EQ(c->SetSignCertThumbprint(t), S_OK);
    LONG result = -1;
    EXPECT_EQ(c->SignData(d, 1, &result), S_OK);
    EXPECT_EQ(result, 0);
    BSTR v = nullptr;
    c->GetSignCert(&v);
    EXPECT_EQ(text_of(v), cert);
    SysFreeString(t);
    SysFreeString(d);
  }
  EXPECT_TRUE(User::shown(L"请选择签名证书").empty());

  // A certificate on no key: the CA's own.
  const std::string pem = kova_test::root() + "/ca.pem";
  softtoken({"ca-cert", "rsa", pem});
  std::string b64 = kova_test::read_file(pem);  // the PEM body, line breaks and all
  b64 = b64.substr(b64.find('\n') + 1);
  b64 = b64.substr(0, b64.find("-----"));
  Signed none = sign(L"x", 1, b64);
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.result, kNoCertMatched);
  EXPECT_EQ(none.last_error, kNoCertMatched);
  EXPECT_EQ(none.signature, "");
}

TEST_F(CASignTest, CancelWrongPinsAndLockedKey) {
  make_key("K1", "sm2", "Li", "111111", 3);
  User user;
  // Cancel at the PIN dialog.
  user.rule(L"dialog 请输入用户PIN码 => click 2");
  Signed s = sign(L"x");
  EXPECT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.result, kCancelled);
  EXPECT_EQ(s.last_error, kCancelled);
  EXPECT_EQ(s.signature, "");

  // A wrong PIN asks again with the tries left; then the right one signs.
  user.rule(L"dialog 请输入用户PIN码 => type 1001 000000; click 1");
  user.rule(L"dialog 请输入用户PIN码 => type 1001 111111; click 1");
  s = sign(L"x");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(User::shown(L"还剩2次").size(), 1u);

  // Wrong until the key locks: the key's own code, and no more asking.
  user.rule(L"always dialog 请输入用户PIN码 => type 1001 000000; click 1");
  s = sign(L"x");
  EXPECT_EQ(s.result, kPinLocked);
  host::ui::clear_history();
  s = sign(L"x");
  EXPECT_EQ(s.result, kPinLocked);
  EXPECT_TRUE(User::shown(L"请输入用户PIN码").empty());
}

TEST_F(CASignTest, CancelAtTheCertificateChoice) {
  make_key("K1", "sm2", "Li");
  make_key("K2", "sm2", "Wang");
  User user;
  user.rule(L"dialog 请选择签名证书 => click 2");
  Signed s = sign(L"x");
  EXPECT_EQ(s.result, kCancelled);
  EXPECT_TRUE(User::shown(L"请输入用户PIN码").empty());
}

TEST_F(CASignTest, NoKeyOrNoCertificate) {
  struct Case {
    const char* what;
    bool make, issue, plug;
  };
  for (const Case& c : {Case{"nothing", false, false, false}, Case{"unplugged key", true, true, false},
                        Case{"key without certificate", true, false, true}}) {
    SCOPED_TRACE(c.what);
    if (c.make) make_key(std::string("K_") + (c.issue ? "i" : "n"), "sm2", "Li", "111111", 6, c.issue, c.plug);
    User user;
    Signed s = sign(L"x");
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.result, kNoKey);
    EXPECT_EQ(s.last_error, kNoKey);
    EXPECT_TRUE(host::ui::history().empty());
  }
}

TEST_F(CASignTest, FaultsFailTheCallAndReservedSlotsAreNotImplemented) {
  ICASign* c = create();
  ASSERT_TRUE(c);
  BSTR d = SysAllocString(L"x");
  LONG result = 0, code = 0;
  EXPECT_EQ(c->SignData(d, 1, nullptr), E_FAIL);
  EXPECT_EQ(c->GetLastErrorCode(&code), S_OK);
  EXPECT_EQ(code, static_cast<LONG>(0xE0000020));
  EXPECT_EQ(c->SignData(d, 3, &result), E_FAIL);
  EXPECT_EQ(c->SignDataP7(d, nullptr), E_FAIL);
  EXPECT_EQ(c->GetSignature(nullptr), E_POINTER);
  // Not a certificate: refused, and the code says why.
  EXPECT_EQ(c->SetSignCert(d), E_FAIL);
  EXPECT_EQ(c->GetLastErrorCode(&code), S_OK);
  EXPECT_EQ(code, static_cast<LONG>(0xE0000013));
  // The same by name, through IDispatch.
  auto dispid = [&](const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(c->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK) << name;
    return id;
  };
  VARIANT arg, out;
  VariantInit(&arg);
  VariantInit(&out);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"still not a certificate");
  DISPPARAMS one{&arg, nullptr, 1, 0}, none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(c->ClearState(), S_OK);
  EXPECT_EQ(c->Invoke(dispid(L"SetSignCert"), IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(c->Invoke(dispid(L"GetLastErrorCode"), IID_NULL, 0, DISPATCH_METHOD, &none, &out, nullptr, nullptr), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, static_cast<LONG>(0xE0000013));
  VariantClear(&arg);
  EXPECT_EQ(c->ClearState(), S_OK);
  EXPECT_EQ(c->GetLastErrorCode(&code), S_OK);
  EXPECT_EQ(code, 0);
  SysFreeString(d);
  // The unused slots by position, as a caller holding a wider view would call them.
  using Slot = HRESULT(STDMETHODCALLTYPE*)(void*);
  Slot* table = *reinterpret_cast<Slot**>(c);
  for (int pos : {13, 14, 15, 16, 17, 18, 22, 23, 24, 25, 26, 27, 29}) EXPECT_EQ(table[pos](c), E_NOTIMPL) << pos;
}

// An SM2 SignedData checked as GM/T verifiers check it: the content, its SM3
// digest among the signed attributes, and the signature over the attributes
// with SM3 and the standard signer id (which `openssl cms` does not use).
// Returns the signer's certificate, Base64; empty when something fails.
std::string sm2_pkcs7_signer(const std::string& der, const std::string& content) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), &PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !PKCS7_type_is_data(p7->d.sign->contents)) return "";
  ASN1_OCTET_STRING* inside = p7->d.sign->contents->d.data;
  if (!inside || std::string(reinterpret_cast<char*>(inside->data), inside->length) != content) return "";
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return "";
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  if (OBJ_obj2nid(si->digest_alg->algorithm) != NID_sm3) return "";
  X509* signer = X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer,
                                                si->issuer_and_serial->serial);
  ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(si->auth_attr);
  unsigned char md[32];
  unsigned md_len = 0;
  EVP_Digest(content.data(), content.size(), md, &md_len, EVP_sm3(), nullptr);
  if (!signer || !digest || digest->length != 32 || std::memcmp(digest->data, md, 32) != 0) return "";
  unsigned char* attrs = nullptr;
  int attrs_len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = attrs_len > 0 && EVP_DigestVerifyInit_ex(ctx.get(), &pctx, "SM3", nullptr, nullptr,
                                                     X509_get0_pubkey(signer), nullptr) == 1 &&
            EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1 &&
            EVP_DigestVerify(ctx.get(), si->enc_digest->data, static_cast<size_t>(si->enc_digest->length), attrs,
                             static_cast<size_t>(attrs_len)) == 1;
  OPENSSL_free(attrs);
  if (!ok) return "";
  unsigned char* cert = nullptr;
  int n = i2d_X509(signer, &cert);
  std::string cert_der(reinterpret_cast<char*>(cert), static_cast<size_t>(n > 0 ? n : 0));
  OPENSSL_free(cert);
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < cert_der.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(cert_der[i]) << 16;
    if (i + 1 < cert_der.size()) v |= static_cast<unsigned char>(cert_der[i + 1]) << 8;
    if (i + 2 < cert_der.size()) v |= static_cast<unsigned char>(cert_der[i + 2]);
    b64 += kB64[v >> 18];
    b64 += kB64[(v >> 12) & 63];
    b64 += i + 1 < cert_der.size() ? kB64[(v >> 6) & 63] : '=';
    b64 += i + 2 < cert_der.size() ? kB64[v & 63] : '=';
  }
  return b64;
}

TEST_F(CASignTest, Sm2Pkcs7SignedDataVerifiesWithTheStandardSignerId) {
  make_key("K1", "sm2", "P7 sm2");
  User user;
  user.pin(L"111111");
  Signed s = sign(kData, 1, "", true);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(sm2_pkcs7_signer(unbase64(s.signature), kDataBytes), s.cert);
  // A changed byte of the content breaks it.
  EXPECT_EQ(sm2_pkcs7_signer(unbase64(s.signature), "x"), "");
}

TEST_F(CASignTest, Pkcs7SignedDataVerifiesWithOpensslCms) {
  for (const char* type : {"rsa"}) {
    SCOPED_TRACE(type);
    make_key(std::string("P_") + type, type, std::string("P7 ") + type);
    User user;
    user.pin(L"111111");
    Signed s = sign(kData, 1, "", true);
    ASSERT_EQ(s.result, 0);
    const std::string p7 = file("p7.der", unbase64(s.signature)), out = kova_test::root() + "/content";
    int rc = -1;
    std::string log = openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", p7, "-out", out}, &rc);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(kova_test::read_file(out), kDataBytes);
    // The signer inside is the certificate the control reports.
    const std::string signer = kova_test::root() + "/signer.pem";
    openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", p7, "-signer", signer, "-out", out});
    EXPECT_EQ(openssl({"x509", "-in", signer, "-noout", "-fingerprint"}),
              openssl({"x509", "-inform", "DER", "-in", file("c.der", unbase64(s.cert)), "-noout", "-fingerprint"}));
    softtoken({"unplug", std::string("P_") + type});
  }
}

TEST_F(CASignTest, UnregisterRemovesTheClass) {
  auto opens = [](const std::wstring& key) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  };
  const std::wstring clsid_key = L"CLSID\\{3884D5ED-0A7A-4557-BC12-30225C5DA7A2}";
  EXPECT_TRUE(opens(clsid_key + L"\\InprocServer32"));
  EXPECT_TRUE(opens(L"Vomex.CASign.1\\CLSID"));
  std::string out;
  ASSERT_EQ(regsvr32({"/u", "/s"}, &out), 0) << out;
  EXPECT_FALSE(opens(clsid_key));
  EXPECT_FALSE(opens(L"Vomex.CASign.1"));
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(L"Vomex.CASign.1", &clsid), S_OK);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CASign, nullptr, CLSCTX_ALL, IID_ICASign, &p), REGDB_E_CLASSNOTREG);
}

}  // namespace
