#include "TabCertPage.h"

#include "KovaLogging.h"

void CTabCertPage::OnCertItemMessage(WPARAM, CertItemRow* row) {
  if (row) m_certList.push_back(row->cert);
  delete row;
}

void CTabCertPage::OnCheckBegin() { LOG(INFO) << "certificate check begins"; }

void CTabCertPage::SetStartBtn(int) {}

void CTabCertPage::OnRootCheck() {}
