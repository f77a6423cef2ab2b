// Solvara: the application object. The process lives as long as its main
// dialog.
#pragma once

#include <afxdialogex.h>

class CMoxlaneApp : public CWinAppEx {
 public:
  CMoxlaneApp();
  BOOL InitInstance() override;
};

extern CMoxlaneApp theApp;
