// The certificate page's dialogs: a certificate's detail, the PIN prompt of
// the certificate check, the key's PIN change and the wait notice.
#pragma once

#include <string>

#include "BaseTabPage.h"
#include "UIlib.h"
#include "tagCertInfo.h"

class ICSealKeeper;
class IPageHost;

namespace kova {
// The main program's message box with only the OK button, modal to `parent`.
void ShowNotice(HWND parent, const std::wstring& text);
// The brand of a key model by its device id; "未知类型" for any other id.
std::wstring KeyBrandName(const CString& device_id);
// The expiry text of a certificate ending at `not_after`, seen at `now`.
std::wstring ExpiryText(const ATL::CTime& not_after, const ATL::CTime& now);
// The type column's text; `with_root` gives type 2 its "根证书".
std::wstring CertTypeText(int type, bool with_root);
}  // namespace kova

class CCertDetailDlg : public DuiLib::WindowImplBase {
 public:
  CCertDetailDlg(const std::wstring& skin, const tagCertInfo& cert) : m_skin(skin.c_str()), m_cert(cert) {}
  LPCWSTR GetWindowClassName() const override { return L"CCertDetailDlg"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  DuiLib::CDuiString m_skin;
  tagCertInfo m_cert;
};

class CCertPinDlg : public DuiLib::WindowImplBase {
 public:
  explicit CCertPinDlg(const std::wstring& skin) : m_skin(skin.c_str()) {}
  ~CCertPinDlg() override;
  LPCWSTR GetWindowClassName() const override { return L"CCertPinDlg"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  // The accepted PIN, after a result of 1.
  const std::wstring& Pin() const { return m_pin; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  DuiLib::CDuiString m_skin;
  DuiLib::CEditUI* m_pEdit = nullptr;
  std::wstring m_pin;
};

class CChangePwdDlg : public DuiLib::WindowImplBase {
 public:
  CChangePwdDlg(const std::wstring& skin, int key_type, ICSealKeeper* keeper, IPageHost* owner)
      : m_skin(skin.c_str()), m_keyType(key_type), m_pSealKeeper(keeper), m_pOwner(owner) {}
  ~CChangePwdDlg() override;
  LPCWSTR GetWindowClassName() const override { return L"CChangePwdDlg"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  // Checks the three texts, hands the change to SealKeeper and tells the
  // user its outcome; 1 when the PIN was changed.
  int ChangePin();
  // The message for a result of the PIN library (empty for success).
  static std::wstring ResultText(int code);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  void Wipe();
  DuiLib::CDuiString m_skin;
  int m_keyType;
  ICSealKeeper* m_pSealKeeper;
  IPageHost* m_pOwner;
  std::wstring m_old, m_new, m_sure;
};

class CWaitFreshDlg : public CBaseTabPage {
 public:
  explicit CWaitFreshDlg(const std::wstring& skin) : m_skin(skin.c_str()) {}
  LPCWSTR GetWindowClassName() const override { return L"CWaitFreshDlg"; }
  void InitWindow() override;
  // The dialog has no button that ends it: its owner closes it.
  void Notify(DuiLib::TNotifyUI&) override {}

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  DuiLib::CDuiString m_skin;
};
