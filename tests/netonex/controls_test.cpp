// The NetONEX controls: registration, certificate selection, SM2 envelopes, the PIN prompt.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <host/extras.h>

#include "host/com.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "netonex/NetONEX.h"
#include "softtoken/token.h"

namespace {

std::string tool(const std::string& n) { return kova_test::tools_dir() + "/" + n; }

void softtoken_cmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool("softtoken")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  ASSERT_EQ(kova_test::run(argv, &out), 0) << out;
}

void make_key(const std::string& serial, const std::string& type, const std::string& cn, int retries = 6) {
  softtoken_cmd({"create", serial, "--user-pin", "111111", "--retries", std::to_string(retries)});
  softtoken_cmd({"container", serial, "C_" + type, "--type", type});
  softtoken_cmd({"issue", serial, "C_" + type, "--subject", "CN=" + cn + ",O=Org,C=CN"});
  softtoken_cmd({"plug", serial});
}

int regsvr32(bool unregister) {
  std::vector<std::string> argv = {tool("regsvr32.exe"), "/s"};
  if (unregister) argv.push_back("/u");
  argv.push_back(tool("NetONEX.dll"));
  return kova_test::run(argv);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::wstring b64(const std::string& in) {
  std::wstring out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : L'=';
    out += L'=';
  }
  return out;
}
std::string unb64(const std::wstring& t) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (wchar_t c : t) {
    const char* p = c < 128 && c ? std::strchr(kB64, static_cast<char>(c)) : nullptr;
    if (!p) continue;
    acc = (acc << 6) | static_cast<unsigned>(p - kB64);
    if ((bits += 6) >= 8) out.push_back(static_cast<char>((acc >> (bits -= 8)) & 0xFF));
  }
  return out;
}

template <class T>
struct Ptr {
  T* p = nullptr;
  ~Ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

struct Text {
  BSTR b = nullptr;
  ~Text() { SysFreeString(b); }
  std::wstring str() const { return std::wstring(b ? b : L"", SysStringLen(b)); }
};

VARIANT text_variant(const std::wstring& t) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(t.c_str());
  return v;
}

std::string thumbprint_of(const std::string& der) {
  unsigned char md[20];
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), md, &n, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    static const char* d = "0123456789abcdef";  // any case is accepted
    hex += d[md[i] >> 4];
    hex += d[md[i] & 15];
  }
  return hex;
}

class Netonex : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    ASSERT_EQ(regsvr32(false), 0);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    responder_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::set_responder(responder_);
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    CoUninitialize();
  }
  // The collection of `select`, loaded; its count in `count`.
  void collection(LONG select, Ptr<ICertificateCollectionX>* out, LONG* count) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(NETONEX_COLLECTION_PROGID, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICertificateCollectionX, reinterpret_cast<void**>(&out->p)),
              S_OK);
    out->p->put_ShowMessage(0);
    ASSERT_EQ(out->p->put_SelectValue(select), S_OK);
    ASSERT_EQ(out->p->Load(count), S_OK);
  }
  // The certificate object of the key's encryption (or signing) certificate.
  void object(const std::string& serial, const std::string& type, bool enc, Ptr<ICertificateX>* out,
              std::string* der = nullptr) {
    softtoken::Token t;
    ASSERT_TRUE(softtoken::load(serial, &t));
    softtoken::Container* c = t.apps[0].container("C_" + type);
    ASSERT_NE(c, nullptr);
    Ptr<ICertificateCollectionX> coll;
    LONG n = 0;
    collection(enc ? NETONEX_SELECT_ENCRYPTION : NETONEX_SELECT_SIGNING, &coll, &n);
    BSTR th = SysAllocString(host::from_utf8(thumbprint_of(enc ? c->enc_cert : c->sign_cert)).c_str());
    EXPECT_EQ(coll->ItemByThumbprint(th, &out->p), S_OK);
    SysFreeString(th);
    ASSERT_NE(out->p, nullptr);
    if (der) *der = enc ? c->enc_key : c->sign_key;
  }
  std::shared_ptr<host::ui::ScriptedResponder> responder_;
};

TEST_F(Netonex, RegisteredClassesAndTheirRemoval) {
  for (const wchar_t* progid : {NETONEX_COLLECTION_PROGID, NETONEX_CERTIFICATE_PROGID, NETONEX_PKCS7_PROGID}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK) << host::utf8(progid);
  }
  ASSERT_EQ(regsvr32(true), 0);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(NETONEX_COLLECTION_PROGID, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(NETONEX_CERTIFICATE_PROGID, &clsid), CO_E_CLASSSTRING);
}

TEST_F(Netonex, TheSelectionChoosesTheKindAndTheThumbprintTheObject) {
  make_key("S1", "sm2", "Li Si");
  make_key("R1", "rsa", "Zhang San");
  Ptr<ICertificateCollectionX> enc, sign;
  LONG n_enc = 0, n_sign = 0;
  collection(NETONEX_SELECT_ENCRYPTION, &enc, &n_enc);
  collection(NETONEX_SELECT_SIGNING, &sign, &n_sign);
  EXPECT_EQ(n_enc, 2);
  EXPECT_EQ(n_sign, 2);
  EXPECT_EQ(enc->put_SelectValue(5), E_INVALIDARG);
  ICertificateX* none = reinterpret_cast<ICertificateX*>(1);
  BSTR unknown = SysAllocString(L"00112233445566778899AABBCCDDEEFF00112233");
  EXPECT_EQ(enc->ItemByThumbprint(unknown, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  SysFreeString(unknown);
  // The signing certificate is not among the encryption certificates.
  softtoken::Token t;
  ASSERT_TRUE(softtoken::load("S1", &t));
  BSTR th = SysAllocString(host::from_utf8(thumbprint_of(t.apps[0].container("C_sm2")->sign_cert)).c_str());
  ICertificateX* found = nullptr;
  EXPECT_EQ(enc->ItemByThumbprint(th, &found), S_OK);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(sign->ItemByThumbprint(th, &found), S_OK);
  ASSERT_NE(found, nullptr);
  found->Release();
  SysFreeString(th);
}

TEST_F(Netonex, Sm2EnvelopeOpensWithTheKeyAndWithOpenssl) {
  make_key("S1", "sm2", "Li Si");
  Ptr<ICertificateX> cert;
  std::string key_pem;
  object("S1", "sm2", true, &cert, &key_pem);
  const std::string plain("\x08\x02\x00\x00\x03\x66\x00\x00\x18\x00\x00\x00session-key-bytes-24-long", 37);
  VARIANT in = text_variant(b64(plain));
  Text enveloped;
  ASSERT_EQ(cert->EncryptText(in, &enveloped.b), S_OK);
  VariantClear(&in);
  ASSERT_FALSE(enveloped.str().empty());
  // The control's text is the key's SM2 cipher blob: x, y (64-byte fields), the SM3 hash, the length, the bytes.
  const std::string blob = unb64(enveloped.str());
  ASSERT_EQ(blob.size(), 64u + 64 + 32 + 4 + plain.size());
  auto integer = [](std::string v) {
    while (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) v.erase(0, 1);
    if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(0, 1, '\0');
    return std::string("\x02", 1) + static_cast<char>(v.size()) + v;
  };
  auto octets = [](const std::string& v) { return std::string("\x04", 1) + static_cast<char>(v.size()) + v; };
  std::string body = integer(blob.substr(32, 32)) + integer(blob.substr(96, 32)) + octets(blob.substr(128, 32)) +
                     octets(blob.substr(164));
  ASSERT_LT(body.size(), 256u);
  const std::string der = std::string("\x30\x81", 2) + static_cast<char>(body.size()) + body;
  const std::string ct = kova_test::root() + "/ct.der", key = kova_test::root() + "/enc.pem",
                    out = kova_test::root() + "/plain.out";
  kova_test::write_file(ct, der);
  kova_test::write_file(key, key_pem);
  std::string text;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "pkeyutl", "-decrypt", "-inkey", key, "-in", ct, "-out", out}, &text),
            0)
      << text;
  EXPECT_EQ(kova_test::read_file(out), plain);
  // The key opens it with the PIN given beforehand, without asking.
  BSTR pin = SysAllocString(L"111111");
  EXPECT_EQ(cert->put_PIN(pin), S_OK);
  SysFreeString(pin);
  VARIANT back = text_variant(enveloped.str());
  Text opened;
  ASSERT_EQ(cert->DecryptText(back, &opened.b), S_OK);
  VariantClear(&back);
  EXPECT_EQ(unb64(opened.str()), plain);
  EXPECT_TRUE(host::ui::history().empty());
}

TEST_F(Netonex, WithoutAPinTheControlAsksAndACancelGivesNothing) {
  make_key("S1", "sm2", "Li Si");
  Ptr<ICertificateX> cert;
  object("S1", "sm2", true, &cert);
  VARIANT in = text_variant(b64("abc"));
  Text enveloped;
  ASSERT_EQ(cert->EncryptText(in, &enveloped.b), S_OK);
  VariantClear(&in);
  ASSERT_TRUE(responder_->add_rule(L"dialog 请输入用户PIN码 => type 1001 999999; click 1"));
  ASSERT_TRUE(responder_->add_rule(L"dialog PIN码错误，还剩5次机会 => type 1001 111111; click 1"));
  VARIANT back = text_variant(enveloped.str());
  Text opened;
  ASSERT_EQ(cert->DecryptText(back, &opened.b), S_OK);
  EXPECT_EQ(unb64(opened.str()), "abc");
  ASSERT_TRUE(responder_->add_rule(L"dialog 请输入用户PIN码 => click 2"));
  Text cancelled;
  ASSERT_EQ(cert->DecryptText(back, &cancelled.b), S_OK);
  EXPECT_TRUE(cancelled.str().empty());
  VariantClear(&back);
  // A broken text gives nothing either.
  VARIANT junk = text_variant(L"not base64 at all!");
  Text nothing;
  EXPECT_EQ(cert->DecryptText(junk, &nothing.b), S_OK);
  EXPECT_TRUE(nothing.str().empty());
  VariantClear(&junk);
}

TEST_F(Netonex, VerifyPinTellsRightWrongAndLocked) {
  make_key("S1", "sm2", "Li Si", 3);
  Ptr<ICertificateX> cert;
  object("S1", "sm2", false, &cert);
  struct Case {
    const wchar_t* pin;
    LONG result;
  } cases[] = {{L"111111", 0}, {L"000000", 2}, {L"000000", 1}, {L"000000", -1}, {L"111111", -1}};
  for (const auto& c : cases) {
    BSTR pin = SysAllocString(c.pin);
    LONG r = 99;
    EXPECT_EQ(cert->VerifyPIN(pin, &r), S_OK);
    EXPECT_EQ(r, c.result);
    SysFreeString(pin);
  }
}

}  // namespace

namespace {

TEST_F(Netonex, WholeFilesEncryptAndDecrypt) {
  make_key("S1", "sm2", "Li Si");
  Ptr<ICertificateX> cert;
  object("S1", "sm2", true, &cert);
  const std::string plain = kova_test::root() + "/plain.bin", sealed = kova_test::root() + "/sealed.bin",
                    back = kova_test::root() + "/back.bin";
  std::string content(3000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  kova_test::write_file(plain, content);
  auto call = [&](bool enc, const std::string& from, const std::string& to) {
    BSTR a = SysAllocString(host::from_utf8(from).c_str()), b = SysAllocString(host::from_utf8(to).c_str());
    LONG code = 99;
    EXPECT_EQ(enc ? cert->EncryptFile(a, b, &code) : cert->DecryptFile(a, b, &code), S_OK);
    SysFreeString(a);
    SysFreeString(b);
    return code;
  };
  EXPECT_EQ(call(true, plain, sealed), 0);
  EXPECT_NE(kova_test::read_file(sealed), content);
  BSTR pin = SysAllocString(L"111111");
  cert->put_PIN(pin);
  SysFreeString(pin);
  EXPECT_EQ(call(false, sealed, back), 0);
  EXPECT_EQ(kova_test::read_file(back), content);
  EXPECT_EQ(call(true, kova_test::root() + "/missing.bin", sealed), NETONEX_E_OPEN_FILE);
  EXPECT_EQ(call(false, plain, back), NETONEX_E_DATA);
}

}  // namespace

#include "kova_test/openssl.h"

namespace {

TEST_F(Netonex, SignaturesThatOpensslAndTheControlAccept) {
  make_key("S1", "sm2", "Li Si");
  make_key("R1", "rsa", "Zhang San");
  const std::string data = "PKCS1 测试数据";
  for (const char* serial : {"S1", "R1"}) {
    SCOPED_TRACE(serial);
    const std::string type = std::string(serial) == "S1" ? "sm2" : "rsa";
    Ptr<ICertificateX> cert;
    object(serial, type, false, &cert);
    BSTR pin = SysAllocString(L"111111");
    cert->put_PIN(pin);
    SysFreeString(pin);
    VARIANT text = text_variant(host::from_utf8(data));
    Text sig;
    ASSERT_EQ(cert->SignText(text, &sig.b), S_OK);
    VariantClear(&text);
    ASSERT_FALSE(sig.str().empty());
    softtoken::Token t;
    ASSERT_TRUE(softtoken::load(serial, &t));
    const std::string der = t.apps[0].container("C_" + type)->sign_cert;
    // The signed bytes are the text's ANSI bytes.
    const std::string ansi = host::to_bytes(host::from_utf8(data));
    const std::string raw = unb64(sig.str());
    std::string out;
    if (type == "sm2") {
      EXPECT_TRUE(kova_test::sm2_signature_verifies(der, ansi, raw, &out)) << out;
    } else {
      EXPECT_TRUE(kova_test::openssl_verifies({"dgst", "-sha256", "-verify", kova_test::public_key_pem(der),
                                               "-signature", kova_test::root_file("sig.bin", raw),
                                               kova_test::root_file("msg.bin", ansi)},
                                              &out))
          << out;
    }
    for (const auto& [signed_text, expected] :
         std::vector<std::pair<std::string, LONG>>{{ansi, 0}, {ansi + "x", NETONEX_E_DATA}}) {
      VARIANT s = text_variant(sig.str()), d = text_variant(b64(signed_text));
      LONG code = 99;
      EXPECT_EQ(cert->VerifyText(s, d, &code), S_OK);
      EXPECT_EQ(code, expected);
      VariantClear(&s);
      VariantClear(&d);
    }
  }
}

}  // namespace
