#include "AboutDialog.h"

#include "CUser.h"

CAboutDialog::CAboutDialog(const wchar_t* skin_file, CMainWnd* owner) : m_pOwner(owner), m_strSkinFile(skin_file) {}

CAboutDialog::~CAboutDialog() = default;

void CAboutDialog::InitWindow() {
  CenterWindow();
  if (!m_pOwner) return;
  const tagVersionIni version = MainWndReloadVersion(m_pOwner);
  std::string format = MainWndUiText(m_pOwner, "update_current_version");
  // A text longer than 255 bytes is not shown cut: the label keeps its skin text.
  char text[256] = {0};
  if (FormatText(text, format.c_str(), version.MajorVersion.c_str(), version.MinorVersion.c_str(),
                 version.Build.c_str(), version.PrivateNumber.c_str()) < 0)
    return;
  CUser user;
  if (DuiLib::CControlUI* label = m_PaintManager.FindControl(L"txtVer")) label->SetText(user.AnsiToWide(text));
}

void CAboutDialog::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  if (msg.pSender->GetName() == L"closebtn") {
    Close(2);
    return;
  }
  if (msg.pSender->GetName() == L"okbtn") Close(1);
  if (msg.pSender->GetName() == L"officeaddress") {
    // The address is the link's own text in the skin file.
    ShellExecuteW(nullptr, L"open", L"iexplore.exe", msg.pSender->GetText().GetData(), nullptr, SW_SHOWNORMAL);
  }
}
