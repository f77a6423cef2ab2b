// The main program's own message box: a notice (one button) or a question
// (confirm and cancel). ShowModal gives 1 for "okbtn", 2 for "btnCancle" and
// "closebtn".
#pragma once

#include "MessageBoxBase.h"

class CMessageBox : public CMessageBoxBase {
 public:
  CMessageBox();
  ~CMessageBox() override;

  LPCWSTR GetWindowClassName() const override { return L"CMessageBox"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
};
