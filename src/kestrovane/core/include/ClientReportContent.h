// What the once-a-start client report says: its certificate and key entries,
// the state it leaves in the working folder, the parts that changed since the
// last report the server took, and the text that goes out. Plain records
// in, records out.
#pragma once

#include <atltime.h>

#include <string>

#include "ClientReport.h"
#include "DriveKey.h"
#include "tagCertInfo.h"

namespace kova {

// The state a report leaves (user_client.dat, user_keys.dat, user_certs.dat):
// the machine part's text, and the key and the certificate entries' texts
// one after the other ("null" for none).
struct ReportState {
  std::wstring client, keys, certs;
};
ReportState ReportStateOf(const ClientInfos& report);

struct ReportChanges {
  bool client = false, certs = false, keys = false;
  bool Any() const { return client || certs || keys; }
};
// Each part that differs, exactly, from the state last kept.
ReportChanges ChangesSince(const ReportState& last, const ClientInfos& report);
// The report as it is sent: the parts that did not change left out.
ClientInfos ReportToSend(const ClientInfos& report, const ReportChanges& changed);

CertItem ReportCertItem(const tagCertInfo& cert);
KeyItem ReportKeyItem(const TAG_KEY_DRV_INFO& driver);

}  // namespace kova
