// The About dialog: the version on disk and one web link.
#pragma once

#include <string>

#include "UIlib.h"
#include "VersionRecord.h"

class CMainWnd;

// What the dialog reads of its owner, supplied with the main window: its
// version record, read anew from the version file (unreadable: the record
// keeps what it had), and one of its user-interface texts by element name.
tagVersionIni MainWndReloadVersion(CMainWnd* owner);
std::string MainWndUiText(CMainWnd* owner, const char* name);

class CAboutDialog : public DuiLib::WindowImplBase {
 public:
  CAboutDialog(const wchar_t* skin_file, CMainWnd* owner);
  ~CAboutDialog() override;

  LPCWSTR GetWindowClassName() const override { return L"AboutDialog"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }

 private:
  CMainWnd* m_pOwner;
  DuiLib::CDuiString m_strSkinFile;
};
