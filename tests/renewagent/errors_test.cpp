// Replies of the registration and tax services that end a renewal: each ends
// with its result code after the attempts its kind deserves, and the key keeps
// its old certificates and key pairs.
#include "fixture.h"

namespace {
using namespace renew_test;

const peers::ra::Name kSubject = {{"C", "CN"},          {"O", "Org"},
                                  {"CN", "Error Case"}, {"2.5.4.42", "110000000000999"},
                                  {"2.5.4.1111", "10011100000000000009"}};

void expect_old_key(const Key& k, const softtoken::Container& before) {
  softtoken::Container now = container_of(k.serial);
  EXPECT_EQ(now.sign_cert, k.sign_der);
  EXPECT_EQ(now.enc_cert, k.enc_der);
  EXPECT_EQ(now.sign_key, before.sign_key);
  EXPECT_EQ(now.enc_key, before.enc_key);
  EXPECT_EQ(container_names(k.serial), std::vector<std::string>{"C1"});
}

struct RaCase {
  const char* name;
  const char* replies;
  AutoDelayOprType type;
  std::vector<int> after_build;  // steps and the result after step 4
  int notice;                    // -1: none
};
void PrintTo(const RaCase& c, std::ostream* os) { *os << c.name; }

class RaReply : public RenewTest, public ::testing::WithParamInterface<RaCase> {};

TEST_P(RaReply, EndsWithItsCodeAndKeepsTheOldCertificates) {
  const RaCase c = GetParam();
  Key k = make_key("ERR1", c.type == AUTODELAY_EXTEND, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  ra.replies(c.replies);
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), c.type, "", "91110000000000000X"), 0);
  std::vector<Posted> expected = {step(3, c.type), step(1, c.type), step(2, c.type), step(4, c.type)};
  for (size_t i = 0; i + 1 < c.after_build.size(); ++i) expected.push_back(step(c.after_build[i], c.type));
  expected.push_back(result(c.after_build.back(), c.type));
  if (c.notice >= 0) expected.push_back(notice(c.notice));
  EXPECT_EQ(posted(), expected) << describe(posted());
  expect_old_key(k, before);
}

const RaCase kRaCases[] = {
    // Refusals the server names are final at once.
    {"MinusOne", "text:-1", AUTODELAY_EXTEND, {5, 6, 19}, -1},
    {"Code1002", "text:1002", AUTODELAY_EXTEND, {5, 6, 21}, -1},
    {"JavaException", "text:__JAVA_EXCEPTION__", AUTODELAY_EXTEND, {5, 6, 55}, -1},
    {"IssueFailed", "text:RA: 证书签发失败", AUTODELAY_EXTEND, {5, 6, 23}, -1},
    {"IssueFailedAlone", "text:证书签发失败", AUTODELAY_EXTEND, {5, 6, 23}, -1},
    {"NoOldRecord", "text:RA: 更新证书找不到以前的旧证书信息", AUTODELAY_EXTEND, {5, 6, 22}, -1},
    {"MarkerOrder", "text:KOVA_ZRP90019 KOVA_ZRP2000", AUTODELAY_EXTEND, {5, 6, 31}, -1},
    {"NotInWhiteList", "text:x KOVA_ZRP_CZNOTINWLIST", AUTODELAY_EXTEND, {5, 6, 32}, -1},
    {"WhiteListError", "text:ZRP_WLIST_ERROR", AUTODELAY_EXTEND, {5, 6, 33}, -1},
    {"KeyLimit", "text:当天密钥超限", AUTODELAY_EXTEND, {5, 6, 54}, -1},
    {"Zrp90009", "text:KOVA_ZRP90009", AUTODELAY_EXTEND, {5, 6, 59}, -1},
    {"Zrp20007", "text:KOVA_ZRP20007", AUTODELAY_EXTEND, {5, 6, 35}, -1},
    {"Zrp2000x", "text:KOVA_ZRP20001", AUTODELAY_EXTEND, {5, 6, 36}, -1},
    {"NotFree", "text:__NOT_FREE__", AUTODELAY_EXTEND, {5, 6, 20}, -1},
    {"NullSignCert", "null:signCert", AUTODELAY_EXTEND, {5, 6, 34}, -1},
    {"NullEncCert", "null:encCert", AUTODELAY_EXTEND, {5, 6, 34}, -1},
    // Unreadable replies are tried three times; the third one's reason is posted.
    {"Garbage", "garbage\ngarbage\ngarbage", AUTODELAY_EXTEND, {5, 6, 5, 6, 5, 6, 24}, -1},
    {"HtmlErrorPage", "html\nhtml\nhtml", AUTODELAY_EXTEND, {5, 6, 5, 6, 5, 6, 22}, -1},
    {"Empty", "empty\nempty\nempty", AUTODELAY_EXTEND, {5, 6, 5, 6, 5, 6, 22}, -1},
    {"NotBase64", "raw:<<not base64>>\nraw:%%%\nraw:-", AUTODELAY_EXTEND, {5, 6, 5, 6, 5, 6, 22}, -1},
    {"NoSignCert", "omit:signCert\nomit:signCert\nomit:signCert", AUTODELAY_EXTEND, {5, 6, 5, 6, 5, 6, 25}, -1},
    {"AttemptsDoNotCombine", "omit:encCert\nomit:encCert\nomit:signCert", AUTODELAY_EXTEND,
     {5, 6, 5, 6, 5, 6, 25}, -1},
    {"NoEncCert", "omit:encCert\nomit:encCert\nomit:encCert", AUTODELAY_EXTEND, {5, 6, 5, 6, 5, 6, 26}, -1},
    {"NoPrivateKey", "omit:encCertPrivKey\nomit:encCertPrivKey\nomit:encCertPrivKey", AUTODELAY_UPDATE_MEMBER,
     {5, 6, 5, 6, 5, 6, 27}, -1},
    {"ClosingServer", "truncate\ntruncate\ntruncate", AUTODELAY_EXTEND, {5, 5, 5, 18}, -1},
    // The key refuses a certificate for another key pair; nothing new stays.
    {"CertificateForAnotherKey", "otherkey", AUTODELAY_EXTEND, {5, 6, 6, 28}, 7},
    {"CertificateForAnotherKeyMember", "otherkey", AUTODELAY_UPDATE_MEMBER, {5, 6, 6, 28}, 25},
    // The new signing certificate was taken, the encryption one is refused:
    // the key keeps both old ones, not a new one beside an old one.
    {"EncCertificateForAnotherKey", "otherenc", AUTODELAY_EXTEND, {5, 6, 6, 29}, 9},
};

INSTANTIATE_TEST_SUITE_P(RenewRa, RaReply, ::testing::ValuesIn(kRaCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RepairCase {
  const char* name;
  const char* reply;
  int code, notice;
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class RepairReply : public RenewTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairReply, EndsWithItsCodeAndKeepsTheKey) {
  const RepairCase c = GetParam();
  Key k = make_key("REP1", true, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra");
  ra.replies(c.reply);
  HWND* target = &wnd_;
  EXPECT_EQ(run([&] { return agent_->CertRepair("?certId=" + k.old_serial, ra.url("/ra/repair"), target,
                                                AUTODELAY_REPAIR); }),
            0);
  std::vector<Posted> expected = {step(3, 7), step(5, 7), step(6, 7), result(c.code, 7)};
  if (c.notice >= 0) expected.push_back(notice(c.notice));
  EXPECT_EQ(posted(), expected) << describe(posted());
  expect_old_key(k, before);
}

INSTANTIATE_TEST_SUITE_P(RenewRepair, RepairReply,
                         ::testing::Values(RepairCase{"KeyLimit", "text:当天密钥超限", 54, -1},
                                           RepairCase{"Zrp90009", "text:KOVA_ZRP90009", 59, -1},
                                           RepairCase{"Zrp20007", "text:KOVA_ZRP20007", 35, -1},
                                           RepairCase{"Zrp2000x", "text:KOVA_ZRP20008", 36, -1},
                                           RepairCase{"NotFree", "text:__NOT_FREE__", 20, -1},
                                           RepairCase{"RecoveryFailed", "text:服务器：密钥恢复失败", 63, 30},
                                           RepairCase{"MinusOne", "text:-1", 19, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenewTest, RepairWithoutUrlPostsNothingToTheServer) {
  HWND* target = &wnd_;
  EXPECT_EQ(run([&] { return agent_->CertRepair("?certId=1", "", target, AUTODELAY_REPAIR); }), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3, 7), result(10, 7)})) << describe(posted());
}

TEST_F(RenewTest, FailedTransferThenReadableReplyRenews) {
  Key k = make_key("ERR2", true, kSubject);
  Peer ra("fake-ra");
  ra.replies("truncate");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_EXTEND), 1);
  const std::vector<Posted> expected = {step(3), step(1), step(2), step(4), step(5),   step(5),
                                        step(6), step(6), result(8), notice(1)};
  EXPECT_EQ(posted(), expected) << describe(posted());
}

TEST_F(RenewTest, SilentServerEndsAfterThreeFailedTransfers) {
  Key k = make_key("ERR3", false, kSubject);
  const softtoken::Container before = container_of(k.serial);
  // Nothing listens there.
  EXPECT_EQ(renew(k, "http://127.0.0.1:9/ra/renew", AUTODELAY_EXTEND), 0);
  const std::vector<Posted> expected = {step(3), step(1), step(2), step(4), step(5), step(5), step(5), result(18)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  expect_old_key(k, before);
}

struct TaxCase {
  const char* name;
  const char* reply;  // "" keeps the record the service holds
  const char* record;  // a taxpayer record to hold, or ""
  int code;
};
void PrintTo(const TaxCase& c, std::ostream* os) { *os << c.name; }

class TaxReply : public RenewTest, public ::testing::WithParamInterface<TaxCase> {};

TEST_P(TaxReply, EndsTheUpdateWithItsCode) {
  const TaxCase c = GetParam();
  Key k = make_key("TAX1", true, kSubject);
  const softtoken::Container before = container_of(k.serial);
  Peer ra("fake-ra"), tax("fake-tax");
  if (*c.reply) tax.replies(c.reply);
  if (*c.record) tax.post("/_control/record", c.record);
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_UPDATE, tax.url("/tax/query?code=")), 0);
  const std::vector<Posted> expected = {step(3, 1), step(1, 1), step(40, 1), result(c.code, 1)};
  EXPECT_EQ(posted(), expected) << describe(posted());
  EXPECT_EQ(ra.received().size(), 0u);
  expect_old_key(k, before);
}

const TaxCase kTaxCases[] = {
    {"NoCode", "raw:__NO_CODE__", "", 38},
    {"ServerException", "raw:__JAVA_EXCEPTION__", "", 42},
    {"TimeOut", "raw:__TIME_OUT__", "", 41},
    {"EmptyAnswer", "raw:", "", 43},
    {"MsgZero", "json:{\"msg\":\"0\",\"data\":[{\"djxh\":\"1\",\"swglm\":\"2\"}]}", "", 38},
    {"NumberMember", "json:{\"data\":[{\"djxh\":12345}]}", "", 44},
    {"TwoTaxpayers", "json:{\"data\":[{\"djxh\":\"1\"},{\"djxh\":\"2\"}]}", "", 45},
    {"NullData", "json:{\"data\":null}", "", 46},
    {"EmptyArray", "json:{\"data\":[]}", "", 46},
    {"BrokenJson", "json:{\"data\":[{\"djxh\":", "", 46},
    {"NumberElement", "json:{\"data\":[7]}", "", 47},
    {"EmptyDjxh", "json:{\"data\":{\"djxh\":\"\"}}", "", 47},
    {"ClosingServer", "truncate", "", 39},
    {"Unchanged", "", "{\"djxh\":\"10011100000000000009\",\"swglm\":\"110000000000999\"}", 56},
};

INSTANTIATE_TEST_SUITE_P(RenewTax, TaxReply, ::testing::ValuesIn(kTaxCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenewTest, TaxValuesWithSeparatorsStayOneValueEach) {
  Key k = make_key("TAX2", false, kSubject);
  Peer ra("fake-ra"), tax("fake-tax");
  tax.post("/_control/record", "{\"djxh\":\"1001,2.5.4.3=Mallory\",\"swglm\":\"G+1;\\\"x\\\"=2\"}");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_UPDATE, tax.url("/tax/query?code=")), 1) << describe(posted());
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u);
  const std::string subject = got[0]["p10_subject"].asString();
  // Still one common name, and the codes whole in their own attributes.
  EXPECT_NE(subject.find("CN=Error Case"), std::string::npos) << subject;
  EXPECT_EQ(subject.find("Mallory"), subject.rfind("Mallory")) << subject;
  EXPECT_EQ(subject.find("CN=Mallory"), std::string::npos) << subject;
  EXPECT_NE(subject.find("GN=G\\+1\\;\\\"x\\\"=2"), std::string::npos) << subject;
}

TEST_F(RenewTest, SubjectWithoutTaxCodesEndsBeforeTheLookup) {
  Key k = make_key("TAX3", true, {{"C", "CN"}, {"O", "Org"}, {"CN", "No Codes"}});
  Peer ra("fake-ra"), tax("fake-tax");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_UPDATE, tax.url("/tax/query?code=")), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3, 1), step(1, 1), result(53, 1)})) << describe(posted());
  EXPECT_EQ(tax.received().size(), 0u);
}

TEST_F(RenewTest, RegionUpdateGoesOnWithoutTheTaxService) {
  Key k = make_key("TAX4", true, kSubject);
  Peer ra("fake-ra");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_UPDATE_REGION, "http://127.0.0.1:9/tax?code=", "", "R3"), 1)
      << describe(posted());
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u);
  const std::string oid_text = got[0]["members"]["subjectOid"].asString();
  EXPECT_NE(oid_text.find("2.5.4.1113=R3"), std::string::npos) << oid_text;
  EXPECT_EQ(oid_text.find("2.5.4.1111="), std::string::npos) << oid_text;
}

TEST_F(RenewTest, MemberUpdateWithoutLoginCodeEndsAfterTheLogin) {
  Key k = make_key("TAX5", false, kSubject);
  Peer ra("fake-ra");
  EXPECT_EQ(renew(k, ra.url("/ra/renew"), AUTODELAY_UPDATE_MEMBER, "", ""), 0);
  EXPECT_EQ(posted(), (std::vector<Posted>{step(3, 4), step(1, 4), result(61, 4)})) << describe(posted());
}

}  // namespace
