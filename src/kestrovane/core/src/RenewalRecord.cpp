#include "RenewalRecord.h"

namespace kova {

tagCertInfo AgentRecordOf(const tagCertInfo& cert) {
  tagCertInfo record;
  record.strAreaInfo = cert.strAreaInfo;
  record.strCN = cert.strCN;
  record.tmNotBefore = cert.tmNotBefore;
  record.tmNotAfter = cert.tmNotAfter;
  record.strOU = cert.strOU;
  record.strOrgSerialNum = cert.strOrgSerialNum;
  record.strO = cert.strO;
  record.strSerialNum = cert.strSerialNum;
  return record;
}

void RenewalRecordSlot::Set(const tagCertInfo& cert) {
  MutexLock lock(mu_);
  cert_.cn = cert.strCN;
  cert_.serial = cert.strSerialNum;
  cert_.device_id = cert.strPidVid;
  cert_.area = cert.strAreaInfo;
  cert_.subject = cert.strSubject;
}

RenewedCert RenewalRecordSlot::Get() const {
  MutexLock lock(mu_);
  return cert_;
}

}  // namespace kova
