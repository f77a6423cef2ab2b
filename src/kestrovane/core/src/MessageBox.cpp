#include "MessageBox.h"

CMessageBox::CMessageBox() : m_strSkinFile(L"MessageBox.xml") {}

CMessageBox::~CMessageBox() = default;

void CMessageBox::InitWindow() {
  CenterWindow();
  m_pMsgLabel = m_PaintManager.FindControl(L"msg");
  if (m_pMsgLabel) m_pMsgLabel->SetText(m_strMsg.c_str());
  if (DuiLib::CControlUI* cancel = m_PaintManager.FindControl(L"btnCancle")) cancel->SetVisible(m_bShowCancel);
  DuiLib::CControlUI* ok = m_PaintManager.FindControl(L"okbtn");
  if (!ok || m_bShowCancel) return;
  // Alone, the confirm button moves into the middle.
  RECT padding = ok->GetPadding();
  padding.left += 80;
  ok->SetPadding(padding);
}

void CMessageBox::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") {
    Close(2);
  } else if (name == L"okbtn") {
    Close(1);
  } else if (name == L"btnCancle") {
    Close(2);
  }
}
