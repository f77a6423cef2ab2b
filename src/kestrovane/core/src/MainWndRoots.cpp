// The home page's days since the last full check, and the root-certificate
// step of the one-click check.
#include <atltime.h>

#include "Commfunc.h"
#include "HomeDisplay.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"
#include "RootCertStep.h"

void CMainWnd::ShowCheckTime() {
  const kova::CheckAgeText age = kova::CheckAge(m_settings.lastFullCheck, ATL::CTime::GetCurrentTime());
  if (age.counted)
    m_daysWithoutCheck = age.days;
  else
    m_settings.lastFullCheck = 0;
  if (m_pBtnAllCheck) {
    m_pBtnAllCheck->SetVisible(true);
    m_pBtnAllCheck->SetEnabled(true);
  }
  for (DuiLib::CControlUI* c : {m_pBtnShowDetail, m_pBtnNowCheck})
    if (c) {
      c->SetVisible(false);
      c->SetEnabled(false);
    }
  if (!age.detail.empty() && m_pDetailDsp) m_pDetailDsp->SetText(age.detail.c_str());
  if (m_pCheckTip) m_pCheckTip->SetText(age.tip.c_str());
}

bool CMainWnd::IsRootCertInList(const CString& name) { return kova::HasRootNamed(m_certPage.m_rootList, name); }

void CMainWnd::ImportRootCerts() {
  m_certPage.OnRootCheck();
  bool imported = false;
  // The list is not read again between the imports: each file adds its own root only.
  for (const kova::RootCertFile& r : kova::RootsToImport(m_certPage.m_rootList)) {
    const std::wstring path = ProgramFolder() + r.file;
    if (_waccess(path.c_str(), 0) != 0) continue;
    g_Commfunc.ImportRegFile(path.c_str());
    Sleep(300);
    imported = true;
  }
  if (imported) m_certPage.OnRootCheck();
  for (const auto& c : m_certPage.m_rootList) m_allCheckPage.AddRootCertItem(c);
}
