#include "MessageBoxBase.h"

CMessageBoxBase::CMessageBoxBase(const wchar_t* skin_file) : m_strSkinFile(skin_file) {}

CMessageBoxBase::~CMessageBoxBase() = default;

DuiLib::CControlUI* CMessageBoxBase::ShowText() {
  CenterWindow();
  m_pMsgLabel = m_PaintManager.FindControl(L"msg");
  if (m_pMsgLabel) m_pMsgLabel->SetText(m_strMsg.c_str());
  if (DuiLib::CControlUI* cancel = m_PaintManager.FindControl(L"btnCancle")) cancel->SetVisible(m_bShowCancel);
  DuiLib::CControlUI* ok = m_PaintManager.FindControl(L"okbtn");
  return m_bShowCancel ? nullptr : ok;
}

DuiLib::CDuiString CMessageBoxBase::ClickedButton(const DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return L"";
  DuiLib::CDuiString name = msg.pSender->GetName();
  return name == L"closebtn" || name == L"okbtn" || name == L"btnCancle" ? name : DuiLib::CDuiString(L"");
}
