// The driver page's two dialogs: the stored data of one installed driver,
// and the one-key install and uninstall of twelve fixed key models.
#pragma once

#include <atlstr.h>

#include <string>
#include <vector>

#include "BaseTabPage.h"
#include "DriveKey.h"

class IPageHost;
class ITokenSetup;
class CtabDriverpage;

class CDriverDetailDlg : public DuiLib::WindowImplBase {
 public:
  CDriverDetailDlg(const std::wstring& skin, const TAG_KEY_DRV_INFO& driver) : m_skin(skin.c_str()), m_driver(driver) {}
  LPCWSTR GetWindowClassName() const override { return L"CDriverDetailDlg"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  DuiLib::CDuiString m_skin;
  TAG_KEY_DRV_INFO m_driver;
};

// One model of the one-key dialog: its device id, driver name and version.
struct OneKeyModel {
  std::wstring deviceId, driverName, version;
};

class CDriverOneKey : public CBaseTabPage {
 public:
  explicit CDriverOneKey(const std::wstring& skin) : m_skin(skin.c_str()) {}
  LPCWSTR GetWindowClassName() const override { return L"CDriverOneKey"; }
  void SetTokenSetup(ITokenSetup* setup) { m_pTokenSetup = setup; }
  void SetHost(IPageHost* host) { m_pHost = host; }
  void SetDriverPage(CtabDriverpage* page) { m_pDriverPage = page; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  const std::vector<OneKeyModel>& Models() const { return m_models; }
  // The fixed models, labels as shipped, before the configuration replaces them.
  static std::vector<OneKeyModel> FixedModels();

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }

 private:
  void LoadDriverVersions();
  CString GetClickedDevice(DuiLib::CControlUI* sender);
  void RunOneKeyOperation(const CString& device_id, int mode);

  HWND m_hProgressWnd = nullptr;
  ITokenSetup* m_pTokenSetup = nullptr;
  IPageHost* m_pHost = nullptr;
  DuiLib::CDuiString m_skin;
  CtabDriverpage* m_pDriverPage = nullptr;
  std::vector<OneKeyModel> m_models;
  DuiLib::CListUI* m_pList = nullptr;
};
