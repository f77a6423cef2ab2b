#include "TabDriverPage.h"

#include "CUser.h"
#include "KovaLogging.h"

void CtabDriverpage::SetStartBtn() {}

void CtabDriverpage::OnDriverItemMessage(DriverItemRow* row) {
  if (row) m_driverList.push_back(row->info);
  delete row;
}

void CtabDriverpage::ClearList() { m_driverList.clear(); }

void CtabDriverpage::OnDriverOperationResult(WPARAM, DriverItemRow* record) { delete record; }

void CtabDriverpage::RunDriverOperation(const CString& device_id, int mode) {
  CUser user;
  LOG(INFO) << "driver operation " << mode << " for " << user.WStrToStr(device_id.GetString());
}

int CtabDriverpage::OnKeyRemoved(std::vector<tagCertInfo>, CString) { return 0; }

void CtabDriverpage::OnCheck() {}
