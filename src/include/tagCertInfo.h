// The certificate record of the certificate-store module, shared by value.
#pragma once

#include <atlstr.h>
#include <atltime.h>

struct tagCertInfo {
  CString strAreaInfo;
  CString strCN;
  ATL::CTime tmNotBefore;
  ATL::CTime tmNotAfter;
  CString strOU;
  CString strOrgSerialNum;
  CString strO;
  CString strSerialNum;
  int nKeyType = 0;
  int nCertType = 0;
  int nExpireState = 0;
  CString strPidVid;
  CString strBusinessCategory;
  CString strMember;
  CString strG;
  CString strOid1111;
  CString strOid1113;
  CString strOid26;
  CString strIssuerCN;
  CString strSubject;
  int nCheckState = 0;
  CString strExtra;
  ~tagCertInfo() {}
};
