// The "系统设置" dialog: the settings record as check boxes and options, the
// machine's browser and system, the defaults, and the upgrade program on
// demand. It works on a copy of the main window's record and writes it back,
// and to user.dat, only when the user saves.
#pragma once

#include "UIlib.h"
#include "UserSettings.h"

class CMainWnd;

class CSettingDialog : public DuiLib::WindowImplBase {
 public:
  CSettingDialog(const wchar_t* skin_file, CMainWnd* owner);
  ~CSettingDialog() override;

  LPCWSTR GetWindowClassName() const override { return L"SettingDialog"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void ShowSettings();
  void RestoreDefaults();
  const UserSettings& Copy() const { return m_settings; }
  bool Changed() const { return m_bChanged; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }
  LRESULT HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) override {
    handled = FALSE;
    return 0;
  }

 private:
  void ShowHostTexts();
  void Save();
  // The record field a check box shows, null for other controls.
  unsigned char* FieldOf(const DuiLib::CDuiString& name);

  CMainWnd* m_pOwner;
  DuiLib::CDuiString m_strSkinFile;
  DuiLib::CTabLayoutUI* m_pTab = nullptr;
  DuiLib::CControlUI* m_pOk = nullptr;
  bool m_bChanged = false;
  UserSettings m_settings;
};
