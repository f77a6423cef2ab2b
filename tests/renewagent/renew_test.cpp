// Renewals of software keys through RenewAgent.dll, the key control and the
// fake registration and tax services: what the key holds afterwards, checked
// with the openssl command, and the messages in their order.
#include <openssl/pem.h>

#include "fixture.h"
#include "host/extras.h"

namespace {
using namespace renew_test;

const peers::ra::Name kSubject = {{"C", "CN"},
                                  {"O", "测试单位, 分公司"},
                                  {"OU", "Tax Bureau"},
                                  {"CN", "张三 Renew"},
                                  {"2.5.4.42", "110000000000999"},
                                  {"2.5.4.1111", "10011100000000000009"}};

std::string openssl(std::vector<std::string> args, int* rc = nullptr) {
  args.insert(args.begin(), "/usr/bin/openssl");
  std::string out;
  int r = kova_test::run(args, &out);
  if (rc) *rc = r;
  return out;
}

std::string file(const std::string& name, const std::string& bytes) {
  const std::string path = kova_test::root() + "/" + name;
  kova_test::write_file(path, bytes);
  return path;
}

std::string pem_cert(const std::string& der) {
  softtoken::Cert x = peers::ra::cert_from_der(der);
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x.get());
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string key_id_of_cert(const std::string& der) {
  softtoken::Pkey k = peers::ra::public_of_der(der);
  unsigned char* spki = nullptr;
  int n = i2d_PUBKEY(k.get(), &spki);
  std::string out(reinterpret_cast<char*>(spki), static_cast<size_t>(n));
  OPENSSL_free(spki);
  return out;
}

std::string key_id_of_pem(const std::string& pem) {
  softtoken::Pkey k = softtoken::key_from_pem(pem);
  unsigned char* spki = nullptr;
  int n = i2d_PUBKEY(k.get(), &spki);
  std::string out(reinterpret_cast<char*>(spki), static_cast<size_t>(n));
  OPENSSL_free(spki);
  return out;
}

// The certificate chains to the test root through the issuing CA. Each link
// is checked on its own: the command applies an SM2 signer id to the
// certificate it is given only, not to the chain above it.
void expect_issued(const std::string& der, bool sm2) {
  auto verify = [&](const std::string& ca, const std::string& cert, bool partial) {
    std::vector<std::string> args = {"verify"};
    if (sm2) args.insert(args.end(), {"-vfyopt", "distid:1234567812345678"});
    if (partial) args.push_back("-partial_chain");
    args.insert(args.end(), {"-CAfile", ca, cert});
    int rc = -1;
    std::string out = openssl(args, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(": OK"), std::string::npos) << out;
  };
  verify(peers::ra::root_pem_path(sm2), peers::ra::issuing_pem_path(sm2), false);
  verify(peers::ra::issuing_pem_path(sm2), file("new.pem", pem_cert(der)), true);
}

// An envelope made to the encryption certificate opens with the key's
// encryption private key.
void expect_envelope_opens(const std::string& enc_cert, const std::string& enc_key_pem) {
  const std::string pub = kova_test::root() + "/enc-pub.pem";
  openssl({"x509", "-inform", "DER", "-in", file("enc.der", enc_cert), "-pubkey", "-noout", "-out", pub});
  const std::string secret = "a session key of sixteen bytes..";
  int rc = -1;
  std::string out = openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", file("secret", secret), "-out",
                             kova_test::root() + "/secret.enc"},
                            &rc);
  ASSERT_EQ(rc, 0) << out;
  out = openssl({"pkeyutl", "-decrypt", "-inkey", file("enc-key.pem", enc_key_pem), "-in",
                 kova_test::root() + "/secret.enc", "-out", kova_test::root() + "/secret.dec"},
                &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/secret.dec"), secret);
}

void expect_old_certificates(const Key& k, const softtoken::Container& before) {
  softtoken::Container now = container_of(k.serial);
  EXPECT_EQ(now.sign_cert, k.sign_der);
  EXPECT_EQ(now.enc_cert, k.enc_der);
  EXPECT_EQ(now.sign_key, before.sign_key);
  EXPECT_EQ(now.enc_key, before.enc_key);
  EXPECT_EQ(container_names(k.serial), std::vector<std::string>{"C1"});
}

class Extension : public RenewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Extension, RenewsTheKeyWithCertificatesOfTheAuthorityForItsNewRequest) {
  const bool sm2 = GetParam();
  Key k = make_key("KEY1", sm2, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);

  ASSERT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND), 1) << describe(posted()) << ra.received().toStyledString();

  const std::vector<Posted> expected = {step(3), step(1), step(2), step(4), step(5),
                                        step(6), step(6), result(8), notice(1)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  const softtoken::Container now = container_of(k.serial);
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]["form_ok"].asBool());
  EXPECT_EQ(got[0]["errors"].size(), 0u) << got[0]["errors"].toStyledString();
  // New signing key pair made on the key, certified for the request's key.
  EXPECT_NE(now.sign_key, before.sign_key);
  EXPECT_EQ(key_id_of_cert(now.sign_cert), key_id_of_pem(now.sign_key));
  EXPECT_EQ(key_id_of_cert(now.sign_cert), peers::ra::unbase64(got[0]["p10_key"].asString()));
  EXPECT_EQ(now.sign_cert, peers::ra::unbase64(got[0]["sign_cert"].asString()));
  expect_issued(now.sign_cert, sm2);
  // An extension keeps the encryption key pair and certifies it again.
  EXPECT_EQ(now.enc_key, before.enc_key);
  EXPECT_NE(now.enc_cert, k.enc_der);
  expect_issued(now.enc_cert, sm2);
  expect_envelope_opens(now.enc_cert, now.enc_key);
  EXPECT_EQ(container_names(k.serial), std::vector<std::string>{"C1"});
  // The request: the old subject stays, the PKCS #10 carries it.
  const Json::Value& m = got[0]["members"];
  EXPECT_EQ(m["subject"].asString(), " ");
  EXPECT_FALSE(m.isMember("subjectOid"));
  EXPECT_EQ(m["certId"].asString(), k.old_serial);
  EXPECT_NE(got[0]["p10_subject"].asString().find("测试单位\\, 分公司"), std::string::npos)
      << got[0]["p10_subject"].asString();
  EXPECT_NE(got[0]["p10_subject"].asString().find("张三 Renew"), std::string::npos);
  const std::string json = got[0]["json"].asString();
  EXPECT_EQ(json.find("{\"date-from\":"), 0u) << json;
  EXPECT_LT(json.find("\"randomdata\":"), json.find("\"p10\":"));
  EXPECT_LT(json.find("\"old-sign-entity\":"), json.find("\"certId\":"));
  EXPECT_EQ(json.find(' ', 0), json.find("\"subject\":\" \"") + 11) << json;
  // The default PIN opened the key: no box, no try spent.
  EXPECT_TRUE(host::ui::history().empty());
}

// With the key's provider registered (as the vendor's installer leaves it),
// the old certificate signs the random text as PKCS #7 through it: SM2 with
// SM3 and the standard signer id, RSA with SHA-1; the authority checks the
// signature over the request's random text.
TEST_P(Extension, CarriesTheOldCertificatesSignatureMadeThroughTheKeysProvider) {
  const bool sm2 = GetParam();
  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
      << out;
  Key k = make_key("KEY7", sm2, kSubject);
  Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);
  rule(L"always dialog 请输入用户PIN码 => type 1001 907182; click 1");
  ASSERT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND), 1) << describe(posted()) << ra.received().toStyledString();
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]["p7"].asBool()) << got[0]["json"].asString();
  EXPECT_EQ(got[0]["errors"].size(), 0u) << got[0]["errors"].toStyledString();
  const std::string p7 = file("p7.der", peers::ra::unbase64(got[0]["members"]["p7Data"].asString()));
  int rc = -1;
  const std::string printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", p7}, &rc);
  ASSERT_EQ(rc, 0) << printed;
  EXPECT_NE(printed.find(sm2 ? "algorithm: sm3" : "algorithm: sha1"), std::string::npos) << printed;
  // Only the provider asked: the control opened the key with the default PIN.
  int asked = 0;
  for (const auto& r : host::ui::history())
    for (const auto& text : r.texts) asked += text.find(L"请输入用户PIN码") != std::wstring::npos;
  EXPECT_EQ(asked, 1);
}

INSTANTIATE_TEST_SUITE_P(RenewKeys, Extension, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sm2" : "Rsa"; });

struct UpdateCase {
  AutoDelayOprType type;
  bool sm2;
  int notice;
  bool tax;
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << "type " << c.type; }

class Update : public RenewTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(Update, ImportsTheNewEncryptionKeyPairAndNamesTheNewSubject) {
  const UpdateCase c = GetParam();
  Key k = make_key("KEY2", c.sm2, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra"), tax("fake-tax");
  ASSERT_GT(ra.port(), 0);
  ASSERT_GT(tax.port(), 0);

  ASSERT_EQ(renew(k, ra.url("/ra/update"), c.type, tax.url("/tax/query?code="), "91110000000000000X", "区域三"), 1)
      << describe(posted());

  std::vector<Posted> expected = {step(3, c.type), step(1, c.type)};
  if (c.tax) expected.push_back(step(40, c.type));
  for (int s : {2, 4, 5, 6, 6}) expected.push_back(step(s, c.type));
  expected.push_back(result(8, c.type));
  expected.push_back(notice(c.notice));
  EXPECT_EQ(posted(), expected) << describe(posted());
  const softtoken::Container now = container_of(k.serial);
  // The serial in the notice is the new signing certificate's.
  softtoken::Cert x = peers::ra::cert_from_der(now.sign_cert);
  const std::string serial = peers::ra::serial_hex(x.get());
  EXPECT_EQ(posted().back().serial, std::wstring(serial.begin(), serial.end()));
  // The authority's new encryption key pair is in the key, under its certificate.
  EXPECT_NE(now.enc_key, before.enc_key);
  EXPECT_EQ(key_id_of_cert(now.enc_cert), key_id_of_pem(now.enc_key));
  expect_issued(now.sign_cert, c.sm2);
  expect_issued(now.enc_cert, c.sm2);
  expect_envelope_opens(now.enc_cert, now.enc_key);
  EXPECT_EQ(key_id_of_cert(now.sign_cert), key_id_of_pem(now.sign_key));

  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["errors"].size(), 0u) << got[0]["errors"].toStyledString();
  const std::string subject = got[0]["subject"].asString();
  const std::string oid_text = got[0]["members"]["subjectOid"].asString();
  EXPECT_NE(subject.find("测试单位\\, 分公司"), std::string::npos) << subject;
  EXPECT_NE(oid_text.find("2.5.4.10=测试单位\\, 分公司"), std::string::npos) << oid_text;
  if (c.tax) {
    // The tax service's current codes, and the login code when one is given.
    EXPECT_NE(subject.find("110000000000001"), std::string::npos) << subject;
    EXPECT_NE(oid_text.find("2.5.4.1111=10011100000000000001"), std::string::npos) << oid_text;
    Json::Value asked = tax.received();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["target"].asString(), "/tax/query?code=110000000000999~~");
  }
  if (c.type == AUTODELAY_UPDATE_MEMBER || c.tax) {
    EXPECT_NE(oid_text.find("2.5.4.31=91110000000000000X"), std::string::npos) << oid_text;
  }
  if (c.type == AUTODELAY_UPDATE_REGION) {
    EXPECT_NE(oid_text.find("2.5.4.1113="), std::string::npos) << oid_text;
  }
}

INSTANTIATE_TEST_SUITE_P(RenewTypes, Update,
                         ::testing::Values(UpdateCase{AUTODELAY_UPDATE, true, 0, true},
                                           UpdateCase{AUTODELAY_UPDATE_404, false, 22, true},
                                           UpdateCase{AUTODELAY_UPDATE_REGION, true, 14, true},
                                           UpdateCase{AUTODELAY_UPDATE_MEMBER, false, 27, false},
                                           UpdateCase{AUTODELAY_UPDATE_OUTSIDE, true, 29, true}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

// A NUL inside a value of the old subject ends neither the subject text nor
// the request's subject: the attributes after it are named as they stand.
TEST_F(RenewTest, ANulInsideASubjectValueKeepsTheAttributesAfterIt) {
  const peers::ra::Name subject = {{"C", "CN"},
                                   {"CN", "张三 Renew"},
                                   {"O", std::string("Kova\0Hidden", 11)},
                                   {"OU", "Tax Bureau"},
                                   {"2.5.4.42", "110000000000999"},
                                   {"2.5.4.1111", "10011100000000000009"}};
  Key k = make_key("KEYN", false, subject);
  Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);
  ASSERT_EQ(renew(k, ra.url("/ra/update"), AUTODELAY_UPDATE_MEMBER, "", "91110000000000000X"), 1) << describe(posted());
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u);
  const std::string subject_text = got[0]["subject"].asString();
  const std::string oid_text = got[0]["members"]["subjectOid"].asString();
  for (const char* later : {"O=Kova\\00Hidden", "OU=Tax Bureau", "GN=110000000000999"})
    EXPECT_NE(subject_text.find(later), std::string::npos) << later << " in " << subject_text;
  for (const char* later : {"2.5.4.11=Tax Bureau", "2.5.4.42=110000000000999", "2.5.4.1111=10011100000000000009"})
    EXPECT_NE(oid_text.find(later), std::string::npos) << later << " in " << oid_text;
  EXPECT_NE(oid_text.find("2.5.4.31=91110000000000000X"), std::string::npos) << oid_text;
}

TEST_F(RenewTest, OutsideExtensionEndsOnTheGivenDateAndKeepsTheEncryptionKeyPair) {
  Key k = make_key("KEY3", false, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  ASSERT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND_OUTSIDE), 1) << describe(posted());
  EXPECT_EQ(posted().back(), notice(28)) << describe(posted());
  EXPECT_EQ(container_of(k.serial).enc_key, before.enc_key);
  Json::Value got = ra.received();
  ATL::CTime now(std::time(nullptr));
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", now.GetYear(), now.GetMonth(), now.GetDay());
  EXPECT_EQ(got[0]["members"]["date-to"].asString(), today);
}

TEST_F(RenewTest, TypedPinOpensTheKeyAfterTheDefaultFailsAndIsTheOnlyTrySpent) {
  Key k = make_key("KEY4", true, kSubject, "246810", 6);
  Peer ra("fake-ra");
  rule(L"always box 证书登录失败 => click 1");
  rule(L"always dialog 请输入用户PIN码 => type 1001 246810; click 1");
  ASSERT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND), 1) << describe(posted());
  softtoken::Token t;
  ASSERT_TRUE(softtoken::load(k.serial, &t));
  // Only the default PIN's try was wrong; the request and the writing used
  // the session the typed PIN opened.
  EXPECT_EQ(t.apps[0].user_pin.retries_left, 6);
  // The person was asked once, and no box told of a failed login: the only
  // refused PIN was the module's own.
  int asked = 0;
  for (const auto& r : host::ui::history())
    for (const auto& text : r.texts) {
      EXPECT_EQ(text.find(L"证书登录失败"), std::wstring::npos);
      asked += text.find(L"请输入用户PIN码") != std::wstring::npos;
    }
  EXPECT_EQ(asked, 1);
}

TEST_F(RenewTest, RefusedPinEndsWithTheLoginCodesAndKeepsTheKey) {
  Key k = make_key("KEY5", false, kSubject, "246810", 9);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  rule(L"always box 证书登录失败 => click 1");
  rule(L"always dialog 请输入用户PIN码 => type 1001 999999; click 1");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND), 0);
  const std::vector<Posted> expected = {step(3), step(1), result(14), result(13)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  // Three PINs asked; a box after each refused one but the last, which the
  // final code reports.
  std::vector<std::wstring> seen;
  for (const auto& r : host::ui::history())
    for (const auto& text : r.texts)
      for (const wchar_t* n : {L"请输入用户PIN码", L"您还有 3 次", L"您还有 2 次", L"您还有 1 次"})
        if (text.find(n) != std::wstring::npos) seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"请输入用户PIN码", L"您还有 2 次", L"请输入用户PIN码", L"您还有 1 次",
                                             L"请输入用户PIN码"}));
  softtoken::Token t;
  ASSERT_TRUE(softtoken::load(k.serial, &t));
  EXPECT_EQ(t.apps[0].user_pin.retries_left, 5);  // the default and three typed ones
  EXPECT_EQ(ra.received().size(), 0u);
  expect_old_certificates(k, before);
}

TEST_F(RenewTest, LockedPinEndsWithTheLoginCodesAndKeepsTheKey) {
  // One try: the default PIN's wrong try locks the key.
  Key k = make_key("KEY9", true, kSubject, "246810", 1);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  rule(L"always box 证书登录失败 => click 1");
  rule(L"always dialog 请输入用户PIN码 => type 1001 246810; click 1");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3), step(1), result(14), result(13)})) << describe(posted());
  softtoken::Token t;
  ASSERT_TRUE(softtoken::load(k.serial, &t));
  EXPECT_EQ(t.apps[0].user_pin.retries_left, 0);
  expect_old_certificates(k, before);
}

TEST_F(RenewTest, MissingOldCertificateOrUrlEndsBeforeTheKey) {
  Key k = make_key("KEY6", true, kSubject);
  Key other = k;
  other.cn = "nobody";
  EXPECT_EQ(renew(other, "http://127.0.0.1:9/ra", AUTODELAY_EXTEND), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3), result(17)})) << describe(posted());
  posted().clear();
  EXPECT_EQ(renew(k, "", AUTODELAY_EXTEND), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3), result(10)})) << describe(posted());
}

TEST_F(RenewTest, RepairWritesTheArchivedKeysCertificatesAgain) {
  Key k = make_key("KEY7", true, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  HWND* target = &wnd_;
  int rc = run([&] { return agent_->CertRepair("?certId=" + k.old_serial, ra.url("/ra/repair"), target, AUTODELAY_REPAIR); });
  ASSERT_EQ(rc, 1) << describe(posted());
  const std::vector<Posted> expected = {step(3, 7), step(5, 7), step(6, 7), step(6, 7), result(8, 7), notice(35)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  const softtoken::Container now = container_of(k.serial);
  EXPECT_EQ(now.sign_key, before.sign_key);
  EXPECT_NE(now.sign_cert, k.sign_der);
  EXPECT_NE(now.enc_key, before.enc_key);
  expect_issued(now.enc_cert, true);
  expect_envelope_opens(now.enc_cert, now.enc_key);
}

// The log shows the run's course by codes and sizes: no PIN, no taxpayer
// code, no certificate, request or reply.
TEST_F(RenewTest, LogHoldsNoSecretsCodesOrCertificates) {
  Key k = make_key("KEYA", true, kSubject);
  Peer ra("fake-ra"), tax("fake-tax");
  ::testing::internal::CaptureStdout();
  const int rc = renew(k, ra.url("/ra/update"), AUTODELAY_UPDATE, tax.url("/tax/query?code="), "91110000000000000X");
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 1) << describe(posted());
  EXPECT_NE(log.find("Start AutoDelay"), std::string::npos) << log;
  const softtoken::Container now = container_of(k.serial);
  Json::Value got = ra.received();
  for (const std::string& secret :
       {std::string("907182"), std::string("110000000000999"), std::string("110000000000001"),
        std::string("10011100000000000001"), std::string("91110000000000000X"),
        peers::ra::base64(k.sign_der).substr(0, 40), peers::ra::base64(now.sign_cert).substr(0, 40),
        got[0]["members"]["p10"].asString().substr(0, 40), got[0]["members"]["signData"].asString().substr(0, 20),
        std::string("certContent=")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(RenewTest, SlotsWithoutControlOrWindow) {
  EXPECT_EQ(agent_->SetKeyControl(nullptr), 0);
  Key k = make_key("KEY8", false, kSubject);
  Peer ra("fake-ra");
  tagCertInfo info = cert_info(k);
  // No window: nothing is posted, the renewal still happens.
  int rc = run([&] {
    return agent_->AutoDelay(info, ra.url("/ra/renew"), "", "", nullptr, AUTODELAY_EXTEND, ATL::CTime(std::time(nullptr)),
                             "");
  });
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(posted().empty());
  EXPECT_NE(container_of(k.serial).sign_cert, k.sign_der);
}

// The window closed before the run: every post fails, and the new serial the
// notice would have carried is freed by the poster (the leak checker of the
// test build watches), while the key is still renewed.
TEST_F(RenewTest, ANoticeForAClosedWindowFreesItsSerial) {
  Key k = make_key("KEYC", false, kSubject);
  Peer ra("fake-ra"), tax("fake-tax");
  ASSERT_GT(ra.port(), 0);
  ASSERT_GT(tax.port(), 0);
  ASSERT_TRUE(DestroyWindow(wnd_));
  EXPECT_EQ(renew(k, ra.url("/ra/update"), AUTODELAY_UPDATE_MEMBER, tax.url("/tax/query?code="), "91110000000000000X",
                  "区域三"),
            1);
  wnd_ = nullptr;
  EXPECT_TRUE(posted().empty()) << describe(posted());
  EXPECT_NE(container_of(k.serial).sign_cert, k.sign_der);
}

}  // namespace
