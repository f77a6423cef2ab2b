// The operation reports' records: a new client id's install, a driver
// operation, a renewal notice.
#include <gtest/gtest.h>

#include <string>

#include "OperationReports.h"

namespace {

TEST(OperationReports, TheInstallReportCarriesTheVersionCutAt255Bytes) {
  const ATL::CTime when(2026, 12, 18, 3, 0, 1);
  const struct {
    std::string version;
    size_t sent;
  } cases[] = {{"3.1.0.7", 7}, {std::string(255, '9'), 255}, {std::string(300, '9'), 255}, {"", 0}};
  for (const auto& c : cases) {
    const ClientInfos r = kova::InstallReport("client-9", c.version, when);
    EXPECT_EQ(r.UUID, L"client-9");
    EXPECT_FALSE(r.hasClientInfo);
    EXPECT_TRUE(r.hasOperation);
    EXPECT_EQ(r.operation.oprObjType, L"00");
    EXPECT_EQ(r.operation.oprObj, L"Kestrovane");
    EXPECT_EQ(r.operation.oprCode, L"00");
    EXPECT_EQ(r.operation.oprObjVerId, std::wstring(c.version.begin(), c.version.begin() + c.sent));
    EXPECT_EQ(r.operation.oprTm, L"2026-12-18 03:00:01");
    EXPECT_EQ(r.operation.oprStat, L"1");
  }
}

TEST(OperationReports, ADriverOperationsCodeAndRecord) {
  const struct {
    int operation;
    const wchar_t* code;
  } codes[] = {{0, L"00"}, {1, L"01"}, {2, L"05"}, {3, L""}, {-1, L""}};
  for (const auto& c : codes) EXPECT_EQ(kova::DriverOperationCode(c.operation), c.code) << c.operation;
  const struct {
    const wchar_t* id;
    bool replaces;
  } ids[] = {{L"vid_8829&pid_0013", true},
             {L"VID_8829&PID_0010", true},
             {L"vid_8829&pid_4001", false},
             {L"usb#vid_8829&pid_0013#1", false}};
  for (const auto& i : ids) EXPECT_EQ(kova::ReplacesDmCspLibrary(i.id), i.replaces);

  const ClientInfos r =
      kova::DriverOperationReport("client-9", L"大明驱动", L"2.0.16.909", L"05", ATL::CTime(2026, 12, 18, 3, 4, 5));
  EXPECT_EQ(r.UUID, L"client-9");
  EXPECT_FALSE(r.hasClientInfo);
  EXPECT_TRUE(r.hasOperation);
  EXPECT_EQ(r.operation.oprObjType, L"01");
  EXPECT_EQ(r.operation.oprObj, L"大明驱动");
  EXPECT_EQ(r.operation.oprCode, L"05");
  EXPECT_EQ(r.operation.oprObjVerId, L"2.0.16.909");
  EXPECT_EQ(r.operation.oprTm, L"2026-12-18 03:04:05");
  EXPECT_EQ(r.operation.oprStat, L"");
}

TEST(OperationReports, ARenewalNoticeCarriesRenewAgentsTextOnlyInAnOperationOfCode09) {
  const CString agent_text(L"证书已更新");
  kova::RenewNoticeFacts facts;
  facts.cert.subject = L"CN=张三,O=某公司";
  facts.cert.serial = L"5A01";
  facts.key_type_name = L"飞天3003";
  facts.version = "3.1.0.7";
  facts.server_port = "8080";
  const struct {
    const wchar_t* opr_code;
    bool with_text;
    const wchar_t* ver;
  } cases[] = {
      {L"09", true, L"5A01,证书已更新"},
      {L"09", false, L"5A01"},
      {L"10", true, L"5A01"},
      {L"", true, L"5A01"},
  };
  for (const auto& c : cases) {
    facts.text = c.with_text ? &agent_text : nullptr;
    const ClientInfos r =
        kova::RenewNoticeReport("client-9", c.opr_code, L"0622", facts, ATL::CTime(2026, 12, 18, 3, 4, 5));
    EXPECT_EQ(r.UUID, L"client-9");
    EXPECT_FALSE(r.hasClientInfo);
    EXPECT_TRUE(r.hasOperation);
    EXPECT_EQ(r.operation.oprCode, c.opr_code);
    EXPECT_EQ(r.operation.oprObjType, L"0622");
    EXPECT_EQ(r.operation.oprObj, L"CN=张三,O=某公司,飞天3003,3.1.0.7,8080");
    EXPECT_EQ(r.operation.oprObjVerId, c.ver) << c.opr_code << c.with_text;
    EXPECT_EQ(r.operation.oprTm, L"2026-12-18 03:04:05");
    EXPECT_EQ(r.operation.oprStat, L"");
  }
}

}  // namespace
