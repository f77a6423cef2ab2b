// The one-click check tab and the browser-control tab.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "PageBase.h"
#include "Semaphore.h"
#include "XmlConfig.h"
#include "annotated_mutex.h"

class CTabAllCheck : public CKovaPage {
 public:
  CTabAllCheck();
  ~CTabAllCheck() override;
  CTabAllCheck(const CTabAllCheck&) = delete;
  CTabAllCheck& operator=(const CTabAllCheck&) = delete;

  LPCWSTR GetWindowClassName() const override { return L"TabAllCheck"; }
  DUI_DECLARE_MESSAGE_MAP()

  void SetPaintManager(DuiLib::CPaintManagerUI* pm) override;
  void SetControlManager(Kova::ICControlManager* manager) { m_pControlManager = manager; }
  // Kept for the check; the page makes no call on it.
  void SetTokenSetup(ITokenSetup* setup) { m_pTokenSetup = setup; }
  void SetCollectManager(Kova::ICollectManager* manager) { m_pCollectManager = manager; }
  // Waits for a running check before the modules go.
  void StopWorkers() override;

  // 0: the full check with the internet test, 1: without it. Nothing while a
  // check runs.
  void StartCheck(int mode);
  int GetCheckMode() const { return m_checkMode; }
  // The checks started so far.
  int GetCheckCount() const { return m_checkCount; }
  bool IsChecking() const;
  int AbnormalCount() const { return m_abnormal; }
  int RepairedCount() const { return m_repaired; }

  // Row operations of the main window's message handler (user-interface thread).
  void ClearList();
  // The rows left for the person to repair, with their results, for the summary.
  std::wstring FailedRowNames() const;
  int AddControlItem(tagOCXControlInfo* info);  // frees the record
  void AddControlSection();
  // WM_KOVA_CHECK_DRIVER: lParam a TAG_KEY_DRV_INFO*, not freed.
  void AddDriverItem(UINT msg, WPARAM wparam, LPARAM lparam);
  void AddDriverSection();
  void AddBrowserSection();
  int OnAddIECheckListItem(tagIeOpt* option);  // frees the record
  void OnCheckFinished();
  void AddNetworkSection();
  int AddInternetItem();
  void AddRootCertSection();
  int SetInternetResult(LPARAM reachable);
  void AddServerItem();
  void SetServerResult(LPARAM reachable);
  int AddFirefoxItem();
  int AddNetonexItem();
  void InstallNetonex();
  void AddTrustedSiteItem();
  void AddControlAutoLoadItem();
  void AddSolvaraItem();
  void AddCertChangeCtrlItem();
  int AddRootCertItem(tagCertInfo cert);

  // The steps behind the rows.
  int CheckNetonex();
  int RequestNetonexInstall();
  // Walks the add-on permission keys of one control below
  // ...\Ext\Stats\<clsid>\iexplore\AllowedDomains, one key per domain of the
  // trusted-site list; `created` tells whether a key had to be made.
  bool EnsureAddonAllowed(std::wstring clsid, bool* created);
  CString GetSolvaraPort();
  bool CheckSkfEnrollFiles();
  bool IsSameSkfEnrollFile(const std::wstring& name, const std::wstring& installed, const std::wstring& shipped);
  bool CheckSkfEnrollRegistered();
  static long IsProgIdRegistered(const std::wstring& progid);
  bool CheckKoalCsp();
  bool RepairSkfEnroll();
  bool StageSkfEnrollFile(const std::wstring& name, const std::wstring& staging, const std::wstring& source);
  int InstallFirefoxAddon();

  // The module callbacks (check thread).
  static void __stdcall IECheckCallback(int code, void* data, void* user);
  static void __stdcall ControlCheckCallback(int code, void* data, void* user);
  static void __stdcall SetIEOptionCallback(int code, void* data, void* user);
  void OnIECheckCallBack(int code, std::vector<tagIeOpt>* list);
  void OnControlCheckCallBack(int code, tagOCXControlInfo* rec);
  bool SetIEOption(tagIeOpt* opt);

  // The domains the trusted-site options of the last check named.
  std::vector<std::string> TrustedDomains() const;

 protected:
  void OnClick(DuiLib::TNotifyUI& msg) override;

 private:
  struct ThreadParam {
    CTabAllCheck* page;
    int mode;
  };
  static DWORD WINAPI CheckThreadProc(LPVOID param);
  DWORD CheckThread(int mode);
  void ShowCheckIcons(bool checking);
  // An item row: label, spacer and result button; the button, or null.
  DuiLib::CButtonUI* AddItemRow(const std::wstring& text, const std::wstring& button_name,
                                const std::wstring& result, bool attention, DuiLib::CLabelUI** label = nullptr);
  void AddSection(const std::wstring& title);
  void Post(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
  HWND MainHwnd() const;
  std::wstring ProgramFolder() const;

  DuiLib::CListUI* m_pList = nullptr;
  DuiLib::CLabelUI* m_pTitle = nullptr;
  DuiLib::CLabelUI* m_pMsg = nullptr;
  DuiLib::CButtonUI* m_pReCheck = nullptr;
  DuiLib::CControlUI* m_pReCheckLayout = nullptr;
  DuiLib::CControlUI* m_pIcon = nullptr;
  DuiLib::CControlUI* m_pIconGif = nullptr;
  HANDLE m_hThread = nullptr;
  ThreadParam* m_pParam;
  Kova::ICControlManager* m_pControlManager = nullptr;
  ITokenSetup* m_pTokenSetup = nullptr;
  Kova::ICollectManager* m_pCollectManager = nullptr;
  int m_abnormal = 0;
  int m_repaired = 0;
  DuiLib::CButtonUI* m_pInternetBtn = nullptr;
  DuiLib::CLabelUI* m_pInternetLabel = nullptr;
  DuiLib::CButtonUI* m_pServerBtn = nullptr;
  DuiLib::CLabelUI* m_pServerLabel = nullptr;
  int m_internetReachable = 0;
  // Written by the check thread before it posts the messages that read them.
  std::atomic<bool> m_browserChanged{false};
  std::atomic<bool> m_trustedSiteRepaired{false};
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_workerFailed{false};
  mutable kova::Mutex m_domainsMutex;
  std::vector<std::string> m_trustedDomains GUARDED_BY(m_domainsMutex);
  int m_checkMode = 0;
  int m_checkCount = 0;
};

class CTabControlPage : public CKovaPage {
 public:
  CTabControlPage();
  ~CTabControlPage() override;
  CTabControlPage(const CTabControlPage&) = delete;
  CTabControlPage& operator=(const CTabControlPage&) = delete;

  LPCWSTR GetWindowClassName() const override { return L"TabControlPage"; }
  DUI_DECLARE_MESSAGE_MAP()

  void SetPaintManager(DuiLib::CPaintManagerUI* pm) override;
  // Stores the control module and lets both workers run.
  void SetControlManager(Kova::ICControlManager* manager);
  void SetCollectManager(Kova::ICollectManager* manager) { m_pCollectManager = manager; }
  void StopWorkers() override;
  // WM_KOVA_CONTROL_ITEM: wParam 0 a control row, 1 an Internet Explorer option row; frees the record.
  void OnItemMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  // WM_KOVA_CONTROL_DONE: the tab whose check starts (button "开始") or ended.
  void SetStartBtn(WPARAM tab);
  void OnCheck();
  void OnCheckIE();
  void SetLastCheckTime(int tab, int64_t stored);
  int ControlCount() const { return m_controlCount; }
  int AbnormalControlCount() const { return m_abnormalControls; }
  int OptionCount() const { return m_optionCount; }
  int AbnormalOptionCount() const { return m_abnormalOptions; }
  // Sorts the control rows by the texts of a column ("name", "version" or "status").
  void SortControlList(const std::wstring& column);

  static void __stdcall ControlCallback(int code, void* data, void* user);
  static void __stdcall CollectCallback(int code, void* data, void* user);

 protected:
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnHeaderClick(DuiLib::TNotifyUI& msg);
  void OnTabSelect(DuiLib::TNotifyUI& msg);
  void OnItemClick(DuiLib::TNotifyUI&) {}
  void OnTimer(DuiLib::TNotifyUI&) {}

 private:
  static DWORD WINAPI ControlWorker(LPVOID param);
  static DWORD WINAPI OptionWorker(LPVOID param);
  void OnControlCallback(int code, tagOCXControlInfo* rec);
  void OnIEColCallback(int code, void* data);
  void AddControlRow(tagOCXControlInfo* rec);
  void OnAddListItem(tagIeOpt* opt);
  void OnUpdate(DuiLib::TNotifyUI& msg);
  void OnSetIEOption(DuiLib::TNotifyUI& msg);
  std::wstring UiText(const char* key) const;
  void Notice(const std::wstring& text);
  HWND MainHwnd() const;

  Semaphore m_controlSem, m_optionSem;
  kova::Mutex m_controlLock, m_optionLock;
  std::vector<tagOCXControlInfo> m_controls GUARDED_BY(m_controlLock);
  std::vector<tagIeOpt> m_options GUARDED_BY(m_optionLock);
  int64_t m_lastControlCheck, m_lastOptionCheck;
  Kova::ICControlManager* m_pControlManager = nullptr;
  Kova::ICollectManager* m_pCollectManager = nullptr;
  int m_currentTab = 0;
  std::atomic<bool> m_closing{false};
  std::atomic<int> m_controlCount{0}, m_abnormalControls{0}, m_optionCount{0}, m_abnormalOptions{0};
  int m_rowBeingSet = -1;
  HANDLE m_hControlWorker = nullptr, m_hOptionWorker = nullptr;
  bool m_started = false;
};
