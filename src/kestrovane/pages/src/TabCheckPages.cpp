#include "TabCheckPages.h"

#include "KovaLogging.h"

void CTabAllCheck::StartCheck(int mode) {
  m_checkMode = mode;
  ++m_checkCount;
  LOG(INFO) << "one-click check, mode " << mode;
}

void CTabAllCheck::ClearList() {}
void CTabAllCheck::AddControlItem(tagOCXControlInfo* info) { delete info; }
void CTabAllCheck::AddControlSection() {}
void CTabAllCheck::AddDriverItem(UINT, WPARAM, LPARAM) {}
void CTabAllCheck::AddDriverSection() {}
void CTabAllCheck::AddBrowserSection() {}
void CTabAllCheck::OnAddIECheckListItem(tagIeOpt* option) { delete option; }
void CTabAllCheck::OnCheckFinished() {}
void CTabAllCheck::AddNetworkSection() {}
void CTabAllCheck::AddInternetItem() {}
void CTabAllCheck::AddRootCertSection() {}
void CTabAllCheck::SetInternetResult(LPARAM) {}
void CTabAllCheck::AddServerItem() {}
void CTabAllCheck::SetServerResult(LPARAM) {}
void CTabAllCheck::AddFirefoxItem() {}
void CTabAllCheck::AddNetonexItem() {}
void CTabAllCheck::InstallNetonex() {}
void CTabAllCheck::AddTrustedSiteItem() {}
void CTabAllCheck::AddControlAutoLoadItem() {}
void CTabAllCheck::AddSolvaraItem() {}
void CTabAllCheck::AddCertChangeCtrlItem() {}
void CTabAllCheck::AddRootCertItem(tagCertInfo) {}

void CTabControlPage::OnItemMessage(UINT, WPARAM wparam, LPARAM lparam) {
  if (wparam == 0)
    delete reinterpret_cast<tagOCXControlInfo*>(lparam);
  else
    delete reinterpret_cast<tagIeOpt*>(lparam);
}

void CTabControlPage::SetStartBtn(WPARAM) {}
