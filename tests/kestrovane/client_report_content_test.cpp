// The client report's content: its entries, the state it leaves, the parts
// found changed and the report that goes out.
#include <gtest/gtest.h>

#include <string>

#include "ClientReportContent.h"

namespace {

ClientInfos Report(const wchar_t* os, std::vector<std::wstring> key_ids, std::vector<std::wstring> cert_ids) {
  ClientInfos r;
  r.UUID = L"uuid-1";
  r.hasClientInfo = true;
  r.systemInfo.SYSTEM = os;
  r.systemInfo.VER = L"3.1.0.7";
  for (const auto& k : key_ids) {
    KeyItem item;
    item.DRIVER_ID = k;
    r.keys.push_back(item);
  }
  for (const auto& c : cert_ids) {
    CertItem item;
    item.serialNum = c;
    r.certs.push_back(item);
  }
  return r;
}

TEST(ClientReportContent, OnlyThePartsThatDifferFromTheKeptStateGoOut) {
  const ClientInfos last = Report(L"Win10", {L"k1"}, {L"c1", L"c2"});
  const kova::ReportState kept = kova::ReportStateOf(last);
  const struct {
    const char* what;
    kova::ReportState state;
    ClientInfos now;
    bool client, keys, certs;
  } cases[] = {
      {"the same", kept, last, false, false, false},
      {"another system", kept, Report(L"Win11", {L"k1"}, {L"c1", L"c2"}), true, false, false},
      {"a key more", kept, Report(L"Win10", {L"k1", L"k2"}, {L"c1", L"c2"}), false, true, false},
      {"the certificates in another order", kept, Report(L"Win10", {L"k1"}, {L"c2", L"c1"}), false, false, true},
      {"no certificate now", kept, Report(L"Win10", {L"k1"}, {}), false, false, true},
      {"a case differs", kept, Report(L"win10", {L"k1"}, {L"c1", L"c2"}), true, false, false},
      {"nothing kept", kova::ReportState{}, last, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kova::ReportChanges changed = kova::ChangesSince(c.state, c.now);
    EXPECT_EQ(changed.client, c.client);
    EXPECT_EQ(changed.keys, c.keys);
    EXPECT_EQ(changed.certs, c.certs);
    EXPECT_EQ(changed.Any(), c.client || c.keys || c.certs);
    const ClientInfos sent = kova::ReportToSend(c.now, changed);
    EXPECT_EQ(sent.UUID, c.now.UUID);
    EXPECT_EQ(sent.hasClientInfo, c.client);
    EXPECT_EQ(sent.keys.size(), c.keys ? c.now.keys.size() : 0u);
    EXPECT_EQ(sent.certs.size(), c.certs ? c.now.certs.size() : 0u);
  }
  // Empty lists are kept as "null"; a list as its entries' texts one after the other.
  const kova::ReportState none = kova::ReportStateOf(Report(L"Win10", {}, {}));
  EXPECT_EQ(none.keys, L"null");
  EXPECT_EQ(none.certs, L"null");
  EXPECT_EQ(kept.client, last.systemInfo.ToJson());
  EXPECT_EQ(kept.certs, last.certs[0].ToJson() + last.certs[1].ToJson());
}

TEST(ClientReportContent, TheEntriesOfACertificateAndOfADriver) {
  tagCertInfo c;
  c.strSerialNum = L"5A01";
  c.strOU = L"税务";
  c.strAreaInfo = L"澜州";
  c.strOrgSerialNum = L"9137";
  c.strO = L"某公司";
  c.strCN = L"张三";
  c.tmNotBefore = ATL::CTime(2025, 1, 2, 3, 4, 5);
  c.tmNotAfter = ATL::CTime(2027, 11, 30, 23, 59, 59);
  c.nCertType = 2;
  c.nExpireState = 3;
  c.strPidVid = L"vid_055c&pid_e618";
  const CertItem item = kova::ReportCertItem(c);
  EXPECT_EQ(item.UDID, L"");
  EXPECT_EQ(item.certId, L"5A01");
  EXPECT_EQ(item.serialNum, L"5A01");
  EXPECT_EQ(item.certOu, L"税务");
  EXPECT_EQ(item.certArithmetic, -1);
  EXPECT_EQ(item.certcharging, -1);
  EXPECT_EQ(item.certIssuedTm, L"2025-01-02 03:04:05");
  EXPECT_EQ(item.certInvalidTm, L"2027-11-30 23:59:59");
  EXPECT_EQ(item.cityCode, L"澜州");
  EXPECT_EQ(item.orgSerial, L"9137");
  EXPECT_EQ(item.orgName, L"某公司");
  EXPECT_EQ(item.name, L"张三");
  EXPECT_EQ(item.certType, 2);
  EXPECT_EQ(item.certValid, 3);
  EXPECT_EQ(item.KEYPIDVID, L"vid_055c&pid_e618");

  TAG_KEY_DRV_INFO d;
  d.DriverId = L"7";
  d.PidVid = L"vid_1&pid_2";
  d.DriverName = L"驱动";
  d.InstallPath = L"C:\\drv";
  d.CurrentVersion = L"1.0.0.1";
  d.NewVersion = L"2.0.0.0";
  d.InstallState = L"1";
  d.ProcessName = L"drv.exe";
  d.InstallTime = L"2026-12-01";
  const KeyItem k = kova::ReportKeyItem(d);
  EXPECT_EQ(k.ID, L"");
  EXPECT_EQ(k.DRIVER_ID, L"7");
  EXPECT_EQ(k.PIDVID, L"vid_1&pid_2");
  EXPECT_EQ(k.DRIVER_NAME, L"驱动");
  EXPECT_EQ(k.DRIVER_PATH, L"C:\\drv");
  EXPECT_EQ(k.DRIVER_VER, L"1.0.0.1");  // the installed one, not the one offered
  EXPECT_EQ(k.DRIVER_STATUS, L"1");
  EXPECT_EQ(k.DRIVER_PROCESS, L"drv.exe");
  EXPECT_EQ(k.DRIVER_INSTALLTM, L"2026-12-01");
}

}  // namespace
