#include "MessageBox.h"

#include <winable.h>

CMessageBox::CMessageBox() : CMessageBoxBase(L"MessageBox.xml") {}

CMessageBox::~CMessageBox() = default;

void CMessageBox::InitWindow() {
  // A screen reader announces the box as it does the system's message boxes.
  NotifyWinEvent(EVENT_SYSTEM_ALERT, m_hWnd, OBJID_WINDOW, CHILDID_SELF);
  DuiLib::CControlUI* ok = ShowText();
  if (!ok) return;
  // Alone, the confirm button moves into the middle.
  RECT padding = ok->GetPadding();
  padding.left += 80;
  ok->SetPadding(padding);
}

void CMessageBox::Notify(DuiLib::TNotifyUI& msg) {
  const DuiLib::CDuiString name = ClickedButton(msg);
  if (name.IsEmpty()) return;
  Close(name == L"okbtn" ? 1 : 2);
}
