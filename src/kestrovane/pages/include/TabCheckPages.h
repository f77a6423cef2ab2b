// The one-click check tab and the browser-control tab.
#pragma once

#include "PageBase.h"
#include "XmlConfig.h"

class CTabAllCheck : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabAllCheck"; }

  void SetControlManager(Kova::ICControlManager* manager) { m_pControlManager = manager; }
  // Kept for the check; the page makes no call on it.
  void SetTokenSetup(ITokenSetup* setup) { m_pTokenSetup = setup; }
  void SetCollectManager(Kova::ICollectManager* manager) { m_pCollectManager = manager; }
  // 0: the full check with the internet test, 1: without it.
  void StartCheck(int mode);
  int GetCheckMode() const { return m_checkMode; }
  int GetCheckCount() const { return m_checkCount; }

  void ClearList();
  void AddControlItem(tagOCXControlInfo* info);  // frees the record
  void AddControlSection();
  void AddDriverItem(UINT msg, WPARAM wparam, LPARAM lparam);
  void AddDriverSection();
  void AddBrowserSection();
  void OnAddIECheckListItem(tagIeOpt* option);  // frees the record
  void OnCheckFinished();
  void AddNetworkSection();
  void AddInternetItem();
  void AddRootCertSection();
  void SetInternetResult(LPARAM reachable);
  void AddServerItem();
  void SetServerResult(LPARAM result);
  void AddFirefoxItem();
  void AddNetonexItem();
  void InstallNetonex();
  void AddTrustedSiteItem();
  void AddControlAutoLoadItem();
  void AddSolvaraItem();
  void AddCertChangeCtrlItem();
  void AddRootCertItem(tagCertInfo cert);

 private:
  Kova::ICControlManager* m_pControlManager = nullptr;
  ITokenSetup* m_pTokenSetup = nullptr;
  Kova::ICollectManager* m_pCollectManager = nullptr;
  int m_checkMode = 0;
  int m_checkCount = 0;
};

class CTabControlPage : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabControlPage"; }

  void SetControlManager(Kova::ICControlManager* manager) { m_pControlManager = manager; }
  void SetCollectManager(Kova::ICollectManager* manager) { m_pCollectManager = manager; }
  // WM_USER+100: wParam 0 a control row, 1 an Internet Explorer option row; frees the row.
  void OnItemMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  void SetStartBtn(WPARAM which);

 private:
  Kova::ICControlManager* m_pControlManager = nullptr;
  Kova::ICollectManager* m_pCollectManager = nullptr;
};
