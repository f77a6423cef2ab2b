#include "MessageBox.h"

CMessageBox::CMessageBox() : CMessageBoxBase(L"MessageBox.xml") {}

CMessageBox::~CMessageBox() = default;

void CMessageBox::InitWindow() {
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
