// The "在线客服" dialog: an ordinary session of the online customer service
// or one with a direct number, opened through MessageWrapper.dll with the
// client id and the data of the certificate page's first certificate.
#pragma once

#include <string>

#include <atlstr.h>

#include "UIlib.h"
#include "tagCertInfo.h"

class CMainWnd;

class COnlineServDlg : public DuiLib::WindowImplBase {
 public:
  COnlineServDlg(const wchar_t* skin_file, CMainWnd* owner);
  ~COnlineServDlg() override;

  LPCWSTR GetWindowClassName() const override { return L"COnlineServDlg"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  static CString KeyTypeLabel(const CString& device_id);
  int StartService(std::wstring typed_number, std::wstring direct_number, std::wstring client_id,
                   tagCertInfo cert);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }
  LRESULT HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) override {
    handled = FALSE;
    return 0;
  }

 private:
  CMainWnd* m_pOwner;
  DuiLib::CDuiString m_strSkinFile;
  DuiLib::CControlUI* m_pNumber = nullptr;
};
