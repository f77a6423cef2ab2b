// The renewal flows' and the server search's decisions, case by case, without
// a window, a module or a server.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CUser.h"
#include "IRenewAgent.h"
#include "RenewCodeText.h"
#include "RenewalDecision.h"
#include "ServerSearch.h"

namespace {

tagCertInfo Cert(const wchar_t* cn, const wchar_t* pid_vid = L"VID_1234&PID_5678", const wchar_t* oid1111 = L"",
                 const wchar_t* serial = L"5A01") {
  tagCertInfo c;
  c.strCN = cn;
  c.strPidVid = pid_vid;
  c.strOid1111 = oid1111;
  c.strSerialNum = serial;
  return c;
}

using kova::KeyCertPick;

TEST(RenewalDecision, TheKeysOneCertificateOrWhyThereIsNone) {
  struct Case {
    const char* what;
    std::vector<tagCertInfo> list;
    KeyCertPick pick;
    size_t index;
  };
  const Case cases[] = {
      {"empty", {}, KeyCertPick::kNoCertificate, 0},
      {"one", {Cert(L"甲")}, KeyCertPick::kTaken, 0},
      {"one without a device id", {Cert(L"甲", L"")}, KeyCertPick::kNoKeyType, 0},
      {"a pair, names in other case", {Cert(L"Ab"), Cert(L"aB")}, KeyCertPick::kTaken, 0},
      {"a pair of two users", {Cert(L"甲"), Cert(L"乙")}, KeyCertPick::kNotOneCertificate, 0},
      {"three, the first with 1111",
       {Cert(L"甲(签名)", L"d", L"1"), Cert(L"甲(加密)"), Cert(L"甲")},
       KeyCertPick::kTaken,
       0},
      {"three, the first without 1111", {Cert(L"甲(签名)"), Cert(L"甲(加密)"), Cert(L"甲")}, KeyCertPick::kTaken, 1},
      {"three, the one taken without a device id",
       {Cert(L"甲"), Cert(L"甲(x)", L""), Cert(L"甲")},
       KeyCertPick::kNoKeyType,
       1},
      {"three, the first without a device id",
       {Cert(L"甲", L""), Cert(L"甲"), Cert(L"甲")},
       KeyCertPick::kNotOneCertificate,
       0},
      {"three, another base name", {Cert(L"甲"), Cert(L"甲(x)"), Cert(L"乙(x)")}, KeyCertPick::kNotOneCertificate, 0},
      {"four of one name", {Cert(L"甲"), Cert(L"甲"), Cert(L"甲"), Cert(L"甲")}, KeyCertPick::kNotOneCertificate, 0},
  };
  for (const Case& c : cases) {
    const kova::KeyCertChoice choice = kova::PickKeyCert(c.list);
    EXPECT_EQ(choice.pick, c.pick) << c.what;
    if (c.pick == KeyCertPick::kTaken || c.pick == KeyCertPick::kNoKeyType) {
      EXPECT_EQ(choice.index, c.index) << c.what;
    }
  }
}

TEST(RenewalDecision, TheUpdatesKindAndLoginCode) {
  const std::string k20(20, '1');
  struct Case {
    const char* what;
    int type;
    const char* login_code;
    const char* bureau_code;
    std::string oid1111;
    const wchar_t* member;
    bool listed_404;
    bool looks_up;
    int want_type;
    const char* want_code;
  };
  const Case cases[] = {
      {"manual, codes equal", AUTODELAY_UPDATE, "", "G1", k20, L"G1", false, true, AUTODELAY_UPDATE, "G1"},
      {"manual, mismatch", AUTODELAY_UPDATE, "", "G2", k20, L"G1", false, true, AUTODELAY_UPDATE_MEMBER, "G2"},
      {"manual, mismatch but no 20-character 1111", AUTODELAY_UPDATE, "", "G2", "123", L"G1", false, true,
       AUTODELAY_UPDATE, "G2"},
      {"manual, nothing found", AUTODELAY_UPDATE, "", "", k20, L"G1", false, true, AUTODELAY_UPDATE, ""},
      {"regional keeps its code", AUTODELAY_UPDATE_REGION, "KS01", "", k20, L"G1", false, true, AUTODELAY_UPDATE_REGION,
       "KS01"},
      {"regional keeps its code when the bureau's is equal", AUTODELAY_UPDATE_REGION, "KS01", "G1", k20, L"G1", false,
       true, AUTODELAY_UPDATE_REGION, "KS01"},
      {"regional with a mismatch", AUTODELAY_UPDATE_REGION, "KS01", "G2", k20, L"G1", false, true,
       AUTODELAY_UPDATE_MEMBER, "G2"},
      {"mismatch brought by the check", AUTODELAY_UPDATE_MEMBER, "G2", "", k20, L"G1", false, false,
       AUTODELAY_UPDATE_MEMBER, "G2"},
      {"member without a code looks up", AUTODELAY_UPDATE_MEMBER, "", "G3", k20, L"G3", false, true,
       AUTODELAY_UPDATE_MEMBER, "G3"},
      {"a 404 user wins over a mismatch", AUTODELAY_UPDATE, "", "G2", k20, L"G1", true, true, AUTODELAY_UPDATE_404,
       "G2"},
      {"a 404 user wins over the check's mismatch", AUTODELAY_UPDATE_MEMBER, "G2", "", k20, L"G1", true, false,
       AUTODELAY_UPDATE_404, "G2"},
  };
  for (const Case& c : cases) {
    tagCertInfo cert = Cert(L"甲", L"d", L"");
    cert.strOid1111 = CString(std::wstring(c.oid1111.begin(), c.oid1111.end()).c_str());
    cert.strMember = c.member;
    EXPECT_EQ(kova::UpdateLooksUpLoginCode(c.type, c.login_code), c.looks_up) << c.what;
    const kova::UpdateKind kind = kova::ChooseUpdateKind(c.type, c.login_code, c.bureau_code, cert, c.listed_404);
    EXPECT_EQ(kind.type, c.want_type) << c.what;
    EXPECT_EQ(kind.login_code, c.want_code) << c.what;
  }
}

TEST(RenewalDecision, TheRegionalUpdatesLoginCode) {
  // The list file is in the ANSI code page, as the names it holds.
  CUser user;
  const std::map<std::string, std::string> users = {{"KS000001", user.WStrToStr(L"甲")},
                                                    {"KS000002", user.WStrToStr(L"乙")}};
  const std::wstring not_found =
      L"柯斯翎没有查到该证书,请执行主界面的“证书更新”，如果失败，请参考业务指南，到就近的CA网点更新证书";
  struct Case {
    const char* what;
    const wchar_t* cn;
    const wchar_t* oid1111;
    const wchar_t* oid1113;
    const char* code;
    std::wstring refusal;
  };
  const Case cases[] = {
      {"the code it carries", L"丙", L"KS000002", L"", "KS000002", L""},
      {"a code the list lacks", L"甲", L"KS000009", L"", "", not_found},
      {"the code of its name", L"乙", L"12345678901234567890", L"", "KS000002", L""},
      {"a name the list lacks", L"丙", L"12345678901234567890", L"", "", not_found},
      {"updated before", L"甲", L"12345678901234567890", L"20240101", "", L"该证书已经更新完成，不需要再更新！"},
      {"no Kunshan certificate", L"甲", L"", L"", "", L"您的证书不是昆山社保的证书，请执行主界面上的“证书更新”功能！"},
      {"a Kunshan update done", L"甲", L"", L"20240101", "",
       L"您的证书已经做过昆山社保特有的“证书更新”，请执行主界面上的“证书更新”功能！"},
  };
  for (const Case& c : cases) {
    tagCertInfo cert = Cert(c.cn, L"d", c.oid1111);
    cert.strOid1113 = c.oid1113;
    const kova::KsLoginCode got = kova::ChooseKsLoginCode(cert, users);
    EXPECT_EQ(got.code, c.code) << c.what;
    EXPECT_EQ(got.refusal, c.refusal) << c.what;
  }
}

TEST(RenewalDecision, TheUpdatesAddresses) {
  const UrlServiceInfo remote{"remote", "/ra/update?op=1", "area=3 2|x", "", ""};
  const UrlServiceInfo bare{"remote", "/ra/update?op=1", "", "", ""};
  const UrlServiceInfo local{"local", "http://127.0.0.1:9/ra", "area=3", "", ""};
  const kova::ServerAddress current{"http://cur", "8181"};
  const kova::ServerAddress update{"http://upd", ""};
  const kova::ServerAddress nowhere{"", "8181"};
  struct Case {
    const char* what;
    const UrlServiceInfo* service;
    bool listed_404;
    kova::ServerAddress current, update;
    const char* want;
  };
  const Case cases[] = {
      {"no service", nullptr, false, current, update, ""},
      {"current server, extra text escaped", &remote, false, current, update,
       "http://cur:8181/ra/update?op=1&area=3%202%7Cx"},
      {"no extra text", &bare, false, current, update, "http://cur:8181/ra/update?op=1"},
      {"no current server", &remote, false, nowhere, update, ""},
      {"404 user on the update server's own port",
       &remote,
       true,
       current,
       {"http://upd", "9000"},
       "http://upd:9000/ra/update?op=1&ext=UPDATE_NO_VERIFY"},
      {"404 user on the default port", &remote, true, current, update,
       "http://upd:8186/ra/update?op=1&ext=UPDATE_NO_VERIFY"},
      {"404 user without an update server", &remote, true, current, nowhere, ""},
      {"local service as written", &local, false, current, update, "http://127.0.0.1:9/ra"},
      {"local service as written for a 404 user", &local, true, nowhere, nowhere, "http://127.0.0.1:9/ra"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kova::CertUpdateUrl(c.service, c.listed_404, c.current, c.update), c.want) << c.what;
  EXPECT_EQ(kova::UrlWithExtra(&remote, current), "http://cur:8181/ra/update?op=1&area=3%202%7Cx");
  EXPECT_EQ(kova::UrlWithExtra(&local, current), "http://127.0.0.1:9/ra");
  EXPECT_EQ(kova::UrlWithExtra(nullptr, current), "");
}

TEST(RenewalDecision, WhatTheCheckOffers) {
  struct Case {
    int days;
    const wchar_t* prompt;
  };
  const Case cases[] = {
      {91, L""},
      {90, L"您的证书还有 90 天就过期了，建议立即延期！点击“确定”继续操作！"},
      {0, L"您的证书还有 0 天就过期了，建议立即延期！点击“确定”继续操作！"},
      {-1, L"证书已过期，请及时延期，过期无法正常使用。 请问是否现在延期？"},
  };
  for (const Case& c : cases) EXPECT_EQ(kova::ExtensionPrompt(c.days), c.prompt) << c.days;

  tagCertInfo cert = Cert(L"甲", L"d", L"12345678901234567890");
  EXPECT_TRUE(kova::CheckComparesTaxData(0, cert, true));
  EXPECT_FALSE(kova::CheckComparesTaxData(1, cert, true)) << "only at a key's arrival";
  EXPECT_FALSE(kova::CheckComparesTaxData(0, cert, false)) << "only a tax bureau's certificate";
  cert.strOid1111 = L"1234567890123456789";
  EXPECT_FALSE(kova::CheckComparesTaxData(0, cert, true)) << "only a 20-character registration number";
  EXPECT_TRUE(kova::TaxDataDiffers(L"G2", L"G1"));
  EXPECT_FALSE(kova::TaxDataDiffers(L"G1", L"G1"));
  EXPECT_FALSE(kova::TaxDataDiffers(L"", L"G1")) << "a failed look-up is no mismatch";
}

using kova::OutsideRefusal;

TEST(RenewalDecision, AnOutsideRequestsRefusalsInTheirOrder) {
  struct Case {
    const char* what;
    kova::OutsideRequest request;
    OutsideRefusal want;
  };
  const Case cases[] = {
      {"extension", {false, "5A01", "20300115", false, false}, OutsideRefusal::kNone},
      {"update needs no end date", {true, "5A01", "", false, false}, OutsideRefusal::kNone},
      {"no serial before all", {false, "", "", true, true}, OutsideRefusal::kNoSerial},
      {"no end date before the re-plug", {false, "5A01", "", true, true}, OutsideRefusal::kNoEndDate},
      {"re-plug before a bad end date", {false, "5A01", "20300231", true, true}, OutsideRefusal::kReplugFirst},
      {"bad end date before busy", {false, "5A01", "2030-1-1", false, true}, OutsideRefusal::kBadEndDate},
      {"busy extension", {false, "5A01", "20300115", false, true}, OutsideRefusal::kBusy},
      {"update re-plug before busy", {true, "5A01", "x", true, true}, OutsideRefusal::kReplugFirst},
      {"busy update", {true, "5A01", "", false, true}, OutsideRefusal::kBusy},
  };
  for (const Case& c : cases) EXPECT_EQ(kova::CheckOutsideRequest(c.request).refusal, c.want) << c.what;
  const kova::OutsideCheck ok = kova::CheckOutsideRequest({false, "5A01", "20300115", false, false});
  EXPECT_EQ(ok.end, ATL::CTime(2030, 1, 15, 0, 0, 0, -1));

  struct Code {
    OutsideRefusal refusal;
    const char* code;
  };
  const Code codes[] = {{OutsideRefusal::kNoCertificate, "-20001"},
                        {OutsideRefusal::kSerialNotOnKey, "-20002"},
                        {OutsideRefusal::kNotOneCertificate, "-20003"},
                        {OutsideRefusal::kNoKeyType, "-20004"},
                        {OutsideRefusal::kNoKeyControl, "-20005"},
                        {OutsideRefusal::kNoSerial, "-20006"},
                        {OutsideRefusal::kNoEndDate, "-20007"},
                        {OutsideRefusal::kNoRenewAgent, "-20008"},
                        {OutsideRefusal::kBusy, "-20009"},
                        {OutsideRefusal::kBadEndDate, "-20010"},
                        {OutsideRefusal::kReplugFirst, "-20012"}};
  for (const Code& c : codes) {
    EXPECT_EQ(kova::OutsideRefusalCode(c.refusal), c.code);
    EXPECT_NE(std::wstring(kova::OutsideRefusalLog(c.refusal)), L"") << c.code;
  }
}

TEST(RenewalDecision, AnOutsideRequestsCertificate) {
  struct Case {
    const char* what;
    std::vector<tagCertInfo> list;
    std::string serial;
    OutsideRefusal want;
    size_t index;
  };
  const Case cases[] = {
      {"none", {}, "5A01", OutsideRefusal::kNoCertificate, 0},
      {"two users", {Cert(L"甲"), Cert(L"乙")}, "5A01", OutsideRefusal::kNotOneCertificate, 0},
      {"no device id", {Cert(L"甲", L"")}, "5A01", OutsideRefusal::kNoKeyType, 0},
      {"serial of the one", {Cert(L"甲")}, "5a01", OutsideRefusal::kNone, 0},
      {"a part of the serial", {Cert(L"甲")}, "5A0", OutsideRefusal::kSerialNotOnKey, 0},
      {"serial of the key's other certificate",
       {Cert(L"甲(签名)", L"d", L"", L"AA"), Cert(L"甲(加密)", L"d", L"", L"BB"), Cert(L"甲", L"d", L"", L"CC")},
       "cc",
       OutsideRefusal::kNone,
       1},
  };
  for (const Case& c : cases) {
    size_t index = 99;
    EXPECT_EQ(kova::PickOutsideCert(c.list, c.serial, &index), c.want) << c.what;
    if (c.want == OutsideRefusal::kNone) {
      EXPECT_EQ(index, c.index) << c.what;
    }
  }
}

TEST(RenewalDecision, EndDatesAreDaysOfTheCalendar) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"20240229", true}, {"20230229", false},  {"21000229", false}, {"20000229", true},
                        {"19700101", true}, {"19691231", false},  {"20251301", false}, {"20250100", false},
                        {"2025011", false}, {"202501011", false}, {"2025O101", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(kova::ParseEndDate(c.text, nullptr), c.ok) << c.text;
}

using kova::RenewKind;

TEST(RenewCodes, OneTableGivesBothKindsTheirTexts) {
  struct Case {
    int code;
    RenewKind kind;
    const wchar_t* text;
    bool online;
  };
  const Case cases[] = {
      {AUTODELAY_OK, RenewKind::kExtension, L"自动延期成功!", false},
      {AUTODELAY_OK, RenewKind::kUpdate, L"证书更新成功!", false},
      {AUTODELAY_E_NOT_TAX_BUREAU, RenewKind::kUpdate,
       L"该项目不支持证书更新。提醒：证书更新只支持国税和地税的证书，另外务必拔出其它不需要更新的CA证书。", false},
      {AUTODELAY_STEP_LOGIN_CODE, RenewKind::kUpdate, L"正在查询国税登录码，请稍候...", false},
      {AUTODELAY_E_PIN, RenewKind::kExtension,
       LR"(延期失败! 原因：证书登录失败！ 请重新插入key或执行"在线延期"功能重新延期。)", true},
      {AUTODELAY_E_PIN, RenewKind::kUpdate,
       LR"(更新失败! 原因：证书登录失败！ 请重新插入CA证书，再次执行"证书更新"功能！)", false},
      {AUTODELAY_E_NOT_FREE, RenewKind::kUpdate, L"更新失败！ 原因：您的证书不是免费证书，请到更新网站手动更新!",
       false},
      // codes without a text of their kind read as the kind's general failure
      {AUTODELAY_E_TAX_TIMEOUT, RenewKind::kExtension, LR"(延期失败，请重试或请执行"在线延期"功能。)", false},
      {AUTODELAY_E_NOT_IN_WLIST, RenewKind::kUpdate, L"更新失败！ 未知错误. 请重试", false},
      {AUTODELAY_TAX_DONE, RenewKind::kUpdate, L"更新失败！ 未知错误. 请重试", false},
      {-1, RenewKind::kExtension, LR"(延期失败，请重试或请执行"在线延期"功能。)", false},
  };
  for (const Case& c : cases) {
    const kova::RenewCodeText t = kova::RenewText(c.code, c.kind);
    EXPECT_EQ(t.text, c.text) << c.code;
    EXPECT_EQ(t.online, c.online) << c.code;
  }
  // The texts naming the authority's site and telephone take the settings'
  // fallbacks when the program folder has none.
  const kova::RenewCodeText site = kova::RenewText(AUTODELAY_E_NOT_FREE, RenewKind::kExtension);
  EXPECT_TRUE(site.online);
  EXPECT_NE(site.text.find(L"www.kova-ca.cn"), std::wstring::npos);
  EXPECT_NE(kova::RenewText(AUTODELAY_E_NOT_IN_WLIST, RenewKind::kExtension).text.find(L"0519-85588888"),
            std::wstring::npos);
}

TEST(RenewCodes, EveryPostedResultHasAnUpdateTextOfItsOwn) {
  // A result missing from the table would reach the user as "未知错误", one
  // keyed twice as another's text.
  const int posted[] = {AUTODELAY_OK,
                        AUTODELAY_E_EXCEPTION,
                        AUTODELAY_E_NO_URL,
                        AUTODELAY_E_NO_CONTROL,
                        AUTODELAY_E_LOGIN,
                        AUTODELAY_E_PIN,
                        AUTODELAY_E_SIGN,
                        AUTODELAY_E_P10,
                        AUTODELAY_E_NO_OLD_CERT,
                        AUTODELAY_E_TRANSFER,
                        AUTODELAY_E_RA_MINUS1,
                        AUTODELAY_E_NOT_FREE,
                        AUTODELAY_E_RA_1002,
                        AUTODELAY_E_NO_OLD_RECORD,
                        AUTODELAY_E_ISSUE_FAILED,
                        AUTODELAY_E_NO_TRANSACTION,
                        AUTODELAY_E_NO_SIGN_CERT,
                        AUTODELAY_E_NO_ENC_CERT,
                        AUTODELAY_E_NO_PRIVATE_KEY,
                        AUTODELAY_E_WRITE_SIGN,
                        AUTODELAY_E_WRITE_ENC,
                        AUTODELAY_E_IMPORT_KEY,
                        AUTODELAY_E_ZRP90019,
                        AUTODELAY_E_WLIST,
                        AUTODELAY_E_NULL_CERT,
                        AUTODELAY_E_ZRP20007,
                        AUTODELAY_E_ZRP2000,
                        AUTODELAY_E_TAX_EXCEPTION,
                        AUTODELAY_E_TAX_NO_CODE,
                        AUTODELAY_E_TAX_TRANSFER,
                        AUTODELAY_E_TAX_TIMEOUT,
                        AUTODELAY_E_TAX_SERVER,
                        AUTODELAY_E_TAX_EMPTY,
                        AUTODELAY_E_TAX_UNREADABLE,
                        AUTODELAY_E_TAX_MANY,
                        AUTODELAY_E_TAX_NONE,
                        AUTODELAY_E_TAX_NO_DJXH,
                        AUTODELAY_E_TAX_NO_CODES,
                        AUTODELAY_E_KEY_LIMIT,
                        AUTODELAY_E_JAVA_EXCEPTION,
                        AUTODELAY_E_TAX_UNCHANGED,
                        AUTODELAY_E_NOT_TAX_BUREAU,
                        AUTODELAY_E_ZRP90009,
                        AUTODELAY_E_NO_MEMBER};
  const std::wstring unknown = kova::RenewText(-1, RenewKind::kUpdate).text;
  std::set<std::wstring> texts;
  for (int code : posted) {
    const std::wstring text = kova::RenewText(code, RenewKind::kUpdate).text;
    EXPECT_NE(text, unknown) << code;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(posted));
}

// A scripted world of servers: which answer, what the pass did.
class ScriptedServers : public kova::ServerProbe {
 public:
  ScriptedServers(int current, std::set<int> answering, int stop_after = -1)
      : current_(current), answering_(std::move(answering)), stop_after_(stop_after) {}
  bool Stopping() override { return stop_after_ >= 0 && static_cast<int>(tried_.size()) >= stop_after_; }
  bool ProbeCurrent() override {
    tried_.push_back(current_);
    return answering_.count(current_) != 0;
  }
  void MakeCurrent(int index) override { current_ = index; }
  const std::vector<int>& tried() const { return tried_; }
  int current() const { return current_; }

 private:
  int current_;
  std::set<int> answering_;
  int stop_after_;
  std::vector<int> tried_;
};

TEST(ServerSearch, APassTriesTheCurrentServerThenTheCircleAfterTheStart) {
  struct Case {
    const char* what;
    int start, count, current;
    std::set<int> answering;
    int stop_after;
    bool answered;
    std::vector<int> tried, failed;
  };
  const Case cases[] = {
      {"the current one answers", 1, 3, 1, {1}, -1, true, {1}, {}},
      {"the next one answers", 1, 4, 1, {2}, -1, true, {1, 2}, {1}},
      {"the circle wraps", 2, 4, 2, {0}, -1, true, {2, 3, 0}, {2, 3}},
      {"none answers", 1, 3, 1, {}, -1, false, {1, 2, 0}, {1, 2, 0}},
      // after a pass without an answer the last one tried is current
      {"a later pass", 1, 3, 0, {}, -1, false, {0, 2, 0}, {1, 2, 0}},
      {"a later pass finds the start server", 1, 3, 0, {1}, -1, false, {0, 2, 0}, {1, 2, 0}},
      {"the program ends", 0, 4, 0, {}, 2, false, {0, 1}, {0, 1}},
      {"an empty list", 0, 0, 0, {}, -1, false, {0}, {}},
      {"a start index outside the list", 5, 2, 5, {1}, -1, true, {5, 0, 1}, {0}},
  };
  for (const Case& c : cases) {
    ScriptedServers servers(c.current, c.answering, c.stop_after);
    const kova::ServerPass pass = kova::SearchServers(c.start, c.count, servers);
    EXPECT_EQ(pass.answered, c.answered) << c.what;
    EXPECT_EQ(servers.tried(), c.tried) << c.what;
    EXPECT_EQ(pass.failed, c.failed) << c.what;
  }
}

}  // namespace
