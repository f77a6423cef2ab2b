// The home page's days since the last full check, and the root-certificate
// step of the one-click check.
#include <atltime.h>

#include "Commfunc.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

void CMainWnd::ShowCheckTime() {
  const LONGLONG last = static_cast<LONGLONG>(m_settings.lastFullCheck);
  if (last <= 0) {
    m_settings.lastFullCheck = 0;
  } else {
    const ATL::CTime at(last);
    const ATL::CTime midnight(at.GetYear(), at.GetMonth(), at.GetDay(), 0, 0, 0);
    LONGLONG days = (ATL::CTime::GetCurrentTime() - midnight).GetTotalSeconds() / 86400;
    m_daysWithoutCheck = days < 0 ? 1 : static_cast<int>(days);
  }
  if (m_pBtnAllCheck) {
    m_pBtnAllCheck->SetVisible(true);
    m_pBtnAllCheck->SetEnabled(true);
  }
  for (DuiLib::CControlUI* c : {m_pBtnShowDetail, m_pBtnNowCheck})
    if (c) {
      c->SetVisible(false);
      c->SetEnabled(false);
    }
  CString text;
  if (last <= 0) {
    // No check ever ran: there is no day to count from.
    text = L"您还没有进行过检测";
  } else if (m_daysWithoutCheck > 0) {
    text.Format(L"柯斯翎已经有 %d 天未进行检测，建议立即检测！", m_daysWithoutCheck);
  } else {
    text = L"检测完成！";
    if (last > 0 && m_pDetailDsp)
      m_pDetailDsp->SetText((L"上次检测时间:" + ATL::CTime(last).Format(L"%Y-%m-%d %H:%M:%S")).GetString());
  }
  if (m_pCheckTip) m_pCheckTip->SetText(text.GetString());
}

bool CMainWnd::IsRootCertInList(const CString& name) {
  for (const auto& c : m_certPage.m_rootList)
    if (c.strCN.CompareNoCase(name) == 0) return true;
  return false;
}

void CMainWnd::ImportRootCerts() {
  static const struct {
    const wchar_t* name;
    const wchar_t* file;
  } kRoots[] = {
      {L"KOVA_ROOT_RSA_2048", L"rootcert\\KOVA2048.reg"},
      {L"KOVA_ROOT", L"rootcert\\phCSP.reg"},
      {L"TAVO_ROOT_RSA", L"rootcert\\TVCSP.reg"},
      {L"RootCA_RSA", L"rootcert\\TVCSPTest.reg"},
  };
  m_certPage.OnRootCheck();
  bool imported = false;
  for (const auto& r : kRoots) {
    if (IsRootCertInList(r.name)) continue;
    const std::wstring path = ProgramFolder() + r.file;
    if (_waccess(path.c_str(), 0) != 0) continue;
    g_Commfunc.ImportRegFile(path.c_str());
    Sleep(300);
    imported = true;
  }
  if (imported) m_certPage.OnRootCheck();
  for (const auto& c : m_certPage.m_rootList) m_allCheckPage.AddRootCertItem(c);
}
