#pragma once

#include "afxwin.h"

class CDialogEx : public CDialog {
 public:
  using CDialog::CDialog;
};
class CWinAppEx : public CWinApp {
 public:
  using CWinApp::CWinApp;
};
