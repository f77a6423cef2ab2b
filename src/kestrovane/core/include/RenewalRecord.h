// The certificate of the renewal last handed to RenewAgent: the fields its
// record carries to RenewAgent, and the window's copy that the renewal
// reports and the 404 list read from other threads.
#pragma once

#include <atlstr.h>

#include "annotated_mutex.h"
#include "tagCertInfo.h"

namespace kova {

// The fields of a certificate that RenewAgent's record of a renewal carries
// (the update adds its own); every other field is left empty.
tagCertInfo AgentRecordOf(const tagCertInfo& cert);

struct RenewedCert {
  CString cn, serial, device_id, area, subject;
};

class RenewalRecordSlot {
 public:
  void Set(const tagCertInfo& cert);
  RenewedCert Get() const;

 private:
  mutable Mutex mu_;
  RenewedCert cert_ GUARDED_BY(mu_);
};

}  // namespace kova
