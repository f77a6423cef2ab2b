// The driver tab and its progress dialog.
#pragma once

#include "DriveKey.h"
#include "PageBase.h"

// One row of the driver list (WM_USER+202) and the record of a finished
// driver operation (WM_USER+204).
struct DriverItemRow {
  TAG_KEY_DRV_INFO info;
};

class CtabDriverpage : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabDriverPage"; }

  void SetTokenSetup(ITokenSetup* setup) { m_pTokenSetup = setup; }
  ITokenSetup* GetTokenSetup() const { return m_pTokenSetup; }
  void SetStartBtn();
  void OnDriverItemMessage(DriverItemRow* row);
  void ClearList();
  void OnDriverOperationResult(WPARAM result, DriverItemRow* record);
  // Installs or checks the device's driver (mode 0) behind its modal progress dialog.
  void RunDriverOperation(const CString& device_id, int mode);
  int OnKeyRemoved(std::vector<tagCertInfo> certs, CString device_id);
  void OnCheck();

  std::vector<TAG_KEY_DRV_INFO> m_driverList;

 private:
  ITokenSetup* m_pTokenSetup = nullptr;
};

class CtabDriverfresh : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabDriverFresh"; }
};
