// What of a certificate RenewAgent's record carries, and what the window
// keeps of the renewal last handed over.
#include <gtest/gtest.h>

#include "RenewalRecord.h"

namespace {

tagCertInfo Full() {
  tagCertInfo c;
  c.strAreaInfo = L"澜州";
  c.strCN = L"张三";
  c.tmNotBefore = ATL::CTime(2025, 1, 1, 0, 0, 0);
  c.tmNotAfter = ATL::CTime(2027, 1, 1, 0, 0, 0);
  c.strOU = L"税务";
  c.strOrgSerialNum = L"9137";
  c.strO = L"某公司";
  c.strSerialNum = L"5A01";
  c.nKeyType = 5;
  c.nCertType = 2;
  c.nExpireState = 1;
  c.strPidVid = L"vid_096e&pid_0702";
  c.strBusinessCategory = L"b";
  c.strMember = L"m";
  c.strG = L"g";
  c.strOid1111 = L"1111";
  c.strOid1113 = L"1113";
  c.strOid26 = L"26";
  c.strIssuerCN = L"KOVA CA";
  c.strSubject = L"CN=张三";
  c.nCheckState = 3;
  c.strExtra = L"x";
  return c;
}

TEST(RenewalRecord, TheAgentsRecordCarriesTheNameValidityAndNumbersOnly) {
  const tagCertInfo r = kova::AgentRecordOf(Full());
  const struct {
    const char* field;
    CString got, want;
  } texts[] = {
      {"area", r.strAreaInfo, L"澜州"},
      {"CN", r.strCN, L"张三"},
      {"OU", r.strOU, L"税务"},
      {"org serial", r.strOrgSerialNum, L"9137"},
      {"O", r.strO, L"某公司"},
      {"serial", r.strSerialNum, L"5A01"},
      {"device", r.strPidVid, L""},
      {"member", r.strMember, L""},
      {"G", r.strG, L""},
      {"1111", r.strOid1111, L""},
      {"subject", r.strSubject, L""},
      {"issuer", r.strIssuerCN, L""},
      {"extra", r.strExtra, L""},
  };
  for (const auto& t : texts) EXPECT_EQ(t.got, t.want) << t.field;
  EXPECT_EQ(r.tmNotBefore, ATL::CTime(2025, 1, 1, 0, 0, 0));
  EXPECT_EQ(r.tmNotAfter, ATL::CTime(2027, 1, 1, 0, 0, 0));
  EXPECT_EQ(r.nKeyType, 0);
  EXPECT_EQ(r.nCertType, 0);
  EXPECT_EQ(r.nExpireState, 0);
}

TEST(RenewalRecord, TheSlotKeepsTheLastCertificatesNameSerialKeyAreaAndSubject) {
  kova::RenewalRecordSlot slot;
  EXPECT_TRUE(slot.Get().cn.IsEmpty());
  slot.Set(Full());
  tagCertInfo other;
  other.strCN = L"李四";
  slot.Set(other);
  slot.Set(Full());
  const kova::RenewedCert got = slot.Get();
  EXPECT_EQ(got.cn, CString(L"张三"));
  EXPECT_EQ(got.serial, CString(L"5A01"));
  EXPECT_EQ(got.device_id, CString(L"vid_096e&pid_0702"));
  EXPECT_EQ(got.area, CString(L"澜州"));
  EXPECT_EQ(got.subject, CString(L"CN=张三"));
}

}  // namespace
