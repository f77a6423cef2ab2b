// The tray icon's menu and the home page's display helpers; what clicks,
// tabs and menu items do is in MainWndCommands.
#include <atltime.h>

#include "CUser.h"
#include "HomeDisplay.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

#ifndef KOVA_SERVER_HOST
#define KOVA_SERVER_HOST "server.kova.local"
#endif

DUI_BEGIN_MESSAGE_MAP(CMainWnd, DuiLib::WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CMainWnd::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CMainWnd::OnSelectChanged)
DUI_END_MESSAGE_MAP()

void CMainWnd::ShowTrayMenu() {
  SetForegroundWindow(m_hWnd);
  POINT pt{0, 0};
  GetCursorPos(&pt);
  auto* menu = new DuiLib::CMenuWnd;
  menu->Init(nullptr, L"Menu_Tray.xml", pt, &m_PaintManager, &m_menuChecks, 18);
  ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

void CMainWnd::ShowHomePage(bool show) {
  if (m_pHomeBottom) m_pHomeBottom->SetVisible(show);
  if (m_pHomeMid) m_pHomeMid->SetVisible(show);
  if (m_pLayoutTab) m_pLayoutTab->SetVisible(!show);
  if (m_pMainIcon) m_pMainIcon->SetVisible(show);
  if (m_pReturn) m_pReturn->SetVisible(!show);
}

void CMainWnd::SetCheckState(int mode) {
  const kova::CheckStateView view = kova::CheckStateViewOf(mode);
  if (!view.changes) return;
  auto show = [](DuiLib::CControlUI* c, bool on) {
    if (!c) return;
    c->SetVisible(on);
    c->SetEnabled(on);
  };
  show(m_pBtnAllCheck, view.all_check);
  show(m_pBtnShowDetail, view.show_detail);
  show(m_pBtnNowCheck, view.now_check);
  if (m_pCheckTip) m_pCheckTip->SetText(view.tip.c_str());
  if (view.detail.empty())
    ShowLastCheckTime();
  else if (m_pDetailDsp)
    m_pDetailDsp->SetText(view.detail.c_str());
}

void CMainWnd::ShowLastCheckTime() {
  const std::wstring text = kova::LastCheckText(m_settings.lastFullCheck);
  if (text.empty() || !m_pDetailDsp) return;
  m_pDetailDsp->SetText(text.c_str());
}

int64_t CMainWnd::LastCheck(PageCheck which) const {
  switch (which) {
    case PageCheck::kCert: return m_settings.lastCertCheck;
    case PageCheck::kDriver: return m_settings.lastDriverCheck;
    case PageCheck::kFull: return m_settings.lastFullCheck;
    case PageCheck::kControl: return m_settings.lastControlCheck;
    case PageCheck::kIe: return m_settings.lastIeCheck;
  }
  return 0;
}

void CMainWnd::SetLastCheck(PageCheck which, int64_t when, bool save) {
  switch (which) {
    case PageCheck::kCert: m_settings.lastCertCheck = when; break;
    case PageCheck::kDriver: m_settings.lastDriverCheck = when; break;
    case PageCheck::kFull: m_settings.lastFullCheck = when; break;
    case PageCheck::kControl: m_settings.lastControlCheck = when; break;
    case PageCheck::kIe: m_settings.lastIeCheck = when; break;
  }
  if (save) m_settings.Save();
}

void CMainWnd::ShowCheckStep(const CString& text) {
  if (m_pDetailDsp && m_checkState == 1) m_pDetailDsp->SetText(text.GetString());
}

void CMainWnd::ShowServerState() {
  if (!m_pServerLabel) return;
  CUser user;
  std::wstring name = user.StrToWStr(CurrentServerName());
  const std::wstring text = kova::ServerStateText(m_serverState, name);
  if (!text.empty()) m_pServerLabel->SetText(text.c_str());
}

void CMainWnd::LoadDelayTipsCfg() {
  const std::wstring file = ProgramFolder() + L"conf\\ExCfg.ini";
  if (_waccess(file.c_str(), 0) != 0) {
    // Without the update server's address the 404 users' updates are not sent at all.
    LOG(INFO) << "conf\\ExCfg.ini is missing: the certificate update of the 404 users stays off";
    return;
  }
  m_updateServerAddr = "http://" KOVA_SERVER_HOST;
  m_updateServerPort = "8186";
  wchar_t value[512] = {0};
  GetPrivateProfileStringW(L"SHOW_DELAY_TIPS", L"ISAUTO", L"true", value, 512, file.c_str());
  m_bShowDelayTips = std::wstring(value) != L"false";
}

void CMainWnd::LogEx(const std::wstring& text) {
  if (!m_isShowLog) return;
  try {
    CUser user;
    LOG(INFO) << user.WStrToStr(text);
  } catch (...) {
    OutputDebugStringA("a log line was lost\n");  // the log itself failed: the debugger hears of it
  }
}

void CMainWnd::LogInt(int value) {
  if (!m_isShowLog) return;
  try {
    LOG(INFO) << value;
  } catch (...) {
    OutputDebugStringA("a log line was lost\n");  // the log itself failed: the debugger hears of it
  }
}
