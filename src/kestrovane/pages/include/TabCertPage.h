// The certificate tab: the inserted key's certificates (from SealKeeper's
// change callback) and the root certificates of the "ROOT" store.
#pragma once

#include "PageBase.h"

class CCertCheckDlg;

// One row of the certificate list, posted by the page's worker (WM_USER+205).
struct CertItemRow {
  tagCertInfo cert;
};

class CTabCertPage : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabCertPage"; }

  void SetSealKeeper(ICSealKeeper* keeper) { m_pSealKeeper = keeper; }
  ICSealKeeper* GetSealKeeper() const { return m_pSealKeeper; }
  void OnCertItemMessage(WPARAM wparam, CertItemRow* row);
  void OnCheckBegin();
  void SetStartBtn(int state);
  void OnRootCheck();

  // Read by the main window under its certificate mutex; written by the page only.
  std::vector<tagCertInfo> m_certList;
  std::vector<tagCertInfo> m_rootList;
  // The open check dialog, null while it is closed.
  CCertCheckDlg* m_pCertCheckDlg = nullptr;

 private:
  ICSealKeeper* m_pSealKeeper = nullptr;
};

// The certificate check dialog's rows (WM_USER+256 to +258).
class CCertCheckDlg {
 public:
  virtual ~CCertCheckDlg() = default;
  virtual void AddCertRow(const CString& text, WPARAM value) = 0;
  virtual void AddInfoRow(const CString& text) = 0;
  virtual void SetResultRow(const CString& text, WPARAM value) = 0;
};
