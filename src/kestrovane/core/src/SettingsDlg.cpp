#include "SettingsDlg.h"

#include <cstdio>

#include "CUser.h"
#include "DialogStyle.h"
#include "MainWnd.h"
#include "MessageBox.h"
#include "ProgramFolder.h"

namespace {
// The check boxes in the order they are shown; the three of the pages' own
// checks are shown but cannot be changed.
constexpr const wchar_t* kCheckBoxes[] = {L"chk_autoUsbInsertStart", L"chk_autoStart", L"chk_link",  L"chk_news",
                                          L"chk_cert",               L"chk_driver",    L"chk_control", L"chk_service",
                                          L"chk_keyIn",              L"chk_keyOut",    L"chk_keyNews"};

UINT Ask(HWND parent, const wchar_t* text) {
  CMessageBox box;
  box.SetMsgText(text);
  box.SetShowCancel(true);
  return box.Create(parent, L"", kova::kDialogStyle, kova::kDialogExStyle) ? box.ShowModal() : 0;
}
}  // namespace

CSettingDialog::CSettingDialog(const wchar_t* skin_file, CMainWnd* owner) : m_pOwner(owner), m_strSkinFile(skin_file) {
  if (m_pOwner) m_settings.Assign(m_pOwner->Settings());
}

CSettingDialog::~CSettingDialog() = default;

unsigned char* CSettingDialog::FieldOf(const DuiLib::CDuiString& name) {
  UserSettings& s = m_settings;
  if (name == L"chk_autoUsbInsertStart") return &s.autoUsbInsertStart;
  if (name == L"chk_autoStart") return &s.autoStart;
  if (name == L"chk_link") return &s.newsLink;
  if (name == L"chk_keyIn") return &s.keyIn;
  if (name == L"chk_keyOut") return &s.keyOut;
  if (name == L"chk_keyNews") return &s.keyNews;
  if (name == L"chk_news") return &s.chkNews;
  if (name == L"chk_cert") return &s.chkCert;
  if (name == L"chk_driver") return &s.chkDriver;
  if (name == L"chk_control") return &s.chkControl;
  if (name == L"chk_service") return &s.chkService;
  return nullptr;
}

void CSettingDialog::InitWindow() {
  CenterWindow();
  m_pOk = m_PaintManager.FindControl(L"okbtn");
  m_pTab = static_cast<DuiLib::CTabLayoutUI*>(m_PaintManager.FindControl(L"setting_Tab"));
  if (m_pTab) m_pTab->SelectItem(0);
  ShowSettings();
  ShowHostTexts();
}

void CSettingDialog::ShowSettings() {
  for (const wchar_t* name : kCheckBoxes) {
    auto* box = static_cast<DuiLib::CCheckBoxUI*>(m_PaintManager.FindControl(name));
    unsigned char* field = FieldOf(name);
    // Set quietly: showing the record is no change of the user's.
    if (box && field) box->SetCheck(*field != 0, false);
  }
  for (const wchar_t* name : {L"chk_cert", L"chk_driver", L"chk_control"})
    if (DuiLib::CControlUI* box = m_PaintManager.FindControl(name)) box->SetEnabled(false);
}

void CSettingDialog::ShowHostTexts() {
  if (!m_pOwner) return;
  const std::string ie = m_pOwner->IeText(), os = m_pOwner->OsText();
  std::string browser, version;
  if (!ie.empty()) {
    const size_t bar = ie.find('|');
    if (bar == std::string::npos) {
      version = ie;
    } else {
      if (bar > 0) browser = ie.substr(0, bar);
      if (bar + 1 < ie.size()) version = ie.substr(bar + 1);
    }
  }
  CUser user;
  if (auto* c = m_PaintManager.FindControl(L"defaultBrowser")) c->SetText(user.StrToWStr(browser).c_str());
  if (auto* c = m_PaintManager.FindControl(L"ieVersion")) c->SetText(user.StrToWStr(version).c_str());
  if (auto* c = m_PaintManager.FindControl(L"osVersion"))
    c->SetText((L"操作系统版本: " + user.StrToWStr(os)).c_str());
}

void CSettingDialog::RestoreDefaults() {
  m_settings.SetDefaults();
  if (m_pOwner) {
    // The fields' own lengths: a longer start server is cut, never run over.
    std::snprintf(m_settings.serverAddr, sizeof m_settings.serverAddr, "%.255s", m_pOwner->StartServerAddr().c_str());
    std::snprintf(m_settings.serverPort, sizeof m_settings.serverPort, "%.9s", m_pOwner->StartServerPort().c_str());
  }
  ShowSettings();
  m_bChanged = true;
}

void CSettingDialog::Save() {
  if (!m_bChanged) {
    Close(1);
    return;
  }
  if (Ask(m_hWnd, L"系统设置成功，您将在下次启动柯斯翎生效！") != 1) return;
  if (m_pOwner) {
    m_pOwner->Settings().Assign(m_settings);
    m_pOwner->Settings().Save();
  }
  Close(1);
}

void CSettingDialog::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    static const wchar_t* const kPages[] = {L"setting_OptNormal", L"setting_OptMsg", L"setting_OptUpdate",
                                            L"setting_OptNet", L"setting_OptAudio"};
    for (int i = 0; i < 5; ++i)
      if (name == kPages[i] && m_pTab) m_pTab->SelectItem(i);
    // Read after the box has toggled: the record holds what the user sees.
    unsigned char* field = FieldOf(name);
    auto* box = static_cast<DuiLib::CCheckBoxUI*>(msg.pSender->GetInterface(L"CheckBox"));
    if (field && box) {
      *field = box->GetCheck() ? 1 : 0;
      m_bChanged = true;
    }
    return;
  }
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
    if (name == L"address_tesh" || name == L"ports") m_bChanged = true;
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return;
  if (name == L"okbtn") {
    Save();
  } else if (name == L"closebtn") {
    Close(2);
  } else if (name == L"defautsetting") {
    if (Ask(m_pOwner ? m_pOwner->GetHWND() : m_hWnd, L"确认恢复默认设置？") == 1) {
      RestoreDefaults();
      WindowImplBase::Notify(msg);
    }
  } else if (name == L"btnManualUpdate") {
    const std::wstring exe = ProgramFolder() + L"KestrovaneUpdate.exe";
    ShellExecuteW(nullptr, L"open", exe.c_str(), L"", nullptr, SW_SHOWNORMAL);
  } else if (name == L"setting_OptAudio") {
    ShowHostTexts();
  } else if (name == L"opt_softAutostart") {
    m_settings.updateMode = 1;
    m_bChanged = true;
  } else if (name == L"opt_softRemindstart") {
    m_settings.updateMode = 0;
    m_bChanged = true;
  }
}
